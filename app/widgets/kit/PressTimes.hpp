#pragma once

// The press arming's account of the whole program (installPressArming makes it): every keystroke
// and mouse press from when it was made, the screens' arrivals and the parts of the windows that
// came into sight. Used by PressArming.cpp only. Its work lies in one file for each thing it
// decides:
// - PressTimes.cpp: which part an event goes to;
// - PressTimesClock.cpp: when a press was made, from the window system's time of it;
// - PressTimesKeys.cpp: what a key decides (Return, Enter, Space, a mnemonic, Escape, a shortcut);
// - PressTimesClicks.cpp: what a click decides;
// - PressTimesArrivals.cpp: what a screen's arrival decides, and whether a press now is armed.

#include "app/widgets/kit/PressArming.hpp"

#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

class QInputEvent;
class QKeyEvent;
class QMouseEvent;

namespace tesk::app::arming {

using Millis = std::chrono::milliseconds;

// The window system stamps a press in whole milliseconds, and the press clock counts its own from
// another instant: a stamp read on the press clock may fall up to this much before the press was
// made. A screen tells it is armed only once a press made then surely reads past its arming time.
inline constexpr Millis stampResolution{1};

bool isPressingKey(int key);

PressJudgingWatch& judgingWatch();
void tellJudged(const QInputEvent& event, int key, Millis made, std::optional<Millis> arrived, bool held);
void tellArrived(const char* what, Millis at);

// A screen arrives for keys and clicks alike when it comes to the person: a window's screen turns,
// a window or dialog the program shows (as it shows, and again as it is made active soon after), a
// dialog closes on a click (the second click of a double-click would reach what it uncovers). A
// window that had the keyboard closing arrives for the keys (a key made for it reaches what it
// covered, before the keyboard is given back to that). The keyboard coming to a window of the program, whoever brought it (the person's click or Alt+Tab,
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

    static QPointer<PressTimes>& instance();

    // ---- the clock (PressTimesClock.cpp)

    // The window system's clock runs nearly as the press clock does; an event is taken some time
    // after it was made. The least difference seen lately between the two is the one of an event
    // taken at once.
    Millis madeAt(const QInputEvent& event);
    // The same for an event's stamp alone (0 for none).
    Millis madeAt(quint64 stamp);
    Millis windowSystemNow() const;
    void forgetClock();

    // ---- keys (PressTimesKeys.cpp)

    Millis began(const QKeyEvent& event);

    // Whether Return, Enter or Space comes too early for the screen it reaches.
    bool keyTooEarly(const QKeyEvent& event);

    // The keystroke of this press clicked a button: whatever its press reaches from now, it
    // presses nothing more, on this screen or the one it brought.
    void acted(const QKeyEvent& event);

    // ---- arrivals (PressTimesArrivals.cpp)

    // A screen arrives for keys and clicks: now, or at `at` where the window system dated it
    // (never sooner than one that arrived before it).
    void arrived(std::optional<Millis> at = std::nullopt);
    // A screen arrives for keys only.
    void arrivedForKeys(const char* what = "keys", std::optional<Millis> at = std::nullopt);
    // The keyboard came to the window `window` at `at`, as the window system dated it (none: it
    // told no time).
    void keyboardCame(quintptr window, std::optional<Millis> at) { keyboardCame_ = {window, at}; }
    // When the keyboard last came to a window of the program, as dated for the arming.
    std::optional<Millis> lastKeyboardCame() const { return lastKeyboardCame_; }
    // Part of the program's windows came into sight at `at`, on the screen.
    void uncovered(const QRect& area, Millis at);
    void armEvery(bool on) { armEvery_ = on; }
    bool armedNow() const;
    bool clicksArmedNow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- arrivals (PressTimesArrivals.cpp)

    bool armedSince(const std::optional<Millis>& arrivedAt) const;
    void window(QWidget& window, QEvent::Type type);
    void activated(QWidget& window);
    // A window's first paint since it showed: the person sees it from now.
    void painted(QWidget& window);

    // ---- keys (PressTimesKeys.cpp)

    bool keysArming(Millis made) const;
    // The arrival a key is judged against, for a watch.
    std::optional<Millis> keysArrived() const;
    // A shortcut's event: whether it is held back.
    bool shortcut(QObject* watched, QEvent* event);
    // A key's press, release or shortcut override: whether it is held back.
    bool keyEvent(QObject* watched, QEvent* event);

    // A key other than Return, Enter or Space, or a Space typed into a field: a mnemonic (but a
    // menu bar's letter), Escape or a message box's letter made within the arming time after the
    // keyboard came answers nothing, nor does one held since before, nor any other key held since
    // before it outside a field; one typed into a field held since before it types nothing there
    // within the arming time. Any other key typed into a field, a Space as the screen's first key
    // too, types; but a Space begun within the arming time after a Return or Space that clicked
    // the button bringing the screen, the second of a double press. A mnemonic is timed from its
    // letter: the Alt may have been held while the person looked for it.
    bool otherKeyTooEarly(const QObject& watched, const QKeyEvent& key, bool field);

    // ---- clicks (PressTimesClicks.cpp)

    // The arrival a click made at `global` is judged against, for a watch: the screen's, or the
    // uncovering where it lands after it.
    std::optional<Millis> clicksArrived(QPointF global) const;

    // Whether a click made at `made` at `global` lands where a part of a window came into sight
    // within the arming time before.
    bool landsUncovered(QPointF global, Millis made) const;

    bool mouse(QWidget& widget, QMouseEvent& event);

    // ---- the clock (PressTimesClock.cpp)

    void noteDelay(Millis now, Millis delay);
    std::optional<Millis> offset() const;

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
    // The window the window system last told the keyboard came to, and when (none: untold), till
    // the activation Qt tells after it.
    struct KeyboardCame {
        quintptr window;
        std::optional<Millis> at;
    };
    std::optional<KeyboardCame> keyboardCame_;
    std::optional<Millis> lastKeyboardCame_;
    // The parts of the program's windows that came into sight lately, on the screen.
    struct Uncovered {
        QRect area;
        Millis at;
    };
    std::vector<Uncovered> uncovered_;
    // The keystroke that last clicked a button (noteKeystrokeActed): when it began, and where.
    struct Acted {
        Millis began;
        quint64 order;
    };
    std::optional<Acted> lastActed_;
    std::deque<Delay> delays_;
    std::optional<Millis> lastStamp_;
    // The latest an event the window system stamped was made, on the press clock: every event
    // still to come was made after it.
    std::optional<Millis> latestStamped_;
    std::optional<Millis> lastMousePress_;
    bool armEvery_ = true;
    bool mouseUnderWay_ = false;
    bool eatingMouse_ = false;
    QPointer<QWidget> pressedOn_;
};

} // namespace tesk::app::arming
