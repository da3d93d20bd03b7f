#include "app/widgets/MainWindow.hpp"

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
            if (!command.shortcut.empty()) {
                action->setShortcut(QKeySequence(toQString(command.shortcut), QKeySequence::PortableText));
                // The shortcut works wherever the window has focus, also with its menu closed.
                action->setShortcutContext(Qt::WindowShortcut);
                addAction(action);
            }
            connect(action, &QAction::triggered, this, [onCommand, id = command.id] { onCommand(id); });
            actions_[command.id] = action;
        }
    }
    auto* placeholder = new QWidget(this);
    placeholder->setObjectName("placeholder");
    setCentralWidget(placeholder);
    resize(960, 640);
}

QAction* MainWindow::commandAction(const std::string& id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

} // namespace tesk::app
