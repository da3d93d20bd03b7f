#pragma once

// What the command line asks the program to be, read from the raw arguments before Qt sees (and
// strips) any of them.

#include <span>
#include <string>
#include <string_view>

namespace tesk::app {

enum class LaunchMode {
    documentWindow,
    diagnosticsWindow, // exactly one argument "--m0-diagnostics"
    localControl,      // exactly one argument "--m0-local-control-stdio"
    help,              // "--help" or "-h" anywhere: the usage on standard output, no window
    version,           // "--version" anywhere: the version on standard output, no window
};

// `arguments` without the program name. Help, then version, wins wherever it stands; anything but
// exactly one of the two mode arguments is the document window (other arguments are files to
// open or Qt's own options).
LaunchMode launchModeFromArguments(std::span<const std::string_view> arguments);

// What `tesk --help` prints, in the interface language, ending in a line feed.
std::string commandLineUsage();
// What `tesk --version` prints: "Tesk 0.1.0" and a line feed.
std::string commandLineVersion();

} // namespace tesk::app
