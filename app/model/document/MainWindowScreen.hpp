#pragma once

// The main window's screen state: what the window shows and which commands it offers, as plain
// values the widgets lay out.

#include <string>
#include <vector>

namespace tesk::app {

struct ScreenCommand {
    std::string id;       // stable, for tests and the gallery ("quit")
    std::string text;     // localized menu text
    std::string shortcut; // portable key sequence text ("Ctrl+Q"), empty for none
    std::string alternateShortcut;
    // Off for a command whose window does not exist yet.
    bool enabled = true;
    friend bool operator==(const ScreenCommand&, const ScreenCommand&) = default;
};

struct ScreenMenu {
    std::string text; // localized
    std::vector<ScreenCommand> commands;
    friend bool operator==(const ScreenMenu&, const ScreenMenu&) = default;
};

struct MainWindowScreen {
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 480;
    std::string title;
    std::string windowIdentifier;
    std::vector<ScreenMenu> menus;
    friend bool operator==(const MainWindowScreen&, const MainWindowScreen&) = default;
};

// The window "Tesk": the File menu (Open…, Close Document, Settings…, Quit) and the Help menu
// (the manual, About).
MainWindowScreen mainWindowScreen();

} // namespace tesk::app
