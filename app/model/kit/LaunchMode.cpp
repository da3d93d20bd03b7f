/*
 * Sorts the raw arguments into a launch mode by exact, case-sensitive comparison and builds the
 * texts for help and version, leaving the printing to the caller.
 */
#include "app/model/kit/LaunchMode.hpp"

#include "app/model/kit/UiText.hpp"

#include <algorithm>

#ifndef TESK_VERSION
#error "TESK_VERSION names the program's version"
#endif

namespace tesk::app {

LaunchMode launchModeFromArguments(std::span<const std::string_view> arguments) {
    const auto given = [&](std::string_view option) { return std::find(arguments.begin(), arguments.end(), option) != arguments.end(); };
    // Tested before the version, so `--version -h` gives help.
    if (given("--help") || given("-h")) {
        return LaunchMode::help;
    }
    if (given("--version")) {
        return LaunchMode::version;
    }
    // The size test also guards arguments[0] against an empty span; `--m0-diagnostics a.pdf` has
    // two arguments and falls through to the document window.
    if (arguments.size() == 1) {
        if (arguments[0] == "--m0-diagnostics") {
            return LaunchMode::diagnosticsWindow;
        }
        if (arguments[0] == "--m0-local-control-stdio") {
            return LaunchMode::localControl;
        }
    }
    return LaunchMode::documentWindow;
}

std::string commandLineUsage() {
    // Lists every option accepted above except `--m0-local-control-stdio`.
    return uiText("Usage: tesk [FILE.pdf]\n"
                  "Puts PAdES signatures into PDF documents with your smart card.\n"
                  "\n"
                  "  FILE.pdf           open this document\n"
                  "  --m0-diagnostics   check a card without a document\n"
                  "  -h, --help         show this help and end\n"
                  "  --version          show the version and end\n");
}

// Starts from a std::string because + cannot join two string literals.
std::string commandLineVersion() { return std::string("Tesk ") + TESK_VERSION + "\n"; }

} // namespace tesk::app
