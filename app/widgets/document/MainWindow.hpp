#pragma once

// The main window ("tesk-main"): the menus of its screen state around an empty placeholder that
// later screens replace.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/document/MainWindowScreen.hpp"

#include <QMainWindow>

#include <functional>
#include <map>
#include <string>

class QAction;

namespace tesk::app {

class MainWindow final : public QMainWindow {
public:
    // `onCommand` receives the id of a chosen command ("quit").
    MainWindow(const MainWindowScreen& screen, std::function<void(const std::string&)> onCommand, QWidget* parent = nullptr);

    // The action of a command id, for tests and the gallery; null when there is none.
    QAction* commandAction(const std::string& id) const;

    // Shows the document window over the model: its screens in place of the placeholder, Open…
    // and Close Document acting on it and enabled by its state.
    void showDocumentShell(DocumentShellModel& model);

    // Quitting: asks first when signatures made would be lost, then ends the card's signing and
    // runs `shutDown`; a signature the card began meanwhile is waited for and asked about first,
    // with nothing ended.
    void quitWhenAllowed(std::function<void()> shutDown);
    // The program's shut-down: with it, closing this window is quitting (asked the same way),
    // so that the other windows go too and nothing goes on unseen. Without it the window only
    // closes.
    void setShutDown(std::function<void()> shutDown) { shutDown_ = std::move(shutDown); }
    // The event loop ended (Quit, or a termination signal): the window closes without a question.
    void closeAtShutDown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void followDocumentState(const DocumentShellModel& model);

    std::map<std::string, QAction*> actions_;
    DocumentShellModel* model_ = nullptr;
    Subscription documentState_;
    Subscription signingAtWork_;
    std::function<void()> shutDown_;
    // The person chose to leave what was not saved: the window closes without asking again.
    bool leaving_ = false;
};

} // namespace tesk::app
