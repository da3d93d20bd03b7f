/*
 * Picks the mode by an exact, case-sensitive match of a sole argument; a mode argument beside
 * another one gives the document window.
 */
#include "app/model/LaunchMode.hpp"

namespace tesk::app {

LaunchMode launchModeFromArguments(std::span<const std::string_view> arguments) {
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

} // namespace tesk::app
