#pragma once

// Keeps the requests to one time-stamp authority a minimum interval apart. The slot of a
// request is reserved before it waits, so requests that arrive meanwhile queue behind it.

#include "support/UtcClock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tesk {

// Suspends the caller for a number of seconds; throws TeskCancellationError when the waiting
// task is cancelled.
using TimestampWaiter = std::function<void(double seconds)>;

// Sleeps for the seconds given (negative counts as 0), ending early with
// TeskCancellationError (system) when the current task is cancelled.
void sleepingTimestampWaiter(double seconds);

class TimestampRequestPacing {
public:
    using Instant = std::chrono::system_clock::time_point;

    TimestampRequestPacing(const UtcClock& clock, TimestampWaiter waiter) : clock_(clock), waiter_(std::move(waiter)) {}

    // Reserves the next slot of the preset and waits for it. A failed wait leaves the slot
    // reserved, so the next request is paced from it.
    void pace(const std::string& presetIdentifier, std::uint32_t minimumRequestIntervalSeconds);

    std::optional<Instant> lastRequestInstant(const std::string& presetIdentifier) const;

private:
    const UtcClock& clock_;
    TimestampWaiter waiter_;
    mutable std::mutex mutex_;
    std::map<std::string, Instant> lastRequestInstantByPreset_;
};

} // namespace tesk
