#pragma once

// The window driver of a test build of the program: the end-to-end run of the window talks to
// it over the program's standard input and output, one command a line, one answer a line.
// It presses keys and clicks on the real widgets with QTest (so they go through the same event
// handling, shortcuts and focus as a person's), and reads back the window's state and texts from
// the models and widgets, never from pixels. Compiled only into tesk_window_driven (TESK_WINDOW_DRIVER)
// and started only when TESK_TEST_DRIVER is "stdio".
//
// Commands (words split at spaces; the last argument of key and type takes the rest of the line):
//   phase                          ok <the document window's phase>
//   step                           ok <the step of the model as the timeline notes it, below>
//   wait-phase <phase>[|<phase>…] <ms>
//                                  ok, once the model is in that phase (or one of them)
//   wait-widget <name> <ms>        ok, once a visible widget of that name exists
//   wait-finishing <ms>            ok, once the card has made a signature that the session
//                                  is finishing
//   close-window                   closes the document window, as the window manager's close
//                                  button does
// A name is an object name or a path of them, each with an optional ordinal among the visible
// ones: "plan-row:3/level" is the level box of the third visible plan row. The name "*" with a
// text is the innermost visible widget showing that text (a button without a name of its own).
//   wait-images <ms>               ok, once the open document's page images asked for by the
//                                  views are drawn (or the window draws none); an error naming
//                                  what is drawn, given up and held, after the time or once
//                                  nothing is drawn or being drawn after a render was given up
//   click <name> [<text>]          a left click in the middle of that visible widget (the
//                                  first of that name showing <text>, when given); an error when
//                                  a modal dialog or sheet stands in front of it
//   choose <name> <text>           opens that visible list box and clicks its entry <text>
//   drag <name> <x1> <y1> <x2> <y2>
//                                  a left-button drag on that widget, the points as fractions
//                                  of its width and height
//   wait-click <name> [<text>] <ms>
//                                  a click as above, once such a widget is visible and enabled
//   key <sequence>                 a key sequence (Qt's portable text: "Ctrl+W", "Return")
//                                  to the widget with focus in the active window
//   type <text>                    the text typed into the widget with focus
//   focus                          ok <the active window's name> <the name path of the widget
//                                  holding the keyboard there ("plan-row:2/visible")>, "-" for
//                                  none
//   keyboard                       ok <JSON {window, focus, defaults, armed, armingTime,
//                                  popup}>: the active window's
//                                  name; the widget holding the keyboard ({path, name, class,
//                                  text, x, y, width, height}: the path of its named parents
//                                  when it has no name of its own, its text as a person or a
//                                  screen reader reads it, its place on the screen; absent for
//                                  none); the
//                                  visible buttons drawn as the active window's default
//                                  ([{path, text, enabled}]); whether a press made now acts,
//                                  the arming time in milliseconds, and the class of a menu
//                                  open over the window (absent for none)
//   texts [<name>]                 ok <JSON list of {path, kind, text}>: every visible text of
//                                  the windows (or of that widget): labels, buttons, titles,
//                                  menus and accessible names (a checked button's kind is
//                                  "button-checked")
//   clipped [<name>]               ok <JSON list of {path, text}>: visible labels and buttons
//                                  whose text does not fit their width
//   item <text>                    ok <x> <y>: the middle on the screen of the entry showing
//                                  <text> in the active window's visible list or tree (its first
//                                  column), or an error while none shows it
//   where <name>                   ok <x> <y>: the middle on the screen of that visible widget
//   card hide|show <label>         takes the card out of the wrapper module's reader, or puts
//                                  it back (only with TESK_TEST_PKCS11_MODULE)
//   card hold|answer               from now on the card keeps each signature it made instead of
//                                  answering, or answers every one it keeps (only with
//                                  TESK_TEST_PKCS11_MODULE)
//   stall start | stall report     starts a 10 ms main-thread timer; ok <the longest lateness
//                                  of its ticks since the start, in ms>
//   timeline start | timeline report
//                                  starts a clock; ok <JSON list of [ms, event]>: since the
//                                  start, each press and key the driver gave ("press <name>",
//                                  "key <sequence>") and each step of the model ("<phase>
//                                  <session stage> <progress stage>", "publishing",
//                                  "published"), each window shown ("shown <name>") and each
//                                  key the window system brought ("typed <sequence>"), timed
//                                  in the program where it happened
//   presses start | presses report
//                                  ok <JSON {origin, judged}>: origin, the reading of the
//                                  system's monotonic clock (ms) where the press clock reads 0;
//                                  judged, since the start, each press the program judged and
//                                  each arrival, in the order the program took them, on the
//                                  clock it judges presses by (milliseconds):
//                                  {press: "click" or the key ("Return", "Esc", "O"), stamp:
//                                  the window system's time of it (0 for none), made: when
//                                  it was made, arrived: the arrival or uncovering it was
//                                  judged against (null for none), armingTime: the arming
//                                  time after it, held: the arming held it}
//                                  and {arrived: "screen", "keys" (the keyboard came) or
//                                  "uncovered", at}; a press judged more than once (its
//                                  shortcut override, a consent button's own arming) is one
//                                  entry, held where any judging held it, judged against the
//                                  latest arrival
//   shot <file.png>                a picture of the screen under the visible windows (sheets
//                                  and dialogs included)
//   look <path>                    the main thread looks at that path (a stat), as a dialog's
//                                  step on the main thread would: in a folder that does not
//                                  answer it waits in the kernel, and answers once it returns
//   loop-then-look <path>          ok, and then a loop of its own on the main thread, as a wait
//                                  for the clipboard's owner runs one, which ends as the program
//                                  is told to end; the main thread then looks at that path
//                                  without coming back to the event loop
// Errors answer "error <why>"; the run goes on.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "trust/TsaPreset.hpp"

