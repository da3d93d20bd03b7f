#include "app/main/TerminationSignal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace tesk::app {
namespace {

// SIGTERM where the main thread never comes back to its event loop to take it (it waits in the
// kernel on a folder that does not answer): the program ends all the same, with status 0, after
// what may be kept without the main thread has been kept. The main thread here waits far longer
// than the bound; a program that waited for it would end by itself, and fail.
TEST(TerminationSignalTest, SigtermEndsTheProgramWhereTheMainThreadDoesNotTakeIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const TerminationSignal termination([] {}, [] {
                std::fputs("kept what it could\n", stderr);
                std::fflush(stderr);
            });
            std::raise(SIGTERM);
            std::this_thread::sleep_for(TerminationSignal::mainThreadWait * 10);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "kept what it could");
}

} // namespace
} // namespace tesk::app
