#include "platform/tests/support/BoundedWait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>

namespace {

// Every passing test meets its waits, so only this one shows the bound itself: a wait that never
// comes ends the test program after the bound, naming what it waited for and where, instead of
// holding the program until CTest's own limit.
TEST(BoundedWaitDeathTest, AWaitThatNeverComesEndsTheProgramNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            std::latch never(1);
            tesk::waits::waitFor(never, "a card that never answers");
        },
        ::testing::ExitedWithCode(1),
        "BoundedWaitTest\\.cpp:[0-9]+: Failure.waited [0-9]+ s in vain for a card that never answers; the test program ends here");
    EXPECT_GE(std::chrono::steady_clock::now() - started, tesk::waits::waitBound) << "it gave up before its bound";
}

} // namespace
