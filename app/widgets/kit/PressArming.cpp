#include "app/widgets/kit/PressArming.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>

namespace tesk::app {

namespace {

using Millis = std::chrono::milliseconds;

constexpr const char* unarmedProperty = "tesk-unarmed";
constexpr const char* pressArmingName = "press-arming";
// The window system's time going back by more than this is a clock started anew (X's 32-bit
// milliseconds wrap after 49 days), not an old event.
constexpr Millis clockStartedAnew = std::chrono::hours(1);

PressClock& pressClock() {
    static PressClock clock;
    return clock;
}

bool isPressingKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space; }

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

// Every keystroke and mouse press from when it was made, and the screens' arrivals.
//
// A key is followed from its first press. A press is a repeat, not a keystroke of its own, when Qt
// says so, or when it comes at the very instant of the key's release before it (X's pairs of a
// release and a press for a held key: the window system's time of both is the same). The same
// press seen again (passed on to a parent, or after its shortcut override) is left as it was. A
// press whose release went to another program (the card's PIN dialog) is followed by a keystroke
// of its own.
class PressTimes final : public QObject {
public:
    explicit PressTimes(QObject* parent) : QObject(parent) {}

    static QPointer<PressTimes>& instance() {
        static QPointer<PressTimes> times;
        return times;
    }

    // The window system's clock runs as the press clock does; an event is taken some time after it
    // was made. The least difference seen between the two is the one of an event taken at once.
    Millis madeAt(const QInputEvent& event) {
        const Millis now = pressClockNow();
        const quint64 stamp = event.timestamp();
        if (stamp == 0) {
            return now;
        }
        const Millis made(static_cast<Millis::rep>(stamp));
        if (lastStamp_ && made + clockStartedAnew < *lastStamp_) {
            offset_.reset();
        }
        lastStamp_ = made;
        if (!offset_ || now - made < *offset_) {
            offset_ = now - made;
        }
        return made + *offset_;
    }
    Millis windowSystemNow() const { return pressClockNow() - offset_.value_or(Millis(0)); }
    void forgetClock() {
        offset_.reset();
        lastStamp_.reset();
    }

    Millis began(const QKeyEvent& event) {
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
        }
        key.released = false;
        key.pressStamp = stamp;
        key.lastEvent = &event;
        key.lastType = event.type();
        return key.began;
    }

    bool keyTooEarly(const QKeyEvent& event) {
        const Millis began = this->began(event);
        return tooEarly(began, keys_[event.key()].order);
    }

    void arrived() {
        arrivedOrder_ = ++order_;
        arrivedAt_ = pressClockNow();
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
    void armEvery(bool on) { armEvery_ = on; }
    bool armedNow() const { return !armEvery_ || !arrivedAt_ || pressClockNow() >= *arrivedAt_ + armingTime(); }
    bool armsEvery() const { return armEvery_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::WindowActivate) {
            if (isArrivingWindow(*watched)) {
                arrived();
            }
            return false;
        }
        if (isMouseButtonEvent(type) && watched->isWidgetType()) {
            return mouse(static_cast<QWidget&>(*watched), static_cast<QMouseEvent&>(*event));
        }
        if (type == QEvent::Wheel) {
            (void)madeAt(static_cast<QInputEvent&>(*event));
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isPressingKey(key->key())) {
            (void)madeAt(*key);
            return false;
        }
        if (type == QEvent::KeyRelease) {
            (void)began(*key);
            return false;
        }
        if (!keyTooEarly(*key)) {
            return false;
        }
        // Taken as the override too: no shortcut of the key acts either. A field types no Space
        // or Return meant for the screen before.
        event->accept();
        return true;
    }

private:
    bool tooEarly(Millis made, quint64 order) const {
        // Taken before the screen came, or made within its arming time.
        return order < arrivedOrder_ || (armEvery_ && arrivedAt_ && made < *arrivedAt_ + armingTime());
    }

