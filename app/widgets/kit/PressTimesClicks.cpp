/*
 * Judges mouse events by when they were made, not when they are read. A press made within the
 * arming time after an arrival, or on a spot uncovered that recently, is swallowed with its moves
 * and release. The verdict falls at the press and stays in eatingMouse_ until no button is down.
 */
#include "app/widgets/kit/PressTimes.hpp"

#include <QAbstractButton>
#include <QMouseEvent>

#include <algorithm>

namespace tesk::app::arming {

std::optional<Millis> PressTimes::clicksArrived(QPointF global) const {
    if (!armEvery_) {
        return std::nullopt;
    }
    // Starts from the screen's own arrival and takes the later of it and each uncovering at this
    // point, so the newest change there counts.
    std::optional<Millis> arrived = clicksArrivedAt_;
    const QPoint at = global.toPoint();
    for (const Uncovered& u : uncovered_) {
        if (u.area.contains(at)) {
            arrived = std::max(arrived.value_or(u.at), u.at);
        }
    }
    return arrived;
}

bool PressTimes::landsUncovered(QPointF global, Millis made) const {
    const QPoint at = global.toPoint();
    return std::any_of(uncovered_.begin(), uncovered_.end(),
                       [&](const Uncovered& u) { return u.area.contains(at) && made < u.at + armingTime(); });
}

bool PressTimes::mouse(QWidget& widget, QMouseEvent& event) {
    const Millis made = madeAt(event);
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Noted before the verdict, so a swallowed press counts too when a window hides soon
        // after.
        lastMousePress_ = made;
        // Only this button down: a press whose release went elsewhere has ended.
        if (eatingMouse_ && event.buttons() == event.button()) {
            eatingMouse_ = false;
        }
        if (!eatingMouse_ && armEvery_ &&
            ((clicksArrivedAt_ && made < *clicksArrivedAt_ + armingTime()) || landsUncovered(event.globalPosition(), made))) {
            eatingMouse_ = true;
        }
        tellJudged(event, 0, made, clicksArrived(event.globalPosition()), eatingMouse_);
        if (eatingMouse_) {
            event.accept();
            return true;
        }
        mouseUnderWay_ = true;
        pressedOn_ = &widget;
        return false;
    case QEvent::MouseButtonRelease: {
        // Read before the reset below, so that the last release shares its press's fate.
        const bool eat = eatingMouse_;
        if (event.buttons() == Qt::NoButton) {
            eatingMouse_ = false;
            mouseUnderWay_ = false;
            pressedOn_ = nullptr;
        }
        if (eat) {
            event.accept();
        }
        return eat;
    }
    default:
        if (eatingMouse_ && event.buttons() != Qt::NoButton) {
            event.accept();
            return true;
        }
        return false;
    }
}

} // namespace tesk::app::arming
