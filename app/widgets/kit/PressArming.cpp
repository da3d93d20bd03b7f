#include "app/widgets/kit/PressArming.hpp"

#include "app/widgets/kit/X11Desktop.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcutEvent>
#include <QStyleHints>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace tesk::app {

namespace {

using Millis = std::chrono::milliseconds;

constexpr const char* unarmedProperty = "tesk-unarmed";
constexpr const char* pressArmingName = "press-arming";
// The window system's time going back by more than this is a clock started anew (X's 32-bit
// milliseconds wrap after 49 days), not an old event.
constexpr Millis clockStartedAnew = std::chrono::hours(1);
// The least delay is the least over the last few minutes, kept in buckets: a window system's clock
// that runs slower or faster than the press clock (a remote display) drifts from an older one.
constexpr Millis delayBucket = std::chrono::seconds(30);
constexpr std::size_t delayBuckets = 4;
// How fast two clocks may drift apart, in parts per million: more than a remote display's. What a
// pause allows for never grows past a small bound, well under the arming time: were it to, a press
// made early and taken late after a long pause would read as made late. A clock that drifted
// further reads presses early for a few minutes after (they are held), never late.
constexpr Millis::rep driftAllowancePpm = 250;
constexpr Millis driftAllowanceBound = Millis(50);
// A window shown by the program and not yet made active, with when it showed: its first activation
// soon after is the program's.
constexpr const char* shownProperty = "tesk-shown-unactivated";
// The window system stamps a press in whole milliseconds, and the press clock counts its own from
// another instant: a stamp read on the press clock may fall up to this much before the press was
// made. A screen tells it is armed only once a press made then surely reads past its arming time.
constexpr Millis stampResolution{1};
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

PressJudgingWatch& judgingWatch() {
    static PressJudgingWatch watch;
    return watch;
}

void tellJudged(const QInputEvent& event, int key, Millis made, std::optional<Millis> arrived, bool held) {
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

bool isMouseButtonEvent(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseButtonRelease ||
           type == QEvent::MouseMove;
}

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

// A window a person turns to: not a drop-down's list, a menu or a tool tip over one.
bool isArrivingWindow(const QObject& watched) {
    if (!watched.isWidgetType() || !static_cast<const QWidget&>(watched).isWindow()) {
        return false;
    }
    const Qt::WindowType type = static_cast<const QWidget&>(watched).windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

// Every keystroke and mouse press from when it was made, the screens' arrivals and the parts of
// the windows that came into sight.
//
// A screen arrives for keys and clicks alike when it comes to the person: a window's screen turns,
// a window or dialog the program shows (as it shows, and again as it is made active soon after), a
// dialog closes on a click (the second click of a double-click would reach what it uncovers). The
// keyboard coming to a window of the program, whoever brought it (the person's click or Alt+Tab,
// the window manager as another window went, the pointer's arrival where the keyboard follows it),
// arrives for the keys alone: a key may have been meant for the window before, but a click lands
// where the person looked. A click is held where the window system told that part of the window
// came into sight within the arming time (another window over it went).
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

    // The window system's clock runs nearly as the press clock does; an event is taken some time
    // after it was made. The least difference seen lately between the two is the one of an event
    // taken at once.
    Millis madeAt(const QInputEvent& event) {
        const Millis now = pressClockNow();
        const quint64 stamp = event.timestamp();
        if (stamp == 0) {
            return now;
        }
        const Millis made(static_cast<Millis::rep>(stamp));
        if (lastStamp_ && made + clockStartedAnew < *lastStamp_) {
            delays_.clear();
        }
        lastStamp_ = made;
        noteDelay(now, now - made);
        return made + *offset();
    }
    Millis windowSystemNow() const { return pressClockNow() - offset().value_or(Millis(0)); }
    void forgetClock() {
        delays_.clear();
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
            key.acted = false;
        }
        key.released = false;
        key.pressStamp = stamp;
        key.lastEvent = &event;
        key.lastType = event.type();
        return key.began;
    }

    // Whether Return, Enter or Space comes too early for the screen it reaches (typed into a
    // field, when `typing`).
    bool keyTooEarly(const QKeyEvent& event, bool typing = false) {
        const Millis began = this->began(event);
        const Key& key = keys_[event.key()];
        const bool early =
            key.acted || key.order < arrivedOrder_ || (keysArming(began) && !(typing && event.key() == Qt::Key_Space && spaceTypes_));
        tellJudged(event, event.key(), began, keysArrived(), early);
        return early;
    }

    // The keystroke of this press clicked a button: whatever its press reaches from now, it
    // presses nothing more, on this screen or the one it brought.
    void acted(const QKeyEvent& event) {
        (void)began(event);
        keys_[event.key()].acted = true;
    }

    // A screen arrives now for keys and clicks.
    void arrived() {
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
    // A screen arrives now for keys only.
    void arrivedForKeys(const char* what = "keys") {
        arrivedOrder_ = ++order_;
        keysArrivedAt_ = pressClockNow();
        spaceTypes_ = false;
        tellArrived(what, *keysArrivedAt_);
    }
    // Part of the program's windows came into sight now, on the screen.
    void uncovered(const QRect& area) {
        const Millis now = pressClockNow();
        std::erase_if(uncovered_, [&](const Uncovered& u) { return now >= u.at + armingTime(); });
        uncovered_.push_back({area, now});
        tellArrived("uncovered", now);
    }
    void armEvery(bool on) { armEvery_ = on; }
    bool armedNow() const { return clicksArmedNow() && armedSince(keysArrivedAt_); }
    bool clicksArmedNow() const {
        return armedSince(clicksArrivedAt_) &&
               std::all_of(uncovered_.begin(), uncovered_.end(), [&](const Uncovered& u) { return armedSince(u.at); });
    }
    bool armsEvery() const { return armEvery_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowActivate) {
            // Not the window system's showing again or hiding of a window it minimizes.
            if (isArrivingWindow(*watched) && !((type == QEvent::Show || type == QEvent::Hide) && event->spontaneous())) {
                window(static_cast<QWidget&>(*watched), type);
            }
            return false;
        }
        if (isMouseButtonEvent(type) && watched->isWidgetType()) {
            return mouse(static_cast<QWidget&>(*watched), static_cast<QMouseEvent&>(*event));
        }
        if (type == QEvent::Shortcut) {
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
        if (type == QEvent::Wheel) {
            (void)madeAt(static_cast<QInputEvent&>(*event));
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
            return false;
        }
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
        if (isPressingKey(key->key()) ? !keyTooEarly(*key, field) : !otherKeyTooEarly(*watched, *key, field)) {
            return false;
        }
        // Taken as the override too: no shortcut of the key acts either. A field types no Space
        // or Return meant for the screen before.
        event->accept();
        return true;
    }

private:
    bool armedSince(const std::optional<Millis>& arrivedAt) const {
        return !armEvery_ || !arrivedAt || pressClockNow() >= *arrivedAt + armingTime() + stampResolution;
    }
    bool keysArming(Millis made) const { return armEvery_ && keysArrivedAt_ && made < *keysArrivedAt_ + armingTime(); }
    // The arrival a key is judged against, for a watch.
    std::optional<Millis> keysArrived() const { return armEvery_ ? keysArrivedAt_ : std::nullopt; }
    // The arrival a click made at `global` is judged against, for a watch: the screen's, or the
    // uncovering where it lands after it.
    std::optional<Millis> clicksArrived(QPointF global) const {
        if (!armEvery_) {
            return std::nullopt;
        }
        std::optional<Millis> arrived = clicksArrivedAt_;
        const QPoint at = global.toPoint();
        for (const Uncovered& u : uncovered_) {
            if (u.area.contains(at)) {
                arrived = std::max(arrived.value_or(u.at), u.at);
            }
        }
        return arrived;
    }

    // A key other than Return, Enter or Space: a mnemonic (but a menu bar's letter), Escape or a
    // message box's letter made within the arming time after the keyboard came answers nothing,
    // nor does one held since before, nor any other key held since before it outside a field; one
    // typed into a field held since before it types nothing there within the arming time. A key
    // typed into a field since the screen arrived lets a Space after it type too. A mnemonic is
    // timed from its letter: the Alt may have been held while the person looked for it.
    bool otherKeyTooEarly(const QObject& watched, const QKeyEvent& key, bool field) {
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
        if (heldSinceBefore) {
            return keysArming(pressClockNow());
        }
        if (key.type() == QEvent::KeyPress) {
            spaceTypes_ = true;
        }
        return false;
    }

    void window(QWidget& window, QEvent::Type type) {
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

    void activated(QWidget& window) {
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

    // Whether a click made at `made` at `global` lands where a part of a window came into sight
    // within the arming time before.
    bool landsUncovered(QPointF global, Millis made) const {
        const QPoint at = global.toPoint();
        return std::any_of(uncovered_.begin(), uncovered_.end(),
                           [&](const Uncovered& u) { return u.area.contains(at) && made < u.at + armingTime(); });
    }

    bool mouse(QWidget& widget, QMouseEvent& event) {
        const Millis made = madeAt(event);
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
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

    void noteDelay(Millis now, Millis delay) {
        std::optional<Delay> newestGone;
        while (!delays_.empty() && delays_.front().since + delayBucket * delayBuckets <= now) {
            newestGone = delays_.front();
            delays_.pop_front();
        }
        if (delays_.empty() || now >= delays_.back().since + delayBucket) {
            Delay fresh{now, delay, delay, now};
            if (delays_.empty() && newestGone) {
                // After a pause longer than the buckets (the person away), this event alone would set
                // the delay, and one taken late (the program busy as a screen came) would make the
                // presses after it read late. The last delay seen still bounds it, allowing for what
                // a clock may drift since it was seen: from the delay seen, not from one carried
                // over an earlier pause, so that pauses one after the other add up to no more.
                const Millis age = now - newestGone->seenAt;
                const Millis drift = std::min(driftAllowanceBound, Millis((age.count() * driftAllowancePpm + 999'999) / 1'000'000));
                if (newestGone->seen + drift < delay) {
                    fresh = {now, newestGone->seen + drift, newestGone->seen, newestGone->seenAt};
                }
            }
            delays_.push_back(fresh);
        } else if (delay < delays_.back().least) {
            delays_.back() = {delays_.back().since, delay, delay, now};
        }
    }
    std::optional<Millis> offset() const {
        if (delays_.empty()) {
            return std::nullopt;
        }
        return std::min_element(delays_.begin(), delays_.end(), [](const Delay& a, const Delay& b) { return a.least < b.least; })->least;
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
        // It clicked a button: what is left of it (a press seen again, a repeat, its release)
        // acts on nothing, whether or not the click brought a screen.
        bool acted = false;
    };
    // The least difference between the press clock and the window system's time in a stretch of
    // the press clock from `since`.
    struct Delay {
        Millis since;
        Millis least;
        // The delay seen that `least` rests on (itself, or the one carried over a pause), and when.
        Millis seen;
        Millis seenAt;
    };
    std::map<int, Key> keys_;
    // Counted as well as timed: a screen that arrives within the millisecond of a keystroke still
    // comes before or after it.
    quint64 order_ = 0;
    quint64 arrivedOrder_ = 0;
    std::optional<Millis> keysArrivedAt_;
    std::optional<Millis> clicksArrivedAt_;
    // The parts of the program's windows that came into sight lately, on the screen.
    struct Uncovered {
        QRect area;
        Millis at;
    };
    std::vector<Uncovered> uncovered_;
    // A key typed into a field since the screen arrived: a Space after it is typing, not the tail
    // of a press meant for the screen before.
    bool spaceTypes_ = false;
    std::deque<Delay> delays_;
    std::optional<Millis> lastStamp_;
    std::optional<Millis> lastMousePress_;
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
    return std::max({Millis(400), Millis(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
                     std::min(desktopInterval().value_or(Millis(0)), longestDesktopInterval)});
}

void setDesktopDoubleClickInterval(std::optional<std::chrono::milliseconds> interval) { desktopInterval() = interval; }

void noteUncovered(const QRect& area) {
    if (PressTimes* times = PressTimes::instance()) {
        times->uncovered(area);
    }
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
    if (!PressTimes::instance()) {
        PressTimes::instance() = new PressTimes(&application);
        application.installEventFilter(PressTimes::instance());
        watchX11Desktop(application);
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
    keysArmAt_.reset();
    draw();
}

bool PressArming::armed() const { return admits(pressClockNow() - stampResolution); }

bool PressArming::admits(std::chrono::milliseconds made) const { return admitsClick(made) && (!keysArmAt_ || made >= *keysArmAt_); }

bool PressArming::admitsClick(std::chrono::milliseconds made) const { return !armsAt_ || made >= *armsAt_; }

void PressArming::draw() {
    const bool unarmed = !armed();
    if (unarmed) {
        // Looked at again when it should be armed (a clock of a test's own may say otherwise).
        const Millis armsAt = std::max(armsAt_.value_or(Millis(0)), keysArmAt_.value_or(Millis(0)));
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
    if (watched != &button_ || !armsAt_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::WindowActivate:
        // The keyboard comes back to its window: a key may have been meant for the window before.
        keysArmAt_ = pressClockNow() + armingTime();
        draw();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto& click = static_cast<QMouseEvent&>(*event);
        const Millis made = pressMadeAt(click);
        const bool held = !admitsClick(made);
        tellJudged(click, 0, made, *armsAt_ - armingTime(), held);
        if (held) {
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
        const Millis made = keystrokeBegan(*key);
        const bool held = !admits(made);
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

