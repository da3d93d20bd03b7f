#pragma once

// The keyboard's way through the windows: Tab and Shift+Tab follow the screen's reading order
// (the order in which its layouts place the controls: rows top to bottom, the items of a row
// left to right, side-by-side panes left to right), whatever order the widgets were made in, and
// the control that holds the focus is drawn so that it can be told from one that does not. The
// wheel scrolls; it never changes a value. A window that is no dialog takes Return as a dialog
// does, and its screens put the keyboard on their main step.

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAbstractScrollArea;
class QApplication;
class QKeyEvent;
class QWidget;

namespace tesk::app {

// The controls of `window` that Tab stops at, in reading order: shown, enabled, taking focus by
// Tab. A scroll area is a stop only when nothing inside it is one (then it is how its content is
// scrolled with the keyboard).
std::vector<QWidget*> tabStopsInReadingOrder(QWidget& window);

// Moves the focus from the window's focus widget to the next (or previous) stop, wrapping round,
// and scrolls it into view. False when the window has no stop.
bool focusNextInReadingOrder(QWidget& window, bool next);

// Escape and Ctrl+W close the window that holds `widget` (a window of its own, not a sheet).
void closeWindowWithKeys(QWidget& widget);

// Return in `root`, a window that is no dialog or the content of one, as in a dialog: a focused
// button takes it as it takes Space, and is drawn as the default button while it holds the focus
// (the default button it stands in for is drawn so again once the focus leaves); otherwise the
// shown, enabled default button under `root` takes it, unless the focus is in a control where
// Return means something of its own (a text field, a list, a drop-down, or a control that takes
// the key itself). A held Return presses nothing more than its first press did.
void takeReturnAsInDialogs(QWidget& root);

// Where the keyboard stands on a screen of a window that is no dialog. It goes to the screen's
// default button as a dialog puts it there, when the screen arrives and when a sheet over it
// closes; while that button is hidden or disabled, to the first of the other controls given that
// can take it, else to the screen itself, where no key presses anything by accident and Tab goes
// on to the first control. A control that holds the keyboard and is then hidden or disabled hands
// it back here, not on to the next control in the chain (which may be one the person should meet
// only when looking for it, such as a cancel button); and the keyboard placed for want of the
// default button goes on to it once it is back (or to a better place that has come), unless the
// person has moved it since.
class ScreenKeyboard final : public QObject {
public:
    explicit ScreenKeyboard(QWidget& screen);

    // The one of `screen`, if it has one.
    static ScreenKeyboard* of(QWidget& screen);

    // The controls tried after the default button, in order.
    void setOthers(std::vector<QWidget*> others);
    // Puts the keyboard where it belongs now; once the screen is shown when it is not yet.
    void place();
    // The screen turned to another step: the keyboard stays on the control of the screen that the
    // person put it on (by Tab, a click or a shortcut) while that is still shown and enabled; from
    // the screen itself, from a control that went, or from one the program gave it (a stack turning
    // its page), it goes where `place` puts it. A key held since before presses nothing on it.
    void arrive();
    // After the screen changed its controls.
    void follow();

    // The button drawn as the screen's default, also while a focused button stands in for it.
    QWidget* defaultButton() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the keyboard belongs now.
    QWidget* target() const;

    QWidget& screen_;
    std::vector<QPointer<QWidget>> others_;
    QPointer<QWidget> placedOn_;
    // The control that held the keyboard when the screen last changed.
    QPointer<QWidget> held_;
    // The control the person put it on, while it stays there.
    QPointer<QWidget> chosen_;
    Qt::FocusReason focusReason_ = Qt::OtherFocusReason;
    bool placedForWant_ = false;
    bool pending_ = false;
};

// Page Up, Page Down, Home and End scroll the area that `area` gives (none: nothing) wherever the
// keyboard is on `screen`, unless the control that holds it takes those keys itself.
void scrollWithPageKeys(QWidget& screen, std::function<QAbstractScrollArea*()> area);

// Whether `widget` holds the keyboard of a dialog that is not the active window while the keys
// that answer it are passed on to it (see installKeyboardFocus): it draws its focus as it would
// in the active window. The style does so for buttons and boxes; a control that draws its own
// focus asks this beside hasFocus().
bool holdsPassedKeyboard(const QWidget& widget);

// For the whole program: Tab and Shift+Tab in reading order in every window, a focus mark on the
// buttons the style draws the same focused or not (a default button, a flat tool button), the
// wheel over a drop-down, spin box or slider scrolls the pane that holds it instead of changing its
// value (and gives it no focus), and a window a modal dialog blocks hands the keyboard to the
// dialog when it is made the active one, and meanwhile passes the keys that answer the dialog
// (Return, Enter, Escape, Tab, Shift+Tab) on to it.
void installKeyboardFocus(QApplication& application);

} // namespace tesk::app
