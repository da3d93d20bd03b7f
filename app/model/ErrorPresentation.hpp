#pragma once

// What the window's error sheet shows of a failure. Each presentation has an identity of its
// own, so that presenting the same failure again shows the sheet again.

#include <exception>
#include <optional>
#include <string>

namespace tesk::app {

struct TeskErrorPresentation {
    std::string id;
    std::string title;
    std::string explanation;
    // The support code of a diagnosable error.
    std::optional<std::string> supportCode;

    // A diagnosable error gives its user message and support code; anything else a general
    // text.
    static TeskErrorPresentation of(std::exception_ptr error);

    friend bool operator==(const TeskErrorPresentation& a, const TeskErrorPresentation& b) noexcept { return a.id == b.id; }
};

// A TeskCancellationError: the user (or the system) stopped, nothing is to be shown.
bool isCancellation(std::exception_ptr error);

} // namespace tesk::app
