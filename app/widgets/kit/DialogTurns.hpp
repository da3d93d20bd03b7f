#pragma once

// The dialogs a window opens over itself take their turns: one is open at a time, the others wait
// for it in the order they were asked for. A question that follows a failure thus waits for its
// sheet (or the sheet for the question) instead of opening over it, where a window manager may
// hand the keyboard to the one underneath, which the other blocks.

class QDialog;
class QPushButton;

namespace tesk::app {

// Opens `dialog`, window-modal over its parent's window, once no dialog opened this way over that
// window is open. The dialog that opens becomes the active window with the keyboard focus on its
// default button, and takes the activation back whenever its window is activated while it is
// open. Closing it (any way, also while it waits) lets the next one open.
void openInTurn(QDialog& dialog);

// Whether the dialog waits for its turn: opened in turn, not yet shown.
bool waitsForTurn(const QDialog& dialog);

// The button Return presses in the dialog (a message box's default button, or the push button
// marked default), if it has one.
QPushButton* defaultButton(const QDialog& dialog);

} // namespace tesk::app
