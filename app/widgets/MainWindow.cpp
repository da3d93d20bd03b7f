/*
 * Builds the application's main window from a screen state: each command becomes a menu action
 * that reports its id, and the actions are kept by id. Once a document model is shown, the
 * document view takes the placeholder's place, and the open and close actions also act on the
 * model and are enabled by its state.
 */
#include "app/widgets/MainWindow.hpp"

#include "app/model/DocumentShellScreen.hpp"
#include "app/widgets/DocumentShellView.hpp"
#include "app/widgets/WidgetKit.hpp"
#include "platform/TeskResources.hpp"

#include <QAction>
#include <QMenuBar>

namespace tesk::app {

MainWindow::MainWindow(const MainWindowScreen& screen, std::function<void(const std::string&)> onCommand, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(toQString(screen.windowIdentifier));
    setWindowTitle(toQString(screen.title));
    setMinimumSize(MainWindowScreen::minimumWidth, MainWindowScreen::minimumHeight);
    if (const auto resources = teskResourceDirectory()) {
        setWindowIcon(QIcon(QString::fromStdString((*resources / "icons" / "tesk.svg").string())));
    }
    for (const auto& menu : screen.menus) {
        QMenu* qmenu = menuBar()->addMenu(toQString(menu.text));
        for (const auto& command : menu.commands) {
            QAction* action = qmenu->addAction(toQString(command.text));
            action->setObjectName(toQString(command.id));
            action->setEnabled(command.enabled);
            // An alternate shortcut counts only beside a main one; alone it is ignored.
            if (!command.shortcut.empty()) {
                QList<QKeySequence> keys{QKeySequence(toQString(command.shortcut), QKeySequence::PortableText)};
                if (!command.alternateShortcut.empty()) {
                    keys.push_back(QKeySequence(toQString(command.alternateShortcut), QKeySequence::PortableText));
                }
                action->setShortcuts(keys);
                // The shortcut works wherever the window has focus, also with its menu closed.
                action->setShortcutContext(Qt::WindowShortcut);
                addAction(action);
            }
            // The id and the callback are copied, as the action outlives the loop and perhaps the
            // screen.
            connect(action, &QAction::triggered, this, [onCommand, id = command.id] { onCommand(id); });
            actions_[command.id] = action;
        }
    }
    auto* placeholder = new QWidget(this);
    placeholder->setObjectName("placeholder");
    setCentralWidget(placeholder);
    resize(960, 640);
}

// The model is held by reference in the connections and the observer, so it must outlive them. The
// constructor's connections stay, so onCommand still receives "open" and "close" as well.
void MainWindow::showDocumentShell(DocumentShellModel& model) {
    auto* view = new DocumentShellView(model, this);
    // QMainWindow deletes the central widget it replaces.
    setCentralWidget(view);
    // The menu's actions are the only holders of Ctrl+O and Ctrl+W, so no button shares them.
    if (QAction* open = commandAction("open")) {
        // With the view as context, the connection ends when the view is deleted.
        connect(open, &QAction::triggered, view, [&model] { model.openChosenDocument(); });
    }
    if (QAction* close = commandAction("close")) {
        connect(close, &QAction::triggered, view, [&model] { model.open(std::nullopt); });
    }
    // Sets both actions for the present state before any change is reported.
    followDocumentState(model);
    documentState_ = model.observeState([this, &model] { followDocumentState(model); });
}

void MainWindow::followDocumentState(const DocumentShellModel& model) {
    if (QAction* open = commandAction("open")) {
        open->setEnabled(canOpenDocument(*model.state()));
    }
    if (QAction* close = commandAction("close")) {
        close->setEnabled(canCloseDocument(*model.state()));
    }
}

QAction* MainWindow::commandAction(const std::string& id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

} // namespace tesk::app
