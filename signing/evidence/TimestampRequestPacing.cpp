/*
 * Spaces requests by giving each a slot under the lock and waiting for it after the lock is
 * released. The map holds the latest slot of each preset, which may lie in the future.
 */
#include "signing/evidence/TimestampRequestPacing.hpp"

#include "platform/Cancellation.hpp"
#include "platform/TeskError.hpp"

#include <algorithm>
#include <thread>

namespace tesk {

void sleepingTimestampWaiter(double seconds) {
    using namespace std::chrono;
    const auto total = duration_cast<nanoseconds>(duration<double>(std::max(seconds, 0.0)));
    // The steady clock keeps the length of the wait independent of changes to the system time.
    const auto end = steady_clock::now() + total;
    // The cancellation scope offers no wake-up, so the wait looks at it every 20 ms.
    for (;;) {
        // Checked before the time, so a cancelled task throws even for a wait of zero.
        teskCheckCancellation();
        const auto now = steady_clock::now();
        if (now >= end) {
            return;
        }
        // The last sleep is cut to what remains: 50 ms becomes about 20, 20 and 10.
        std::this_thread::sleep_for(std::min<nanoseconds>(end - now, milliseconds(20)));
    }
}

void TimestampRequestPacing::pace(const std::string& presetIdentifier, std::uint32_t minimumRequestIntervalSeconds) {
    Instant now;
    Instant requestInstant;
    {
        // Reading and reserving happen under one lock, so concurrent requests get distinct slots.
        std::lock_guard lock(mutex_);
        now = clock_.now();
        requestInstant = now;
        if (const auto last = lastRequestInstantByPreset_.find(presetIdentifier);
            last != lastRequestInstantByPreset_.end()) {
            // With an interval of 5 s and the last slot at 10 s, a request at 12 s gets 15 and
            // waits 3 s; another at 12 s gets 20 and waits 8 s. After a long pause the maximum is
            // the current time.
            requestInstant = std::max(now, last->second + std::chrono::seconds(minimumRequestIntervalSeconds));
        }
        lastRequestInstantByPreset_[presetIdentifier] = requestInstant;
    }
    const double delay = std::chrono::duration<double>(requestInstant - now).count();
    if (delay > 0) {
        waiter_(delay);
    }
}

std::optional<TimestampRequestPacing::Instant> TimestampRequestPacing::lastRequestInstant(
    const std::string& presetIdentifier) const {
    std::lock_guard lock(mutex_);
    if (const auto found = lastRequestInstantByPreset_.find(presetIdentifier); found != lastRequestInstantByPreset_.end()) {
        return found->second;
    }
    return std::nullopt;
}

} // namespace tesk
