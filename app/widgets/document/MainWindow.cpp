#include "app/widgets/document/MainWindow.hpp"

#include "app/model/document/DocumentShellScreen.hpp"
#include "app/widgets/document/DocumentShellView.hpp"
#include "app/widgets/signing/UnsavedSignaturesQuestion.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskResources.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QTimer>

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
            if (!command.shortcut.empty()) {
                QList<QKeySequence> keys{QKeySequence(toQString(command.shortcut), QKeySequence::PortableText)};
                if (!command.alternateShortcut.empty()) {
                    keys.push_back(QKeySequence(toQString(command.alternateShortcut), QKeySequence::PortableText));
                }
                action->setShortcuts(keys);
                // The shortcut works wherever the window has focus, also with its menu closed;
                // Quit is the program's, so it works from any of its windows (the settings, the
                // manual) as well.
                action->setShortcutContext(command.id == "quit" ? Qt::ApplicationShortcut : Qt::WindowShortcut);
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

void MainWindow::showDocumentShell(DocumentShellModel& model) {
    model_ = &model;
    auto* view = new DocumentShellView(model, this);
    setCentralWidget(view);
    // The screens are at least 720 × 480, more when one needs more; the window's least size is
    // then left to its layout, which adds the menu bar and follows each screen shown.
    setMinimumSize(0, 0);
    // The menu's actions are the only holders of Ctrl+O and Ctrl+W, so no button shares them.
    // Both leave the session: what it made and nobody saved is asked about first.
    if (QAction* open = commandAction("open")) {
        connect(open, &QAction::triggered, view, [this, &model] {
            if (!model.isSigningAtWork.get()) {
                askBeforeDiscardingSignatures(model, this, [&model] { model.openChosenDocument(); });
            }
        });
    }
    if (QAction* close = commandAction("close")) {
        connect(close, &QAction::triggered, view, [this, &model] {
            if (!model.isSigningAtWork.get()) {
                askBeforeDiscardingSignatures(model, this, [&model] { model.open(std::nullopt); });
            }
        });
    }
    followDocumentState(model);
    documentState_ = model.observeState([this, &model] { followDocumentState(model); });
    signingAtWork_ = model.isSigningAtWork.observe([this, &model] { followDocumentState(model); });
}

void MainWindow::followDocumentState(const DocumentShellModel& model) {
    // While a signature is being made the window stays with it.
    const bool free = !model.isSigningAtWork.get();
    if (QAction* open = commandAction("open")) {
        open->setEnabled(canOpenDocument(*model.state()) && free);
    }
    if (QAction* close = commandAction("close")) {
        close->setEnabled(canCloseDocument(*model.state()) && free);
    }
}

void MainWindow::quitWhenAllowed(std::function<void()> shutDown) {
    if (!model_) {
        leaving_ = true;
        shutDown();
        return;
    }
    askBeforeQuitting(*model_, this, [this, shutDown] {
        // The card's last chance to sign ends with the decision, not after the event loop: a
        // signature it began since is not left behind but waited for and asked about, and the
        // card is ended only when the program leaves, so that a Cancel then leaves one that signs.
        if (!model_->endSigningToLeave()) {
            quitWhenAllowed(shutDown);
            return;
        }
        leaving_ = true;
        shutDown();
    });
}

void MainWindow::closeAtShutDown() {
    leaving_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (leaving_) {
        QMainWindow::closeEvent(event);
        return;
    }
    if (shutDown_) {
        // Closing the document window ends the program as Quit does. The shut-down closes every
        // window, this one among them, so it runs after this close has been refused.
        event->ignore();
        quitWhenAllowed([this] { QTimer::singleShot(0, this, shutDown_); });
        return;
    }
    if (!model_ || (!model_->hasUnsavedSignatures() && !model_->hasPlanToLose())) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    askBeforeDiscardingSignatures(*model_, this, [this] {
        leaving_ = true;
        close();
    });
}

QAction* MainWindow::commandAction(const std::string& id) const {
    const auto found = actions_.find(id);
    return found == actions_.end() ? nullptr : found->second;
}

} // namespace tesk::app
