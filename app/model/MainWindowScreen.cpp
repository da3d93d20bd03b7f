/*
 * Describes the main window as plain data: title, identifier and a File menu whose quit command
 * carries its shortcut.
 */
#include "app/model/MainWindowScreen.hpp"

#include "app/model/UiText.hpp"

namespace tesk::app {

MainWindowScreen mainWindowScreen() {
    MainWindowScreen screen;
    screen.title = "Tesk"; // the program's name, never translated
    screen.windowIdentifier = "tesk-main";
    screen.menus.push_back(ScreenMenu{uiText("&File"), {ScreenCommand{"quit", uiText("&Quit"), "Ctrl+Q"}}});
    return screen;
}

} // namespace tesk::app
