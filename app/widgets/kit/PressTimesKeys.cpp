#include "app/widgets/kit/PressTimes.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QShortcutEvent>
#include <QTextEdit>

namespace tesk::app::arming {

namespace {

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
}

// A letter or digit with Alt (and without Control): a dialog's mnemonic.
bool isMnemonic(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    const int k = key.key();
    return (modifiers & Qt::AltModifier) && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier)) &&
           ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9));
}

// Alt and the letter of a menu in the window's menu bar: it opens the menu, acting on nothing.
bool opensAMenu(const QObject& watched, const QKeyEvent& key) {
    const QWidget* window = watched.isWidgetType() ? static_cast<const QWidget&>(watched).window() : QApplication::activeWindow();
    if (!isMnemonic(key) || !window) {
        return false;
    }
    const QKeySequence pressed(QKeyCombination(Qt::AltModifier, Qt::Key(key.key())));
    for (const QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        for (const QAction* action : bar->actions()) {
            if (action->isVisible() && action->isEnabled() && QKeySequence::mnemonic(action->text()) == pressed) {
                return true;
            }
        }
    }
    return false;
}

// A key that came up unused to a message box, which answers a button's letter without Alt.
bool answersAMessageBox(const QObject& watched, const QKeyEvent& key) {
    return qobject_cast<const QMessageBox*>(&watched) && key.key() != Qt::Key_Escape &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// Where typing goes: a field that takes text.
bool isTextField(const QObject& watched) {
    if (const auto* line = qobject_cast<const QLineEdit*>(&watched)) {
        return !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(&watched)) {
        return !text->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&watched)) {
        return !plain->isReadOnly();
    }
    if (const auto* box = qobject_cast<const QComboBox*>(&watched)) {
        return box->isEditable();
    }
    return qobject_cast<const QAbstractSpinBox*>(&watched) != nullptr;
}

// Where typing goes: a field, or a field's list of completions shown over it (which passes the
// keys on to the field). A key comes to the window of the widgets first, on its way to the popup
// shown or else to the widget with the keyboard.
bool typesIntoAField(const QObject& watched) {
    if (isTextField(watched)) {
        return true;
    }
    if (!watched.isWidgetType()) {
        QWidget* popup = QApplication::activePopupWidget();
        QWidget* to = popup ? (popup->focusWidget() ? popup->focusWidget() : popup) : QApplication::focusWidget();
        return to && typesIntoAField(*to);
    }
    const QWidget* window = static_cast<const QWidget&>(watched).window();
    const QWidget* field = window->windowType() == Qt::Popup ? window->focusProxy() : nullptr;
    return field && isTextField(*field);
}

} // namespace

Millis PressTimes::began(const QKeyEvent& event) {
    const Millis made = madeAt(event);
    Key& key = keys_[event.key()];
    const quint64 stamp = event.timestamp();
    if (event.type() == QEvent::KeyRelease) {
        key.released = true;
        key.releaseStamp = stamp;
        key.lastEvent = nullptr;
        return key.began;
    }
    bool repeat = event.isAutoRepeat();
    if (!key.released) {
        // Without the window system's time (a press made by a program), only the same event.
        repeat = repeat || (stamp != 0 ? stamp == key.pressStamp : (&event == key.lastEvent && event.type() == key.lastType));
    } else {
        repeat = repeat || (stamp != 0 && stamp == key.releaseStamp);
    }
    if (!repeat) {
        key.began = made;
        key.order = ++order_;
        key.acted = false;
    }
    key.released = false;
    key.pressStamp = stamp;
    key.lastEvent = &event;
    key.lastType = event.type();
    return key.began;
}

bool PressTimes::keyTooEarly(const QKeyEvent& event) {
    const Millis began = this->began(event);
    const Key& key = keys_[event.key()];
    const bool early = key.acted || key.order < arrivedOrder_ || keysArming(began);
    tellJudged(event, event.key(), began, keysArrived(), early);
    return early;
}

void PressTimes::acted(const QKeyEvent& event) {
    (void)began(event);
    Key& key = keys_[event.key()];
    key.acted = true;
    lastActed_ = {key.began, key.order};
}