    bool mouse(QWidget& widget, QMouseEvent& event) {
        const Millis made = madeAt(event);
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // Only this button down: a press whose release went elsewhere has ended.
            if (eatingMouse_ && event.buttons() == event.button()) {
                eatingMouse_ = false;
            }
            if (!eatingMouse_ && tooEarly(made, ++order_)) {
                eatingMouse_ = true;
            }
            if (eatingMouse_) {
                event.accept();
                return true;
            }
            mouseUnderWay_ = true;
            pressedOn_ = &widget;
            return false;
        case QEvent::MouseButtonRelease: {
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

    struct Key {
        bool released = true;
        quint64 pressStamp = 0;
        quint64 releaseStamp = 0;
        // Only compared with: the press last seen.
        const QKeyEvent* lastEvent = nullptr;
        QEvent::Type lastType = QEvent::None;
        Millis began = Millis::min();
        // Where its first press stands among the keystrokes and the screens' arrivals.
        quint64 order = 0;
    };
    std::map<int, Key> keys_;
    // Counted as well as timed: a screen that arrives within the millisecond of a keystroke still
    // comes before or after it.
    quint64 order_ = 0;
    quint64 arrivedOrder_ = 0;
    std::optional<Millis> arrivedAt_;
    std::optional<Millis> offset_;
    std::optional<Millis> lastStamp_;
    bool armEvery_ = true;
    bool mouseUnderWay_ = false;
    bool eatingMouse_ = false;
    QPointer<QWidget> pressedOn_;
};

} // namespace

std::chrono::milliseconds pressClockNow() {
    if (const PressClock& clock = pressClock()) {
        return clock();
    }
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return Millis(started.elapsed());
}

void setPressClock(PressClock clock) {
    pressClock() = std::move(clock);
    // What was learnt of the window system's clock was read on the other one.
    if (PressTimes* times = PressTimes::instance()) {
        times->forgetClock();
    }
}

std::chrono::milliseconds armingTime() {
    return std::max(Millis(400), Millis(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
}

std::chrono::milliseconds pressMadeAt(const QInputEvent& event) {
    PressTimes* times = PressTimes::instance();
    return times ? times->madeAt(event) : pressClockNow();
}

std::chrono::milliseconds windowSystemTimeNow() {
    PressTimes* times = PressTimes::instance();
    return times ? times->windowSystemNow() : pressClockNow();
}

void noteScreenArrived() {
    if (PressTimes* times = PressTimes::instance()) {
        times->arrived();
    }
}

bool screenArmed() {
    PressTimes* times = PressTimes::instance();
    return !times || times->armedNow();
}

void armEveryArrival(bool on) {
    if (PressTimes* times = PressTimes::instance()) {
        times->armEvery(on);
    }
}

std::chrono::milliseconds keystrokeBegan(const QKeyEvent& key) {
    PressTimes* times = PressTimes::instance();
    return times ? times->began(key) : pressClockNow();
}

bool pressComesTooEarly(const QKeyEvent& key) {
    PressTimes* times = PressTimes::instance();
    return times && isPressingKey(key.key()) && times->keyTooEarly(key);
}

void installPressArming(QApplication& application) {
    if (!PressTimes::instance()) {
        PressTimes::instance() = new PressTimes(&application);
        application.installEventFilter(PressTimes::instance());
    }
}

// ---- a button armed for a consent

PressArming::PressArming(QAbstractButton& button) : QObject(&button), button_(button), timer_(new QTimer(this)) {
    setObjectName(pressArmingName);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { draw(); });
    button.installEventFilter(this);
}

PressArming* PressArming::of(const QWidget& button) {
    return button.findChild<PressArming*>(pressArmingName, Qt::FindDirectChildrenOnly);
}

bool PressArming::drawnUnarmed(const QWidget& button) { return button.property(unarmedProperty).toBool(); }

void PressArming::armFromNow() {
    // A new review is a screen of its own: a press under way or a key held began before it.
    noteScreenArrived();
    armsAt_ = pressClockNow() + armingTime();
    if (button_.isDown()) {
        button_.setDown(false);
    }
    draw();
}

void PressArming::lift() {
    armsAt_.reset();
    draw();
}

bool PressArming::armed() const { return admits(pressClockNow()); }

bool PressArming::admits(std::chrono::milliseconds made) const { return !armsAt_ || made >= *armsAt_; }

void PressArming::draw() {
    const bool unarmed = !armed();
    if (unarmed) {
        // Looked at again when it should be armed (a clock of a test's own may say otherwise).
        timer_->start(static_cast<int>(std::clamp<Millis::rep>((*armsAt_ - pressClockNow()).count(), 1, armingTime().count())));
    }
    if (unarmed != drawnUnarmed_) {
        drawnUnarmed_ = unarmed;
        button_.setProperty(unarmedProperty, unarmed);
        button_.update();
    }
}

bool PressArming::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &button_ || !armsAt_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        // Its window comes back over another one: the review is on screen again only from now.
        armsAt_ = std::max(*armsAt_, pressClockNow() + armingTime());
        draw();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!admits(pressMadeAt(static_cast<QMouseEvent&>(*event)))) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isPressingKey(key->key()) && !admits(keystrokeBegan(*key))) {
            event->accept();
            return true;
        }
        return false;
    }
    default: return false;
    }
}

} // namespace tesk::app

