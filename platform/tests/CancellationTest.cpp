/*
 * Checks that a cancellation scope ties a stop token to the thread that installs it, and that the
 * answer ends with the scope.
 */
#include "platform/Cancellation.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tesk {
namespace {

TEST(PlatformCancellationScope, AnswersForTheInstallingThreadAndItsNestedScopes) {
    EXPECT_FALSE(platformIsCurrentTaskCancelled());
    std::stop_source outer;
    {
        PlatformCancellationScope outerScope(outer.get_token());
        std::stop_source inner;
        PlatformCancellationScope innerScope(inner.get_token());
        EXPECT_FALSE(platformIsCurrentTaskCancelled());

        // Only the outer source is stopped, yet the check made inside the inner scope must see it.
        outer.request_stop();
        EXPECT_TRUE(platformIsCurrentTaskCancelled());

        // Another thread has no scope of this one.
        bool seenElsewhere = true;
        std::thread([&] { seenElsewhere = platformIsCurrentTaskCancelled(); }).join();
        EXPECT_FALSE(seenElsewhere);
    }
    EXPECT_FALSE(platformIsCurrentTaskCancelled());
}

TEST(PlatformCancellationScope, JthreadStopReachesItsTask) {
    std::jthread worker([](std::stop_token token) {
        PlatformCancellationScope scope(token);
        while (!platformIsCurrentTaskCancelled()) {
            std::this_thread::yield();
        }
    });
    // The stop may come before the worker has installed its scope; the token remembers it, so the
    // loop still ends and join() returns.
    worker.request_stop();
    worker.join();
    SUCCEED();
}

} // namespace
} // namespace tesk
