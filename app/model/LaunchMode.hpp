#pragma once

// What the command line asks the program to be, read from the raw arguments before Qt sees (and
// strips) any of them.

#include <span>
#include <string_view>

namespace tesk::app {

enum class LaunchMode {
    documentWindow,
    diagnosticsWindow, // exactly one argument "--m0-diagnostics"
    localControl,      // exactly one argument "--m0-local-control-stdio"
};

// `arguments` without the program name. Anything but exactly one of the two mode arguments is the
// document window (other arguments are files to open or Qt's own options).
LaunchMode launchModeFromArguments(std::span<const std::string_view> arguments);

} // namespace tesk::app
