#pragma once

// The ways on from a stopped plan, shown by the review screen while the session holds an
// interruption. The two acknowledgements live only as long as the screen.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/signing/SigningRecoveryScreen.hpp"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tesk::app {

class SigningRecoveryView final : public QWidget {
public:
    SigningRecoveryView(std::shared_ptr<SigningSessionModel> session, DocumentShellModel& model, QWidget* parent = nullptr);
    ~SigningRecoveryView() override;

    // Follows the models and the acknowledgements.
    void refresh();

    QPushButton* retryTimestampButton() const noexcept { return retryTimestamp_; }
    QPushButton* keepWithoutTimestampButton() const noexcept { return keep_; }
    QPushButton* abandonButton() const noexcept { return abandon_; }
    QPushButton* savePartialButton() const noexcept { return savePartial_; }
    QPushButton* retryJobButton() const noexcept { return retryJob_; }
    QPushButton* discardButton() const noexcept { return discard_; }
    QCheckBox* trustedTimeAcknowledgement() const noexcept { return trustedTime_; }
    QCheckBox* partialResultAcknowledgement() const noexcept { return partial_; }
    QLabel* headingLabel() const noexcept { return heading_; }
    // What the screen says has been signed, line by line as shown.
    std::vector<std::string> signedLines() const;

private:
    std::shared_ptr<SigningSessionModel> session_;
    DocumentShellModel& model_;
    QLabel* heading_ = nullptr;
    QLabel* explanation_ = nullptr;
    QVBoxLayout* signedRows_ = nullptr;
    std::vector<QLabel*> rowLabels_;
    QLabel* waiting_ = nullptr;
    QLabel* nothingSigned_ = nullptr;
    QLabel* unsaved_ = nullptr;
    QLabel* notMade_ = nullptr;
    QWidget* timestampSection_ = nullptr;
    QPushButton* retryTimestamp_ = nullptr;
    QCheckBox* trustedTime_ = nullptr;
    QPushButton* keep_ = nullptr;
    QPushButton* abandon_ = nullptr;
    QWidget* partialSection_ = nullptr;
    QLabel* partialSummary_ = nullptr;
    QCheckBox* partial_ = nullptr;
    QPushButton* savePartial_ = nullptr;
    QLabel* savedAs_ = nullptr;
    QPushButton* retryJob_ = nullptr;
    QPushButton* discard_ = nullptr;
    Subscription sessionChanges_;
    Subscription windowChanges_;
};

} // namespace tesk::app
