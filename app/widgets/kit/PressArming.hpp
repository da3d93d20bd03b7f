#pragma once

// A press acts only on the screen it was made for. Each screen that arrives (a window or dialog
// the program shows, a window turning its screen to another step, the window a dialog uncovers as
// it closes on a click) takes no Return, Enter, Space or click for an arming time, the desktop's
// double-click interval and at least 400 ms: a second press meant for the screen before, a key held
// through, a double-click's second press or a mouse press begun before it presses nothing there.
// A click is judged by what the person could see where it lands: where the window system tells
// that another program's window, there long enough to be aimed at, uncovered part of the program's
// window (under X, from its account of every window), a click there within the arming time after
// presses nothing; who made the window active plays no part. A key that acts (Return, Enter, Space, Escape, a mnemonic, a shortcut, a message box's
// letter) is held for the arming time after the keyboard came to the window, whoever brought it: it
// may have been meant for the window before. A press is timed when it was made (the window
// system's time of the key or click), not when the program took it from its queue. Other keys (Tab,
// the arrows, letters into a field, the letter of a menu bar's menu) are not held back, and a Space
// typed into a field types as a letter does, also as the screen's first key: only on a button
// does it press. A button for a consent is armed the same way for each review it confirms and
// drawn unarmed meanwhile.

#include <QObject>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

class QAbstractButton;
class QApplication;
class QInputEvent;
class QRect;
class QKeyEvent;
class QTimer;
class QWidget;

namespace tesk::app {

// The clock presses are timed on: milliseconds of a steady clock. A test puts in its own (an empty
// one puts the steady clock back).
using PressClock = std::function<std::chrono::milliseconds()>;
std::chrono::milliseconds pressClockNow();
void setPressClock(PressClock clock);

// How long a screen that arrives takes no press: the desktop's double-click interval, at least
// 400 ms: the longer of the one the desktop tells outside Qt and Qt's (its platform theme's).
std::chrono::milliseconds armingTime();
// The double-click interval the desktop tells outside Qt (under X, its XSETTINGS'
// Net/DoubleClickTime), none while it tells none.
void setDesktopDoubleClickInterval(std::optional<std::chrono::milliseconds> interval);

// Part of the program's windows (`area`, on the screen) came into sight at `at` (on the press
// clock; now where not given) as another program's window that had stood over it long enough to be
// aimed at went: a click there within the arming time after was aimed at that window. Under X,
// installPressArming reads it from the X server's account of the windows (X11Desktop.hpp), dated
// by the X server.
void noteUncovered(const QRect& area, std::optional<std::chrono::milliseconds> at = std::nullopt);
// The keyboard came to the program's window `window` (the window system's id of it) at `at`, on
// the press clock, as the window system dated it: the window's activation, which Qt tells after,
// is dated by it, however late the program takes it (its main thread busy or stopped as the
// keyboard came). None where the window system told no time: the activation is dated as it is
// taken. Under X, read from the X server's record of the focus change (X11Desktop.hpp).
void noteKeyboardCame(quintptr window, std::optional<std::chrono::milliseconds> at);
// When the keyboard last came to a window of the program, on the press clock (as it was dated for
// the press arming; now where it never came).
std::chrono::milliseconds keyboardCameAt();
// When an event the window system stamped `stamp`, taken now, was made, on the press clock, read
// as a press's time is (and learnt from as a press's is): for the window system's events other
// than presses that tell when the X server made them.
std::chrono::milliseconds stampMadeAt(quint64 stamp);

// When the press was made, on the press clock: the window system's time of the event, read on the
// press clock through the least delay seen in the last minutes between an event's time and its
// taking (a press with no time of the window system, one a program made, is timed when it is
// taken).
std::chrono::milliseconds pressMadeAt(const QInputEvent& event);
// The window system's time now, as far as the events taken so far tell (the press clock's reading
// while no event told it). For a driver that makes presses as the window system would.
std::chrono::milliseconds windowSystemTimeNow();

// A screen arrives now: a mouse press under way ends unpressed (its moves and its release press
// nothing), a key held since before presses nothing on it, and no press made within the arming
// time from now acts.
void noteScreenArrived();
// Whether a press made now acts on the screen: the last one arrived an arming time ago (or every
// arrival is not armed), and a millisecond more, as far as the window system's stamps are exact.
bool screenArmed();
// Whether a click made now acts anywhere: the last screen that arrived arrived an arming time ago,
// and no part of a window came into sight since.
bool clicksArmed();
// Whether every arrival holds presses back for the arming time (the program's way). Tests of other
// behaviour press at once and turn it off; keys held since before an arrival still press nothing.
void armEveryArrival(bool on);

// When the keystroke of this press (or of its shortcut override) began on the press clock: its
// first press, also where the key was held through screens since.
std::chrono::milliseconds keystrokeBegan(const QKeyEvent& key);
// Whether this Return, Enter or Space comes too early for the screen it reaches: its keystroke
// began before the last screen arrived or the keyboard came to the window, or within the arming
// time after, or it has already clicked a button (noteKeystrokeActed).
bool pressComesTooEarly(const QKeyEvent& key);
// This press of Return, Enter or Space clicked a button: its keystroke presses nothing more, not
// with the same press passed on or seen again, a repeat the window system does not mark as one,
// nor its release, whether or not the screen has turned yet.
void noteKeystrokeActed(const QKeyEvent& key);

// A button that takes only a deliberate press, for a consent: from `armFromNow`, a press (Return,
// Enter, Space, a click, a double-click's second press, or a key held since before) presses it only
// when it was made an arming time later; a key, also only an arming time after the keyboard came
// back to its window. Until then it keeps the keyboard and stays enabled, drawn unarmed: its text
// in the disabled colour. A press of the program's own (a screen reader's action) is no key or
// click and passes.
class PressArming final : public QObject {
public:
    explicit PressArming(QAbstractButton& button);

