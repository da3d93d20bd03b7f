#pragma once

#include <cstdio>
#include <cstdlib>

namespace tesk {

// A broken precondition or internal promise of the program itself (never of its input):
// stop at once, in every build type, rather than run on in undefined behaviour.
[[noreturn]] inline void teskFatal(const char* message) noexcept {
    std::fprintf(stderr, "tesk: fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

inline void teskPrecondition(bool condition, const char* message) noexcept {
    if (!condition) {
        teskFatal(message);
    }
}

} // namespace tesk