bool PressTimes::keysArming(Millis made) const { return armEvery_ && keysArrivedAt_ && made < *keysArrivedAt_ + armingTime(); }

std::optional<Millis> PressTimes::keysArrived() const { return armEvery_ ? keysArrivedAt_ : std::nullopt; }

bool PressTimes::shortcut(QObject* watched, QEvent* event) {
    const QKeySequence sequence = static_cast<QShortcutEvent*>(event)->key();
    if (sequence.count() != 1) {
        return false;
    }
    const auto held = keys_.find(sequence[0].key());
    if (held == keys_.end() || held->second.released) {
        // Not of a keystroke followed here: the program's own.
        return false;
    }
    // A shortcut acts on the screen: held as a key that acts is, but for a menu bar's letter,
    // which opens its menu.
    if (!qobject_cast<QMenuBar*>(watched)) {
        const bool early = held->second.order < arrivedOrder_ || keysArming(held->second.began);
        if (const PressJudgingWatch& watch = judgingWatch(); watch.judged) {
            watch.judged({sequence[0].toCombined(), held->second.pressStamp, held->second.began, keysArrived(), armingTime(), early});
        }
        if (early) {
            event->accept();
            return true;
        }
    }
    // A shortcut of Return, Enter or Space acted (a button's own, which clicks it): the
    // keystroke held now presses nothing more.
    if (isPressingKey(sequence[0].key())) {
        held->second.acted = true;
    }
    return false;
}

bool PressTimes::keyEvent(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyRelease || isModifierKey(key->key())) {
        (void)began(*key);
        // The release of a press made for a screen before releases nothing here, not even the
        // button the keyboard stayed on (a Space let go on it would press it).
        const Key& keystroke = keys_[key->key()];
        if (type == QEvent::KeyRelease && isPressingKey(key->key()) && (keystroke.acted || keystroke.order < arrivedOrder_)) {
            if (auto* down = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); down && down->isDown()) {
                down->setDown(false);
            }
            event->accept();
            return true;
        }
        return false;
    }
    const bool field = typesIntoAField(*watched);
    // A Space typed into a field is text, as a letter is: it presses nothing there.
    const bool presses = isPressingKey(key->key()) && !(field && key->key() == Qt::Key_Space);
    if (presses ? !keyTooEarly(*key) : !otherKeyTooEarly(*watched, *key, field)) {
        return false;
    }
    // Taken as the override too: no shortcut of the key acts either. A field types no Return
    // meant for the screen before, nor a key held since before it.
    event->accept();
    return true;
}

bool PressTimes::otherKeyTooEarly(const QObject& watched, const QKeyEvent& key, bool field) {
    const Millis began = this->began(key);
    const quint64 order = keys_[key.key()].order;
    const bool heldSinceBefore = order < arrivedOrder_;
    if ((isMnemonic(key) && !opensAMenu(watched, key)) || (key.type() == QEvent::KeyPress && answersAMessageBox(watched, key)) ||
        (key.key() == Qt::Key_Escape && !QApplication::activePopupWidget())) {
        const bool early = heldSinceBefore || keysArming(began);
        tellJudged(key, key.key(), began, keysArrived(), early);
        return early;
    }
    if (!field) {
        // A keystroke that acted on the screen before (a shortcut, Escape on a dialog) repeats
        // into no other.
        return heldSinceBefore;
    }
    // A Space that clicked a button types none of its repeats into the field the screen after
    // puts the keyboard in.
    if (keys_[key.key()].acted) {
        return true;
    }
    if (heldSinceBefore) {
        // A Space held through the screen's arrival was a press meant for the screen before, as
        // it is on a button: it types again once pressed anew.
        return key.key() == Qt::Key_Space || keysArming(pressClockNow());
    }
    // A Space begun within the arming time after a Return or Space clicked the button that
    // brought this screen was meant for that button too (Return then Space on Save): it types
    // nothing over the name the screen offers.
    return key.key() == Qt::Key_Space && keysArming(began) && lastActed_ && lastActed_->order < arrivedOrder_ &&
           began >= lastActed_->began && began < lastActed_->began + armingTime();
}

} // namespace tesk::app::arming
