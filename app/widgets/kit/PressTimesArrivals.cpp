#include "app/widgets/kit/PressTimes.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QVariant>
#include <QWindow>

#include <algorithm>

namespace tesk::app::arming {

namespace {

// A window shown by the program and not yet made active, with when it showed: its first activation
// soon after is the program's.
constexpr const char* shownProperty = "tesk-shown-unactivated";
// A window shown by the program and not yet painted since (true), or when it was first painted.
constexpr const char* paintedProperty = "tesk-painted";

} // namespace

void PressTimes::arrived(std::optional<Millis> at) {
    arrivedForKeys("screen", at);
    clicksArrivedAt_ = std::max(clicksArrivedAt_.value_or(Millis::min()), at.value_or(pressClockNow()));
    // A mouse press under way began before: it ends unpressed, and its moves and release are
    // the screen's no more.
    if (mouseUnderWay_) {
        mouseUnderWay_ = false;
        eatingMouse_ = true;
        if (auto* button = qobject_cast<QAbstractButton*>(pressedOn_.data()); button && button->isDown()) {
            button->setDown(false);
        }
    }
}

void PressTimes::arrivedForKeys(const char* what, std::optional<Millis> at) {
    // In the order taken: what was taken before it came before it, however late it was taken.
    arrivedOrder_ = ++order_;
    keysArrivedAt_ = std::max(keysArrivedAt_.value_or(Millis::min()), at.value_or(pressClockNow()));
    tellArrived(what, *keysArrivedAt_);
}

void PressTimes::uncovered(const QRect& area, Millis at) {
    // Forgotten only once no click still to come can fall within its arming time: the window
    // system gives every event after the last one it stamped, however late the program takes them
    // (its main thread busy or stopped across another window's close). Not by when it is read:
    // the uncovering read late with the click after it was forgotten by the next.
    if (latestStamped_) {
        std::erase_if(uncovered_, [&](const Uncovered& u) { return *latestStamped_ >= u.at + armingTime(); });
    }
    uncovered_.push_back({area, at});
    tellArrived("uncovered", at);
}

bool PressTimes::armedNow() const { return clicksArmedNow() && armedSince(keysArrivedAt_); }

bool PressTimes::clicksArmedNow() const {
    return armedSince(clicksArrivedAt_) &&
           std::all_of(uncovered_.begin(), uncovered_.end(), [&](const Uncovered& u) { return armedSince(u.at); });
}

bool PressTimes::armedSince(const std::optional<Millis>& arrivedAt) const {
    return !armEvery_ || !arrivedAt || pressClockNow() >= *arrivedAt + armingTime() + stampResolution;
}

void PressTimes::window(QWidget& window, QEvent::Type type) {
    switch (type) {
    case QEvent::Show:
        // On screen from now, also before it is made active: a key that reaches it or the window
        // it blocks, a click on it, were not meant for it.
        window.setProperty(shownProperty, QVariant::fromValue<qlonglong>(pressClockNow().count()));
        window.setProperty(paintedProperty, true);
        arrived();
        return;
    case QEvent::Hide:
        // A dialog closed on a click: a double-click's second press would reach the window it
        // uncovers.
        if (mouseUnderWay_ || (lastMousePress_ && pressClockNow() < *lastMousePress_ + armingTime())) {
            arrived();
            return;
        }
        // A window that had the keyboard closed: the keys go back to what it covered now, before
        // the window manager gives that the keyboard (late, when it is busy), and the X server
        // meanwhile sends them to the window under the pointer. A key made for the closed window
        // reaches that.
        if (window.isActiveWindow() || (window.windowHandle() && QGuiApplication::focusWindow() == window.windowHandle())) {
            arrivedForKeys("keys");
        }
        return;
    default: activated(window); return;
    }
}

void PressTimes::painted(QWidget& window) {
    if (window.property(paintedProperty).userType() != QMetaType::Bool) {
        return;
    }
    // Till now the window showed what stood there before (or nothing): a press made meanwhile,
    // however late it is taken, was not made for it.
    window.setProperty(paintedProperty, QVariant::fromValue<qlonglong>(pressClockNow().count()));
    arrived();
}

void PressTimes::activated(QWidget& window) {
    // When the window system says the keyboard came, where it says so of this window: the program
    // may take it long after (busy or stopped as it came), and a key made meanwhile was made with
    // the window before the person.
    Millis at = pressClockNow();
    if (keyboardCame_ && keyboardCame_->at && window.windowHandle() && window.windowHandle()->winId() == keyboardCame_->window) {
        at = std::min(at, *keyboardCame_->at);
    }
    keyboardCame_.reset();
    // Never before the window was painted since it showed (its paint arrives too): the person saw
    // nothing of it before.
    if (const QVariant painted = window.property(paintedProperty); painted.userType() != QMetaType::Bool && painted.isValid()) {
        at = std::max(at, Millis(painted.toLongLong()));
    }
    lastKeyboardCame_ = at;
    const QVariant shown = window.property(shownProperty);
    window.setProperty(shownProperty, QVariant());
    // Made active as it showed: the program's window came to the person. Long after (the window
    // manager gave the new window no keyboard), it was on screen all that time.
    if (shown.isValid() && at < Millis(shown.toLongLong()) + 2 * armingTime()) {
        arrived(at);
        return;
    }
    // The keyboard came, whoever brought it: a key may have been meant for the window before.
    arrivedForKeys("keys", at);
}

} // namespace tesk::app::arming
