/*
 * Sorts the application's events to the parts of PressTimes that judge them, and holds helpers
 * shared with the button arming. Paints, wheel turns and windows showing, hiding or becoming
 * active are only learnt from and pass on. For mouse events, shortcuts and keys the handler's
 * answer is returned as the filter's, and true keeps the event from its target.
 */
#include "app/widgets/kit/PressTimes.hpp"

#include <QInputEvent>
#include <QMouseEvent>

namespace tesk::app::arming {

namespace {

bool isMouseButtonEvent(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseMove;
}

// A window a person turns to: not a drop-down's list, a menu or a tool tip over one.
bool isArrivingWindow(const QObject& watched) {
    if (!watched.isWidgetType() || !static_cast<const QWidget&>(watched).isWindow()) {
        return false;
    }
    const Qt::WindowType type = static_cast<const QWidget&>(watched).windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

} // namespace

PressJudgingWatch& judgingWatch() {
    static PressJudgingWatch watch;
    return watch;
}

void tellJudged(const QInputEvent& event, int key, Millis made, std::optional<Millis> arrived, bool held) {
    // Calling an empty std::function throws, and a watch may set just one of its two callbacks.
    if (const PressJudgingWatch& watch = judgingWatch(); watch.judged) {
        watch.judged({key, event.timestamp(), made, arrived, armingTime(), held});
    }
}

void tellArrived(const char* what, Millis at) {
    if (const PressJudgingWatch& watch = judgingWatch(); watch.arrived) {
        watch.arrived(what, at);
    }
}

bool isPressingKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space; }

// Handed out by reference so that installPressArming can fill it. It turns null when the
// application deletes the object, its child.
QPointer<PressTimes>& PressTimes::instance() {
    static QPointer<PressTimes> times;
    return times;
}

bool PressTimes::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Paint) {
        // Any of its widgets: a window covered by opaque children is not painted itself.
        if (watched->isWidgetType()) {
            painted(*static_cast<QWidget&>(*watched).window());
        }
        return false;
    }
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowActivate) {
        // Not the window system's showing again or hiding of a window it minimizes.
        if (isArrivingWindow(*watched) && !((type == QEvent::Show || type == QEvent::Hide) && event->spontaneous())) {
            window(static_cast<QWidget&>(*watched), type);
        }
        return false;
    }
    // Qt gives a click to the QWindow before the widget; passing over what is no widget avoids
    // judging it twice.
    if (isMouseButtonEvent(type) && watched->isWidgetType()) {
        return mouse(static_cast<QWidget&>(*watched), static_cast<QMouseEvent&>(*event));
    }
    if (type == QEvent::Shortcut) {
        return shortcut(watched, event);
    }
    // A wheel turn is not held back, but its stamp helps to relate the window system's clock to
    // the press clock.
    if (type == QEvent::Wheel) {
        (void)madeAt(static_cast<QInputEvent&>(*event));
        return false;
    }
    // A ShortcutOverride comes before its KeyPress, so a keystroke may be seen here first.
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
        return false;
    }
    return keyEvent(watched, event);
}

} // namespace tesk::app::arming
