/*
 * Checks two executors that take work through post. ManualExecutor holds the work until the test
 * runs it by hand, while QtMainExecutor hands it to the Qt event loop of the main thread.
 */
#include "app/model/kit/MainExecutor.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tesk::app {
namespace {

TEST(ManualExecutorTest, RunsInOrderOrInAChosenOrderAndNeverInsidePost) {
    ManualExecutor executor;
    std::vector<int> ran;
    for (int i = 0; i < 4; ++i) {
        executor.post([&, i] { ran.push_back(i); });
    }
    EXPECT_TRUE(ran.empty());
    // The index counts within what is still queued: runAt(2) takes 2 out of 0, 1, 2, 3, runOne
    // then takes 0, and drain runs the remaining 1 and 3.
    executor.runAt(2);
    executor.runOne();
    EXPECT_EQ(executor.drain(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{2, 0, 1, 3}));
    EXPECT_FALSE(executor.runOne());
    EXPECT_THROW(executor.runAt(0), std::out_of_range);
}

TEST(ManualExecutorTest, WorkMayPostMoreWhileItRuns) {
    // The queue's lock is not held while work runs: posting from inside would deadlock.
    ManualExecutor executor;
    int depth = 0;
    std::function<void()> again = [&] {
        if (++depth < 3) {
            executor.post(again);
        }
    };
    executor.post(again);
    // Work posted during the drain is run and counted by the same drain.
    EXPECT_EQ(executor.drain(), 3u);
}

TEST(ManualExecutorTest, WaitsForWorkFromOtherThreads) {
    ManualExecutor executor;
    std::jthread poster([&] {
        for (int i = 0; i < 3; ++i) {
            executor.post([] {});
        }
    });
    EXPECT_TRUE(executor.waitForPending(3));
    EXPECT_EQ(executor.drain(), 3u);
    EXPECT_FALSE(executor.waitForPending(1, std::chrono::milliseconds(10)));
}

TEST(QtMainExecutorTest, RunsPostsFromAnyThreadOnTheEventLoopThread) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    std::vector<std::thread::id> ranOn;
    {
        QtMainExecutor executor;
        std::jthread poster([&] {
            executor.post([&] { ranOn.push_back(std::this_thread::get_id()); });
            executor.post([&] { QCoreApplication::quit(); });
        });
        // Both posts are queued before the loop starts; the quit comes second, so the thread id is
        // recorded before exec returns 0. The timer turns a lost post into exit code 1 instead of
        // a hang.
        poster.join();
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        EXPECT_EQ(QCoreApplication::exec(), 0);
        ASSERT_EQ(ranOn.size(), 1u);
        EXPECT_EQ(ranOn[0], std::this_thread::get_id());

        executor.post([&] { ranOn.push_back({}); });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ranOn.size(), 1u) << "work queued when the executor went is dropped";
}

} // namespace
} // namespace tesk::app
