#pragma once

// The keyboard's way through the windows: Tab and Shift+Tab follow the screen's reading order
// (the order in which its layouts place the controls: rows top to bottom, the items of a row
// left to right, side-by-side panes left to right), whatever order the widgets were made in, and
// the control that holds the focus is drawn so that it can be told from one that does not. The
// wheel scrolls; it never changes a value.

#include <vector>

class QApplication;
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

// For the whole program: Tab and Shift+Tab in reading order in every window, a focus mark on the
// buttons the style draws the same focused or not (a default button, a flat tool button), and
// the wheel over a drop-down, spin box or slider scrolls the pane that holds it instead of
// changing its value (and gives it no focus).
void installKeyboardFocus(QApplication& application);

} // namespace tesk::app