    // The one of `button`, if it has one.
    static PressArming* of(const QWidget& button);
    // Whether `button` is drawn unarmed now.
    static bool drawnUnarmed(const QWidget& button);

    // A new review: presses count once an arming time has passed from now.
    void armFromNow();
    // Every press counts again.
    void lift();
    // Whether a press made now presses it, whatever millisecond the window system stamps it with.
    bool armed() const;
    // Whether a key pressed at `made` (on the press clock) presses the button.
    bool admits(std::chrono::milliseconds made) const;
    // Whether a click made at `made` presses it: the review's arming alone.
    bool admitsClick(std::chrono::milliseconds made) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void draw();

    QAbstractButton& button_;
    std::optional<std::chrono::milliseconds> armsAt_;
    // Keys only: from when its window was made active again.
    std::optional<std::chrono::milliseconds> keysArmAt_;
    QTimer* timer_ = nullptr;
    bool drawnUnarmed_ = false;
};

// For the whole program: follows every keystroke and mouse press from when it was made, takes the
// arrivals of windows, and holds back the presses that come too early.
void installPressArming(QApplication& application);

// How the program judged a press, for a test driver that tells it: all on the press clock.
struct JudgedPress {
    // Qt's key, or 0 for a click.
    int key = 0;
    // The window system's time of it (0 for none) and when it was made on the press clock.
    quint64 stamp = 0;
    std::chrono::milliseconds made{};
    // The arrival or uncovering it was judged against (none where nothing arrived) and the
    // arming time after it.
    std::optional<std::chrono::milliseconds> arrived;
    std::chrono::milliseconds armingTime{};
    // The arming held it back.
    bool held = false;
};
// A screen (`what`: "screen", "keys" for the keys alone, "uncovered" for part of a window) arrived
// at `at`.
struct PressJudgingWatch {
    std::function<void(const JudgedPress&)> judged;
    std::function<void(const char* what, std::chrono::milliseconds at)> arrived;
};
// Only read: an empty one stops the watch.
void watchPressJudging(PressJudgingWatch watch);

} // namespace tesk::app
