#include "app/widgets/kit/DialogTurns.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>

namespace tesk::app {

namespace {

constexpr const char* turnsName = "dialog-turns";
constexpr const char* waitingProperty = "tesk-waits-for-turn";

// The dialog takes the keyboard: the window system is asked to activate it, and its default
// button holds the focus within it. Opened from a timer or a model's change rather than a key
// press, nothing else would move the keyboard there.
void takeKeyboard(QDialog& dialog) {
    if (QPushButton* button = defaultButton(dialog)) {
        button->setFocus(Qt::ActiveWindowFocusReason);
    }
    dialog.activateWindow();
}

// The turns of one window's dialogs; a child of the window, which it watches for activation.
class DialogTurns final : public QObject {
public:
    explicit DialogTurns(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(turnsName);
        window.installEventFilter(this);
    }

    static DialogTurns& of(QWidget& window) {
        if (auto* turns = window.findChild<DialogTurns*>(turnsName, Qt::FindDirectChildrenOnly)) {
            return *turns;
        }
        return *new DialogTurns(window);
    }

    void add(QDialog& dialog) {
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setProperty(waitingProperty, true);
        waiting_.emplace_back(&dialog);
        // Closed while it waits: it no longer does.
        connect(&dialog, &QDialog::finished, this, [this, closed = QPointer<QDialog>(&dialog)] {
            closed->setProperty(waitingProperty, false);
            ended();
        });
        // Told from the widget's destructor, when the object is no longer a dialog: the turns
        // hold plain widget pointers for that reason.
        connect(&dialog, &QObject::destroyed, this, [this] { ended(); });
        next();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window manager gives the activation back to the window when another window goes (the
        // dialog before this one), but the window is blocked: its keys would go nowhere.
        if (watched == &window_ && event->type() == QEvent::WindowActivate && isOpen()) {
            QTimer::singleShot(0, open_, [dialog = open_] {
                if (dialog && dialog->isVisible() && !dialog->isActiveWindow()) {
                    dialog->activateWindow();
                }
            });
        }
        return false;
    }

private:
    bool isOpen() const { return open_ && open_->isVisible(); }

    void ended() {
        if (!isOpen()) {
            open_ = nullptr;
        }
        std::erase_if(waiting_, [](const QPointer<QWidget>& dialog) { return !dialog || !dialog->property(waitingProperty).toBool(); });
        // The next one once the closed one's own handlers are done (they may ask for another).
        QTimer::singleShot(0, this, [this] { next(); });
    }

    void next() {
        if (isOpen()) {
            return;
        }
        open_ = nullptr;
        while (!waiting_.empty()) {
            const QPointer<QWidget> waiting = waiting_.front();
            waiting_.pop_front();
            if (!waiting || !waiting->property(waitingProperty).toBool()) {
                continue;
            }
            // Alive and whole here: a destroyed dialog has left the queue by now.
            auto* dialog = static_cast<QDialog*>(waiting.data());
            dialog->setProperty(waitingProperty, false);
            open_ = dialog;
            dialog->open();
            takeKeyboard(*dialog);
            return;
        }
    }

    QWidget& window_;
    std::deque<QPointer<QWidget>> waiting_;
    QPointer<QWidget> open_;
};

} // namespace

void openInTurn(QDialog& dialog) {
    QWidget* parent = dialog.parentWidget();
    if (!parent) {
        dialog.open();
        takeKeyboard(dialog);
        return;
    }
    DialogTurns::of(*parent->window()).add(dialog);
}

bool waitsForTurn(const QDialog& dialog) { return dialog.property(waitingProperty).toBool(); }

QPushButton* defaultButton(const QDialog& dialog) {
    if (const auto* box = qobject_cast<const QMessageBox*>(&dialog); box && box->defaultButton()) {
        return box->defaultButton();
    }
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->isDefault()) {
            return button;
        }
    }
    return nullptr;
}

} // namespace tesk::app
