#pragma once

// The gallery's screens held open one at a time for a program that looks at them from outside
// (the accessibility walk: a screen reader's view over AT-SPI, keys typed with xdotool). It reads
// one command a line on standard input and answers one line on standard output:
//   list                 the screens' names, separated by spaces
//   show NAME            shows the screen (the one before goes) and answers "shown" once it is
//                        drawn and holds the keyboard
//   focus                the focus widget as JSON (its class, object and accessible name, its
//                        place on the screen) and keeps a picture of it as it looks focused
//   marks                takes the focus away and answers the JSON list of the widgets kept by
//                        "focus" whose focus does not show: they look the same without it, or
//                        differ in fewer pixels than half their shorter side is long
//   stops                the active window's Tab stops in reading order, as JSON, each with its
//                        place in the window's reading (scrolled content as if not scrolled)
//                        and the pane it lies in
//   act                  does what the screen's program does by itself once it is shown (a failure
//                        arrives, a question follows it) and answers "acted"
//   dialogs              the dialogs open over the active window as JSON: their object names,
//                        the active window's, the focus widget's and the active dialog's default
//                        button's, and whether a press made now acts on the screen
//   fit                  resizes the window to its smallest size and answers, as JSON, that size
//                        and the controls then cut off or squeezed below their own minimum
//   quit

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tesk::app {

struct ServedScreen {
    std::string name;
    std::function<std::unique_ptr<QWidget>()> make;
    // Holds once the screen has everything to show (page images drawn); none: at once.
    std::function<bool()> ready;
    // What the program does by itself once the screen is shown (the walk's "act").
    std::function<void(QWidget&)> act = {};
};

int serveScreens(std::vector<ServedScreen> screens);

} // namespace tesk::app
