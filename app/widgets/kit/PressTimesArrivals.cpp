#include "app/widgets/kit/PressTimes.hpp"

#include <QAbstractButton>
#include <QVariant>

#include <algorithm>

namespace tesk::app::arming {

namespace {

// A window shown by the program and not yet made active, with when it showed: its first activation
// soon after is the program's.
constexpr const char* shownProperty = "tesk-shown-unactivated";

} // namespace

void PressTimes::arrived() {
    arrivedForKeys("screen");
    clicksArrivedAt_ = pressClockNow();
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

void PressTimes::arrivedForKeys(const char* what) {
    arrivedOrder_ = ++order_;
    keysArrivedAt_ = pressClockNow();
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
        arrived();
        return;
    case QEvent::Hide:
        // A dialog closed on a click: a double-click's second press would reach the window it
        // uncovers.
        if (mouseUnderWay_ || (lastMousePress_ && pressClockNow() < *lastMousePress_ + armingTime())) {
            arrived();
        }
        return;
    default: activated(window); return;
    }
}

void PressTimes::activated(QWidget& window) {
    const QVariant shown = window.property(shownProperty);
    window.setProperty(shownProperty, QVariant());
    // Made active as it showed: the program's window came to the person. Long after (the window
    // manager gave the new window no keyboard), it was on screen all that time.
    if (shown.isValid() && pressClockNow() < Millis(shown.toLongLong()) + 2 * armingTime()) {
        arrived();
        return;
    }
    // The keyboard came, whoever brought it: a key may have been meant for the window before.
    arrivedForKeys();
}

} // namespace tesk::app::arming
