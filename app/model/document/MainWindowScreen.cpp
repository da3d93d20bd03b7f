/*
 * Builds the main window's title, identifier and menus as a new value on each call, passing menu
 * and command texts through uiText while ids and shortcuts stay literal.
 */
#include "app/model/document/MainWindowScreen.hpp"

#include "app/model/kit/UiText.hpp"

namespace tesk::app {

MainWindowScreen mainWindowScreen() {
    MainWindowScreen screen;
    screen.title = "Tesk"; // the program's name, never translated
    screen.windowIdentifier = "tesk-main";
    // Entries are filled by position, and the first four fields are all strings, so a swapped pair
    // still compiles; {} leaves the alternate shortcut empty.
    screen.menus.push_back(ScreenMenu{uiText("&File"),
                                      {
                                          ScreenCommand{"open", uiText("&Open…"), "Ctrl+O", {}, true},
                                          ScreenCommand{"close", uiText("&Close Document"), "Ctrl+W", {}, true},
                                          ScreenCommand{"settings", uiText("&Settings…"), "Ctrl+,", {}, true},
                                          ScreenCommand{"quit", uiText("&Quit"), "Ctrl+Q", {}, true},
                                      }});
    // Pushed after File, so it is second in menus. Only the manual has two shortcuts, F1 and
    // Ctrl+?.
    screen.menus.push_back(ScreenMenu{uiText("&Help"),
                                      {
                                          ScreenCommand{"manual", uiText("Tesk &Manual"), "F1", "Ctrl+?", true},
                                          ScreenCommand{"about", uiText("&About Tesk"), "", {}, true},
                                      }});
    return screen;
}

} // namespace tesk::app
