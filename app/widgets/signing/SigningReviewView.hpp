#pragma once

// The signing screens of a running plan: the review screen with its header, the review card of
// the prepared signature, the progress and completion panels, the footer that drives the session,
// and the session's failures in the error sheet. Preparation of the first signature starts when
// the screen is first shown.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/signing/SigningReviewScreen.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/ErrorRecoveryView.hpp"

#include <QFrame>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QScrollArea;

namespace tesk::app {

class PressArming;
class ScreenKeyboard;
class SigningRecoveryView;

// The read-only card of one prepared signature; its copy buttons put full digests, lower-cased,
// on the clipboard. Built once per screen: the next signature's review fills the same rows, so
// only the values that differ are laid out again. "Before you sign" comes first, so that what the
// person is asked to check is in sight at the consent, whatever else the review shows.
class SigningReviewDetail final : public QWidget {
public:
    static constexpr int labelWidth = 170;

    explicit SigningReviewDetail(QWidget* parent = nullptr);

    void showReview(const SigningJobReview& review);
    // The "Before you sign" section, absent when empty: its labels are filled in place.
    void showBeforeYouSign(const std::vector<std::string>& items);
    // That section: it takes the keyboard when the person is led to it, not by Tab.
    QWidget* beforeYouSignSection() const noexcept { return warningsSection_; }

    // Each shown row's label and value, in order.
    std::vector<std::pair<std::string, std::string>> rows() const;
    // What "Before you sign" shows, in order; empty while the section is absent.
    std::vector<std::string> beforeYouSign() const;

private:
    struct Row {
        QWidget* widget = nullptr;
        QLabel* value = nullptr;
        std::string label;
        std::string shown;
        std::string copied; // the full value behind a copy button
        bool filled = false;
    };
    struct Warning {
        QWidget* widget = nullptr;
        QLabel* text = nullptr;
    };

    QLabel* addSection(UiTextLiteral title, QWidget* into = nullptr);
    // With `copyHelp`, a copy button beside the value.
    Row* addRow(UiTextLiteral label, std::optional<UiTextLiteral> copyHelp = std::nullopt);
    // Hidden until a review shows it; at the end of `into`'s layout.
    Warning addWarning(const char* symbol, QWidget* into);
    void setRow(Row* row, const std::string& value, std::string copied = {});

    std::vector<std::unique_ptr<Row>> rows_;
    QWidget* warningsSection_ = nullptr;
    std::vector<Warning> warnings_;
    QLabel* documentTitle_ = nullptr;
    Row* outputName_ = nullptr;
    Row* revision_ = nullptr;
    Row* signer_ = nullptr;
    Row* issuer_ = nullptr;
    Row* fingerprint_ = nullptr;
    Row* eligibility_ = nullptr;
    Warning keyLocation_;
    Row* capacity_ = nullptr;
    Row* level_ = nullptr;
    Row* timestamp_ = nullptr;
    Row* algorithm_ = nullptr;
    Row* claimedTime_ = nullptr;
    Row* page_ = nullptr;
    Row* rectangle_ = nullptr;
    Row* reason_ = nullptr;
    Row* picture_ = nullptr;
    std::optional<std::vector<std::string>> shownBeforeYouSign_;
};

class SigningReviewView final : public QWidget {
public:
    SigningReviewView(std::shared_ptr<SigningSessionModel> session, DocumentShellModel& model, QWidget* parent = nullptr);
    ~SigningReviewView() override;

    const SigningReviewScreen& screen() const noexcept { return screen_; }
    QPushButton* backToPlanButton() const noexcept { return back_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    QPushButton* primaryButton() const noexcept { return primary_; }
    QScrollArea* reviewArea() const noexcept { return reviewArea_; }
    QPushButton* stopAndSaveButton() const noexcept { return stopAndSave_; }
    QLabel* statusLabel() const noexcept { return status_; }
    QLabel* progressLabel() const noexcept { return progressStatus_; }
    QWidget* spinner() const noexcept { return spinner_; }
    QLabel* staleWarningLabel() const noexcept { return stale_; }
    // Beside the confirmation while "Before you sign" is not wholly in sight; it leads there.
    QPushButton* beforeYouSignLink() const noexcept { return beforeYouSignLink_; }
    SigningReviewDetail* reviewDetail() const noexcept { return detail_; }
    SigningRecoveryView* recoveryView() const noexcept { return recovery_; }
    QDialog* failureSheet() const noexcept { return failureSheet_->sheet(); }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void makeDetail();
    // The line beside the confirmation shows while a warning before signing is out of sight.
    void followBeforeYouSign();
    // Scrolls the card to those warnings and hands them the keyboard.
    void goToBeforeYouSign();
    // Asks first when signatures made would be lost.
    void backToPlan();

    std::shared_ptr<SigningSessionModel> session_;
    DocumentShellModel& model_;
    SigningReviewScreen screen_;
    bool prepared_ = false;
    // The keyboard goes to the main step of each screen shown in turn.
    ScreenKeyboard* keyboard_ = nullptr;
    PressArming* arming_ = nullptr;
    std::optional<std::pair<SigningReviewScreen::Main, SigningReviewScreen::Primary>> arrived_;

    QLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* back_ = nullptr;
    QStackedWidget* main_ = nullptr;
    QScrollArea* recoveryArea_ = nullptr;
    SigningRecoveryView* recovery_ = nullptr;
    QScrollArea* reviewArea_ = nullptr;
    SigningReviewDetail* detail_ = nullptr;
    std::optional<SigningJobReview> shownReview_;
    QWidget* spinner_ = nullptr;
    QLabel* progressStatus_ = nullptr;
    QLabel* cardNote_ = nullptr;
    QLabel* completed_ = nullptr;
    QWidget* staleRow_ = nullptr;
    QLabel* stale_ = nullptr;
    QLabel* pinNote_ = nullptr;
    QPushButton* beforeYouSignLink_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* stopAndSave_ = nullptr;
    Subscription subscription_;
    Subscription windowChanges_;
    Subscription settingsChanges_;
    Subscription optionChanges_;
    std::unique_ptr<ErrorSheetPresenter> failureSheet_;
};

} // namespace tesk::app