#include <QObject>
#include <QPointer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QString>
#include <QStringList>

class QWidget;

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QMainWindow;
class QSocketNotifier;
class QTimer;

namespace tesk::app {

class WindowDriver final : public QObject {
public:
    // Nothing unless the environment asks for the driver.
    static std::unique_ptr<WindowDriver> fromEnvironment(QMainWindow& window, DocumentShellModel& model);
    // For a window without a document side (the diagnostics window): the commands that read the
    // document window's model answer an error.
    static std::unique_ptr<WindowDriver> fromEnvironment(QWidget& window);

    // The run's own time-stamp authority, when the driver is asked for and
    // TESK_TEST_TIMESTAMP_AUTHORITY reads "<url> <trust anchor, DER file> <policy OID>": the
    // built-in authority's table entry with that address, anchor and policy and no pacing (a
    // loopback server has no request limit). It keeps the built-in identifier, operator and
    // terms, so the settings, the plan's rows and their eligibility meet the same authority as
    // without it; only the requests and the checks of the replies change. Throws
    // std::runtime_error when the variable is set but unusable (the run must not fall back to
    // the real authority).
    static std::optional<std::vector<TsaPreset>> timestampAuthorityOverride();
    // The run's own card module, when the driver is asked for: TESK_TEST_PKCS11_MODULE names the
    // test token wrapper (platform/token/tests/support), which can take a card out and put it
    // back (the driver's "card" command). p11-kit reads a user's own module list only for a
    // user other than root, and the tests run as root: so the run that pulls the card reaches
    // it through the wrapper directly, every other run through p11-kit.
    static std::optional<std::string> cardModuleOverride();

    WindowDriver(QWidget& window, DocumentShellModel* model);
    ~WindowDriver() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readInput();
    void runNext();
    // Runs one command; false when it waits (it answers later and then runs the next).
    bool run(const QString& line);
    // Answers once the condition holds (after `then`), or with the failure after the time, or at
    // once where `hopeless` says it never will.
    void waitUntil(std::function<bool()> condition, int milliseconds, std::function<QString()> failure,
                   std::function<void()> then = {}, std::function<bool()> hopeless = {});
    void answer(const QString& line);
    // Runs a key press or click from the event loop and answers "ok" after it; false (it waits).
    // Runs `action` once the screen (and `pressed`, where it is a consent) takes presses, after
    // `before`; a `click` waits only for a screen that takes clicks.
    bool act(const QString& event, std::function<void()> action, QPointer<QWidget> pressed = {}, std::function<void()> before = {},
             bool click = false);
    bool pageImagesSettled() const;
    // What the page images wait for, as a failure names it.
    QString pageImagesAwaited() const;
    // The timeline: the driver's presses and the model's steps, timed inside the program.
    void note(const QString& event);
    void notePress(const JudgedPress& press);
    void noteModel();
    // "<phase> <session stage> <progress stage>", "publishing" or "published".
    QString modelStep() const;
    void followSession();

    QWidget& window_;
    DocumentShellModel* model_;
    std::unique_ptr<QSocketNotifier> input_;
    QByteArray pending_;
    std::deque<QString> commands_;
    QTimer* poll_ = nullptr;
    bool busy_ = false;
    QTimer* stallWatch_ = nullptr;
    QElapsedTimer stallClock_;
    qint64 longestStall_ = 0;
    // The presses judged and the arrivals since "presses start".
    QJsonArray presses_;
    std::optional<QElapsedTimer> timelineClock_;
    QJsonArray timeline_;
    QString lastModelStep_;
    Subscription modelWatch_;
    Subscription stateWatch_;
    Subscription sessionWatch_;
    Subscription sessionStepWatch_;
};

} // namespace tesk::app
