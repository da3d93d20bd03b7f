#pragma once

// The diagnostics window (tesk --m0-diagnostics): versions and this build's fixed capabilities,
// the selected-PDF probe, the card identities, the card signature probe and the scenario
// checklist, in one scrolling form over M0DiagnosticsModel. Rows are made once and updated in
// place; the lists (identities, capability rows, verified results, transitions, outcomes) keep
// their row widgets and only add or drop the difference. Statuses and values are shown verbatim.

#include "app/model/diagnostics/M0DiagnosticsModel.hpp"

#include <QScrollArea>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tesk::app {

class FormRows;

class M0DiagnosticsView final : public QScrollArea {
public:
    static constexpr int minimumWidth = 520;
    static constexpr int minimumHeight = 430;

    // Asks the user for one PDF; nothing when the choice was cancelled or failed.
    using PdfChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

    // The program's own: a file dialog in the documents folder (else home).
    static std::optional<std::filesystem::path> choosePdfWithDialog(QWidget* parent);
    // The view follows the card monitor while it is shown.
    explicit M0DiagnosticsView(M0DiagnosticsModel& model, PdfChooser choosePdf = {}, QWidget* parent = nullptr);
    ~M0DiagnosticsView() override;

    // Ctrl+Q: the program's one way to quit (which also ends a PIN dialog still open). Ctrl+W
    // closes the window. Without it, Ctrl+Q closes the window too.
    std::function<void()> onQuit;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct IdentityRow;

    void buildVersions(QVBoxLayout& column);
    void buildCapabilities(QVBoxLayout& column);
    void buildPdfProbe(QVBoxLayout& column);
    void buildIdentities(QVBoxLayout& column);
    void buildProbePanel(QVBoxLayout& column);
    void buildChecklist(QVBoxLayout& column);

    void update();
    void updateIdentities();
    void updateProbePanel();
    void updateChecklist();

    M0DiagnosticsModel& model_;
    PdfChooser choosePdf_;
    Subscription subscription_;

    // Selected PDF probe.
    QLabel* readable_ = nullptr;
    QLabel* writable_ = nullptr;

    // Token identities.
    std::unique_ptr<FormRows> identityForm_;
    QLabel* identityCount_ = nullptr;
    QLabel* lifecycleReason_ = nullptr;
    QLabel* lifecycleSequence_ = nullptr;
    QLabel* matched_ = nullptr;
    QLabel* identityError_ = nullptr;
    QVBoxLayout* identityList_ = nullptr;
    std::vector<std::unique_ptr<IdentityRow>> identityRows_;

    // Card probe panel.
    std::unique_ptr<FormRows> probeForm_;
    QLabel* probeStatus_ = nullptr;
    QLabel* probeError_ = nullptr;
    QPushButton* inspect_ = nullptr;
    QLabel* selectHint_ = nullptr;
    QLabel* keyProfile_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> capabilityRows_;
    QComboBox* algorithm_ = nullptr;
    QPushButton* prepareProbe_ = nullptr;
    QLabel* testLabel_ = nullptr;
    QLabel* nonceLength_ = nullptr;
    QLabel* blobLengths_ = nullptr;
    QLabel* runAlgorithm_ = nullptr;
    QPushButton* approveFirst_ = nullptr;
    QPushButton* approveSecond_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> verifiedRows_;
    std::optional<RedactedCardProbeAlgorithmMatrix> shownMatrix_;

    // Scenario checklist panel.
    std::unique_ptr<FormRows> checklistForm_;
    QComboBox* scenario_ = nullptr;
    QLabel* safetyNotice_ = nullptr;
    QLabel* scenarioStatus_ = nullptr;
    QLabel* scenarioError_ = nullptr;
    QPushButton* prepareScenario_ = nullptr;
    QLabel* runnerState_ = nullptr;
    QLabel* verifiedAggregate_ = nullptr;
    QLabel* transitionCount_ = nullptr;
    QVBoxLayout* transitionList_ = nullptr;
    std::vector<QLabel*> transitionRows_;
    QVBoxLayout* outcomeList_ = nullptr;
    std::vector<QLabel*> outcomeRows_;
    QPushButton* performFirst_ = nullptr;
    QPushButton* performSecond_ = nullptr;
    std::vector<std::pair<M0CardLocalObservation, QPushButton*>> observationButtons_;
    QLabel* notInferred_ = nullptr;
};

} // namespace tesk::app
