/*
 * Answers whether a press may act yet, in two layers. The free functions put each question to the
 * one PressTimes object that installPressArming makes; while there is none, they read times off
 * the press clock and hold nothing back. PressArming adds deadlines of its own to a single button:
 * armFromNow sets the first, the button's event filter swallows presses made before it, and a
 * timer has the button redrawn once it has passed. Both layers count on pressClockNow, so their
 * times can be compared.
 */
#include "app/widgets/kit/PressArming.hpp"

#include "app/widgets/kit/PressTimes.hpp"
#include "app/widgets/kit/X11Desktop.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tesk::app {

using namespace arming;

namespace {

constexpr const char* unarmedProperty = "tesk-unarmed";
constexpr const char* pressArmingName = "press-arming";
// A desktop's double-click interval beyond this is no hand's: presses would be held for seconds.
constexpr Millis longestDesktopInterval = std::chrono::seconds(2);

std::optional<Millis>& desktopInterval() {
    static std::optional<Millis> interval;
    return interval;
}

PressClock& pressClock() {
    static PressClock clock;
    return clock;
}

} // namespace

std::chrono::milliseconds pressClockNow() {
    if (const PressClock& clock = pressClock()) {
        return clock();
    }
    // Starts at the first call that finds no clock put in, so a reading means something only
    // against another reading.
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

// With Qt at 400 ms and the desktop at 700 the result is 700; a desktop that tells 5000 counts as
// 2000, and one that tells nothing counts as 0 and drops out. Only the desktop's value is capped,
// not Qt's.
std::chrono::milliseconds armingTime() {
    return std::max({Millis(400), Millis(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
                     std::min(desktopInterval().value_or(Millis(0)), longestDesktopInterval)});
}

void setDesktopDoubleClickInterval(std::optional<std::chrono::milliseconds> interval) { desktopInterval() = interval; }

void noteUncovered(const QRect& area, std::optional<std::chrono::milliseconds> at) {
    if (PressTimes* times = PressTimes::instance()) {
        times->uncovered(area, at.value_or(pressClockNow()));
    }
}

void noteKeyboardCame(quintptr window, std::optional<std::chrono::milliseconds> at) {
    if (PressTimes* times = PressTimes::instance()) {
        // A missing time is passed on as missing, not filled in with now as noteUncovered does.
        times->keyboardCame(window, at);
    }
}

std::chrono::milliseconds keyboardCameAt() {
    PressTimes* times = PressTimes::instance();
    return times && times->lastKeyboardCame() ? *times->lastKeyboardCame() : pressClockNow();
}

std::chrono::milliseconds stampMadeAt(quint64 stamp) {
    PressTimes* times = PressTimes::instance();
    return times ? times->madeAt(stamp) : pressClockNow();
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

bool clicksArmed() {
    PressTimes* times = PressTimes::instance();
    return !times || times->clicksArmedNow();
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

void noteKeystrokeActed(const QKeyEvent& key) {
    if (PressTimes* times = PressTimes::instance(); times && isPressingKey(key.key())) {
        times->acted(key);
    }
}

bool pressComesTooEarly(const QKeyEvent& key) {
    PressTimes* times = PressTimes::instance();
    return times && isPressingKey(key.key()) && times->keyTooEarly(key);
}

void watchPressJudging(PressJudgingWatch watch) { judgingWatch() = std::move(watch); }

void installPressArming(QApplication& application) {
    // A second call changes nothing. The filter sits on the application, and Qt runs those before
    // an object's own, so PressTimes has seen a press before a button's PressArming judges it.
    if (!PressTimes::instance()) {
        PressTimes::instance() = new PressTimes(&application);
        application.installEventFilter(PressTimes::instance());
        watchX11Desktop(application);
    }
}

// ---- a button armed for a consent

PressArming::PressArming(QAbstractButton& button) : QObject(&button), button_(button), timer_(new QTimer(this)) {
    // This name is what of() finds the object by: the class has no Q_OBJECT, so its type alone
    // would match any QObject child.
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
        // A button that is no longer down does not click when the release comes.
        button_.setDown(false);
    }
    draw();
}

// Without armsAt_ the event filter passes everything on; a timer still running only calls draw()
// once more.
void PressArming::lift() {
    armsAt_.reset();
    keysArmAt_.reset();
    draw();
}

// Asks for a millisecond earlier than now: with a deadline of 10400 the button still counts as
// unarmed at 10400 and is armed from 10401.
bool PressArming::armed() const { return admits(pressClockNow() - stampResolution); }

bool PressArming::admits(std::chrono::milliseconds made) const { return admitsClick(made) && (!keysArmAt_ || made >= *keysArmAt_); }

bool PressArming::admitsClick(std::chrono::milliseconds made) const { return !armsAt_ || made >= *armsAt_; }

void PressArming::draw() {
    const bool unarmed = !armed();
    if (unarmed) {
        // Looked at again when it should be armed (a clock of a test's own may say otherwise).
        const Millis armsAt = std::max(armsAt_.value_or(Millis(0)), keysArmAt_.value_or(Millis(0)));
        // Set at 10000 for a deadline of 10400, the wait of 401 is cut to an arming time of 400;
        // draw() then finds the button still unarmed at 10400 and waits 1 ms more. The lower bound
        // keeps the wait positive when the deadline has just been reached.
        timer_->start(static_cast<int>(
            std::clamp<Millis::rep>((armsAt + stampResolution - pressClockNow()).count(), 1, armingTime().count())));
    }
    if (unarmed != drawnUnarmed_) {
        drawnUnarmed_ = unarmed;
        button_.setProperty(unarmedProperty, unarmed);
        button_.update();
    }
}

bool PressArming::eventFilter(QObject* watched, QEvent* event) {
    // armsAt_ stays set after its time has passed, until lift(), so a later activation of the
    // window still holds keys back.
    if (watched != &button_ || !armsAt_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        // The keyboard comes back to its window: a key may have been meant for the window before.
        // Its window's activation was dated first (the window before its buttons).
        keysArmAt_ = keyboardCameAt() + armingTime();
        draw();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto& click = static_cast<QMouseEvent&>(*event);
        const Millis made = pressMadeAt(click);
        const bool held = !admitsClick(made);
        // The watch is told when the review came, worked back from the deadline: 10400 less 400
        // gives 10000.
        tellJudged(click, 0, made, *armsAt_ - armingTime(), held);
        if (held) {
            // Returning true keeps the press from the button; accepting it also stops Qt from
            // offering it to the parent widget.
            event->accept();
            return true;
        }
        return false;
    }
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isPressingKey(key->key())) {
            return false;
        }
        // Judged by the first press of a held key: Return down since 9900 is still refused when it
        // repeats at 10500 against a deadline of 10400.
        const Millis made = keystrokeBegan(*key);
        const bool held = !admits(made);
        // Keys wait for the later of the two deadlines, so that is the one reported.
        tellJudged(*key, key->key(), made, std::max(*armsAt_, keysArmAt_.value_or(*armsAt_)) - armingTime(), held);
        if (held) {
            event->accept();
            return true;
        }
        return false;
    }
    default: return false;
    }
}

} // namespace tesk::app
