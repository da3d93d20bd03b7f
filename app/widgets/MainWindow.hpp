#pragma once

// The main window ("tesk-main"): the menus of its screen state around an empty placeholder that
// later screens replace.

#include "app/model/DocumentShellModel.hpp"
#include "app/model/MainWindowScreen.hpp"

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

private:
    void followDocumentState(const DocumentShellModel& model);

    std::map<std::string, QAction*> actions_;
    Subscription documentState_;
};

} // namespace tesk::app
