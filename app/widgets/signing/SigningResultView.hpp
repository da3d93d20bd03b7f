#pragma once

// The screen of a finished plan: one card per made signature, the summary to copy, the save that
// is offered until the document is saved once, then the saved name with "Show in Folder".

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/signing/SigningResultScreen.hpp"
#include "app/model/signing/SigningSessionModel.hpp"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tesk::app {

class ScreenKeyboard;
class SigningResultCard;

class SigningResultView final : public QWidget {
public:
    SigningResultView(std::shared_ptr<SigningSessionModel> session, DocumentShellModel& model, QWidget* parent = nullptr);
    ~SigningResultView() override;

    const SigningResultScreen& screen() const noexcept { return screen_; }
    QPushButton* saveButton() const noexcept { return save_; }
    QPushButton* revealButton() const noexcept { return reveal_; }
    QPushButton* copyButton() const noexcept { return copy_; }
    QLabel* savedAsLabel() const noexcept { return savedAs_; }
    QScrollArea* cardsArea() const noexcept { return cardsArea_; }
    const std::vector<SigningResultCard*>& cards() const noexcept { return cards_; }

private:
    // The screen as the session and the window's model stand now.
    SigningResultScreen currentScreen() const;
    void refresh();

    std::shared_ptr<SigningSessionModel> session_;
    DocumentShellModel& model_;
    SigningResultScreen screen_;
    QLabel* title_ = nullptr;
    QScrollArea* cardsArea_ = nullptr;
    ScreenKeyboard* keyboard_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* savedAs_ = nullptr;
    QPushButton* reveal_ = nullptr;
    std::vector<SigningResultCard*> cards_;
    Subscription subscription_;
    Subscription optionChanges_;
};

} // namespace tesk::app
