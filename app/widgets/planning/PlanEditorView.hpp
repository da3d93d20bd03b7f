#pragma once

// The plan editor pane beside the page while a document is planned: title and "Back to review",
// the plan's summary and warning banners, the rows (selection, reordering by drag and drop), and
// "Add a signature" and "Review and sign…". A refused change shows as the "Plan unchanged" alert;
// the certificate chooser opens as a sheet for the row it is asked for.
//
// Every render reads the plan once (PlanRenderContext) and sets each row in place; rows are made
// only for new draft rows and kept by identifier.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/planning/PlanEditorScreen.hpp"
#include "app/model/planning/SignaturePlanModel.hpp"
#include "app/widgets/planning/LeavePlanQuestion.hpp"

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <memory>
#include <unordered_map>
#include <vector>

class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tesk::app {

class IdentityChooserSheet;
class PlanRowView;
class SigningIdentityModel;

// One warning about the plan as a whole: a symbol and a wrapping sentence on a tinted plate.
class PlanWarningBanner final : public QFrame {
public:
    explicit PlanWarningBanner(QWidget* parent = nullptr);
    void showWarning(const std::string& text, std::string_view symbol, bool orange);
    QString text() const;
    bool isOrange() const noexcept { return orange_; }

private:
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    std::string symbol_;
    bool orange_ = false;
    bool shown_ = false;
};

// The plan's summary: as tall as the tallest of the sentences it may take at its width (given
// with setForms), so that a choice that changes the sentence moves nothing below it.
class PlanSummaryLabel final : public QLabel {
public:
    explicit PlanSummaryLabel(QWidget* parent = nullptr);
    void setForms(const std::vector<std::string>& forms);
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    int reservedHeight(int width) const;

    std::vector<std::string> forms_;
    // A label never shown that measures the other sentences as this one would lay them out.
    std::unique_ptr<QLabel> measure_;
    mutable std::unordered_map<int, int> heights_;
};

class PlanEditorView final : public QWidget {
public:
    // `identities` serves the certificate chooser and `model` the buttons that leave planning;
    // either may be absent (the chooser then does not open, the buttons do nothing).
    PlanEditorView(SignaturePlanModel& plan, SigningIdentityModel* identities, DocumentShellModel* model, QWidget* parent = nullptr);
    ~PlanEditorView() override;
    QSize minimumSizeHint() const override;

    // A row's offset as the drop carries it, dropped on the row at `target`; whether accepted.
    bool dropOnRow(const QString& text, std::int64_t target);

    std::vector<PlanRowView*> rows() const;
    PlanRowView* row(const SigningJobIdentifier& id) const;
    QLabel* summary() const noexcept { return summary_; }
    std::vector<PlanWarningBanner*> banners() const;
    QPushButton* addButton() const noexcept { return add_; }
    QPushButton* signButton() const noexcept { return sign_; }
    QPushButton* backButton() const noexcept { return back_; }
    QMessageBox* refusalAlert() const noexcept { return alert_; }
    // The question before a plan with rows is left; null while none is open.
    QMessageBox* leaveQuestion() const { return leavePlanQuestion(this); }
    IdentityChooserSheet* chooserSheet() const noexcept { return sheet_; }
    std::optional<std::int64_t> dropTargetIndex() const noexcept { return dropTarget_; }

protected:
    // Escape that no open popup, menu or field took: from a field it leaves the field, elsewhere
    // in the pane it goes back to the review (asked first).
    void keyPressEvent(QKeyEvent* event) override;
    // The plan opens with the keyboard where a person starts (see firstStep).
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // "Back to review": throws the plan away, so a plan holding the person's work is asked about first.
    void leavePlan();
    void render();
    void showRows(const PlanRenderContext& context);
    void showMarks();
    void showAlert();
    void showSheet();
    void tapRow(const SigningJobIdentifier& id);
    void followFocus(const QWidget* focused, bool clicked);
    // A row just added: scrolled into view, its Choose… focused.
    void bringIntoView(const SigningJobIdentifier& id);
    // Where the keyboard goes once a certificate is chosen for the row `chosen`: the next row's
    // Choose… that has none, else "Review and sign…"; null when neither takes a press, or when
    // the row has no certificate (the choice did not take).
    QWidget* stepAfterChoice(const SigningJobIdentifier& chosen) const;
    // Choose… of the first row without a certificate, else "Review and sign…" while it takes a
    // press, else the first row's certificate button; null when none of them takes the keyboard.
    QWidget* firstStep() const;
    // Where the keyboard goes from a row that goes: the row of `kept` that takes its place (the
    // next, else the one before it), else "Add a signature"; null when nothing takes it.
    QWidget* placeOf(const SigningJobIdentifier& gone, const std::unordered_map<SigningJobIdentifier, PlanRowView*>& kept) const;

    SignaturePlanModel& plan_;
    SigningIdentityModel* identities_;
    DocumentShellModel* model_;
    PlanSummaryLabel* summary_ = nullptr;
    std::int64_t summaryRows_ = -1;
    QWidget* bannerArea_ = nullptr;
    std::vector<PlanWarningBanner*> banners_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowLayout_ = nullptr;
    std::unordered_map<SigningJobIdentifier, PlanRowView*> rows_;
    std::vector<SigningJobIdentifier> shownOrder_;
    QPushButton* back_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* sign_ = nullptr;
    QMessageBox* alert_ = nullptr;
    IdentityChooserSheet* sheet_ = nullptr;
    std::optional<std::int64_t> dropTarget_;
    QSize shownLeast_;
    bool opened_ = false;
    std::vector<Subscription> subscriptions_;
};

} // namespace tesk::app
