// GoogleTest's main inside a QApplication, offscreen unless a platform is chosen.
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

// On an X11 display Qt's platform integration asks libdbus for the session bus, and libdbus keeps
// a buffer of its own until the process ends. Read by LeakSanitizer when present.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    // The file dialogs keep their state in Tesk's own folder, as in the program.
    tesk::app::keepFileDialogStateInTesksFolder();
    tesk::app::useOnlyQtsOwnFileDialogs();
    // As the program runs: Tab in reading order, focus marked.
    tesk::app::installKeyboardFocus(application);
    // Presses timed from when they were made; a key held since before a screen presses nothing
    // there. The tests of other behaviour press as soon as a screen is there: the arming of every
    // arrival is turned on by the tests of it.
    tesk::app::installPressArming(application);
    tesk::app::armEveryArrival(false);
    // The windows' palette, as the program installs it.
    tesk::app::installReadablePalette();
    const int result = RUN_ALL_TESTS();
    // A file dialog's state still being written would run on into the process's end, where Qt's
    // own state is gone: it ends first, as in the program (a local folder always answers here).
    if (!tesk::app::fileDialogStateStored(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the file dialogs' state was not written within 60 s\n");
        return 1;
    }
    return result;
}
