#pragma once

#include <chrono>
#include <algorithm>
#include <cmath>

namespace tesk {

// The end of an exchange that may last `seconds` from now; a time-out that is not a positive
// finite number ends it at once.
inline std::chrono::steady_clock::time_point httpDeadlineAfter(double seconds) {
    const auto now = std::chrono::steady_clock::now();
    if (!std::isfinite(seconds) || seconds <= 0) {
        return now;
    }
    const double capped = std::min(seconds, 86400.0 * 365);
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(capped));
}

} // namespace tesk
