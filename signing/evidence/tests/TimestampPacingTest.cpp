/*
 * Checks that time-stamp requests to one preset are kept a minimum interval apart, mostly without
 * real waiting. TimestampRequestPacing gets a hand-moved clock and a waiter that writes down each
 * wait asked of it, so waits and recorded instants can be compared exactly. The waiter normally
 * moves that clock as well, in place of the time slept. Only the test of sleepingTimestampWaiter
 * spends real time; the last test pins error codes and texts.
 */
#include "signing/evidence/TimestampAcquisitionError.hpp"
#include "signing/evidence/TimestampRequestPacing.hpp"

#include "platform/Cancellation.hpp"
#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tesk {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::system_clock::time_point;

const Instant start = Instant(std::chrono::seconds(1'800'000'000));

// Locked because one test calls the pacing from four threads at once.
class SteppedClock final : public UtcClock {
public:
    Instant now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::duration<double> by) {
        std::lock_guard lock(mutex_);
        // The cast is needed because a duration held as double does not convert implicitly to
        // integer clock ticks; a fraction below one tick is cut off.
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }

private:
    mutable std::mutex mutex_;
    Instant now_ = start;
};

// Records every wait and lets the clock run through it; throws cancellation when told to.
struct RecordingWaiter {
    // Not owned: the clock must outlive the waiter and its copies.
    SteppedClock* clock;
    // When false, time stands still and successive waits are all measured from the same instant.
    bool advanceClock = true;
    // Shared pointers, so that a copy of the waiter writes to the same list and obeys the same
    // flag as the one the test holds.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    void operator()(double seconds) const {
        {
            std::lock_guard lock(*mutex);
            waits->push_back(seconds);
        }
        // Checked after recording, so a cancelled wait is still listed, but the clock does not
        // move.
        if (*cancel) {
            throw TeskCancellationError(TeskCancellationError::Origin::system);
        }
        if (advanceClock) {
            clock->advance(std::chrono::duration<double>(seconds));
        }
    }
};

// For preset a the requests go out at 0, 15, 35, 50 and 65 s. The one asked for at 5 s waits until
// 0 + 15, the one at 50 s is exactly 35 + 15 and goes at once, and the one at 64 s waits for 50 +
// 15.
TEST(TimestampPacing, SpacesRequestsToOnePresetByItsInterval) {
    struct Step {
        const char* name;
        std::chrono::seconds sinceStart;
        const char* preset;
        std::optional<double> expectedWait;
    };
    // Offsets from the start of the run; the clock also moves through each wait.
    const std::vector<Step> steps = {
        {"first request does not wait", 0s, "a", std::nullopt},
        {"5 s after the previous waits 10 s", 5s, "a", 10.0},
        {"another preset does not wait", 15s, "b", std::nullopt},
        {"20 s after the previous does not wait", 35s, "a", std::nullopt},
        {"exactly at the earliest instant does not wait", 50s, "a", std::nullopt},
        {"1 s before it waits 1 s", 64s, "a", 1.0},
    };
    SteppedClock clock;
    RecordingWaiter waiter{&clock};
    TimestampRequestPacing pacing(clock, waiter);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Moves to an absolute offset whatever the earlier waits added. Offsets must not lie
        // before the time already reached: the second step ends at 15 s, where the third begins.
        clock.advance(start + step.sinceStart - clock.now());
        const auto waitsBefore = waiter.waits->size();
        pacing.pace(step.preset, 15);
        if (step.expectedWait) {
            ASSERT_EQ(waiter.waits->size(), waitsBefore + 1);
            EXPECT_DOUBLE_EQ(waiter.waits->back(), *step.expectedWait);
        } else {
            EXPECT_EQ(waiter.waits->size(), waitsBefore);
        }
        EXPECT_EQ(pacing.lastRequestInstant(step.preset), clock.now());
    }
    EXPECT_EQ(pacing.lastRequestInstant("c"), std::nullopt);
}

// The clock stays at the start, so each call has to build on the slot handed out before it, not on
// the current time. Which thread gets which slot is open, hence the sort.
TEST(TimestampPacing, ConcurrentRequestsQueueAFullIntervalApart) {
    SteppedClock clock;
    RecordingWaiter waiter{&clock, false};
    TimestampRequestPacing pacing(clock, waiter);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { pacing.pace("a", 15); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto waits = *waiter.waits;
    std::sort(waits.begin(), waits.end());
    // One went at once; the others were given the slots 15, 30 and 45 s later.
    EXPECT_EQ(waits, (std::vector<double>{15, 30, 45}));
    EXPECT_EQ(pacing.lastRequestInstant("a"), start + 45s);
}

// The cancelled call had taken the slot at 15 s, so the next one gets 30 s; asked for at 5 s, it
// waits 25 s.
TEST(TimestampPacing, ACancelledWaitKeepsItsSlot) {
    SteppedClock clock;
    RecordingWaiter waiter{&clock, false};
    TimestampRequestPacing pacing(clock, waiter);
    pacing.pace("a", 15);
    *waiter.cancel = true;
    EXPECT_THROW(pacing.pace("a", 15), TeskCancellationError);
    EXPECT_EQ(pacing.lastRequestInstant("a"), start + 15s);
    *waiter.cancel = false;
    clock.advance(5s);
    pacing.pace("a", 15);
    EXPECT_DOUBLE_EQ(waiter.waits->back(), 25.0);
}

TEST(TimestampPacing, SleepingWaiterEndsEarlyWhenCancelled) {
    const auto before = std::chrono::steady_clock::now();
    // A negative wait must simply return; the 50 ms lower bound comes from the second call.
    sleepingTimestampWaiter(-3);
    sleepingTimestampWaiter(0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto waitStart = std::chrono::steady_clock::now();
    {
        PlatformCancellationScope scope(stop.get_token());
        try {
            sleepingTimestampWaiter(30);
            ADD_FAILURE() << "the wait was not cancelled";
        } catch (const TeskCancellationError& error) {
            EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
        }
    }
    // The thread uses the stop source by reference, and destroying a thread that was not joined
    // would end the process.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, 10s);
}

TEST(TimestampPacing, AcquisitionErrorCodes) {
    using R = TimestampAcquisitionError::Reason;
    EXPECT_EQ(allCases<R>().size(), 3u);
    EXPECT_EQ(fromRawValue<R>("timestamp-token-not-granted"), R::tokenNotGranted);
    EXPECT_STREQ(TimestampAcquisitionError(R::presetNotFound).what(), "timestamp.timestamp-preset-not-found");
    EXPECT_EQ(TimestampAcquisitionError(R::presetDisabled).userMessage(),
              "The time-stamp service could not be used. The signature was not completed.");
}

} // namespace
} // namespace tesk
