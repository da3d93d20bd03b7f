#pragma once

#include <chrono>

namespace tesk {

// The injected source of the current instant: every decision that depends on time takes its
// instant from a clock passed in, so tests can fix it.
class UtcClock {
public:
    virtual ~UtcClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// The running application's clock.
class SystemUtcClock final : public UtcClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

} // namespace tesk
