// The concurrency kit of monitor objects: the bounded stream, the task runner, the monitored
// state and work run beside the calling task. Every wait is bounded, so a fault fails a test instead of hanging it.

#include "support/BoundedStream.hpp"
#include "support/ConcurrentTask.hpp"
#include "support/Monitored.hpp"
#include "support/TaskRunner.hpp"
#include "support/tests/StorageTestSupport.hpp"
#include "support/tests/SystemCallShim.hpp"
#include "platform/TeskError.hpp"
#include "platform/Cancellation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tesk {
namespace {

using namespace std::chrono_literals;

constexpr auto patience = 5s;

template <typename Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(BoundedStream, KeepsTheNewestAndEndsOnceFromEitherSide) {
    auto [stream, continuation] = makeBoundedStream<int>(16);
    int terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    for (int i = 0; i < 20; ++i) {
        continuation.yield(i);
    }
    EXPECT_EQ(stream.nextFor(0ms), 4);
    continuation.finish();
    continuation.yield(99); // after the end: nowhere
    int remaining = 0;
    while (stream.next()) {
        ++remaining;
    }
    EXPECT_EQ(remaining, 15);
    stream.terminate();
    EXPECT_EQ(terminations, 1);

    // A consumer that stops ends the stream for the producer.
    auto [other, producer] = makeBoundedStream<int>(1);
    bool ended = false;
    producer.setOnTermination([&] { ended = true; });
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(other.next(stop.get_token()).has_value());
    EXPECT_TRUE(ended);
}

TEST(BoundedStream, AWaitingConsumerWakesForAValueFromAnotherThread) {
    auto [stream, continuation] = makeBoundedStream<int>(2);
    std::jthread producer([continuation] {
        std::this_thread::sleep_for(20ms);
        continuation.yield(42);
    });
    EXPECT_EQ(stream.nextFor(patience), 42);
    EXPECT_FALSE(stream.nextFor(10ms).has_value()); // nothing more, and the stream goes on
    EXPECT_FALSE(stream.hasEnded());
}

TEST(TaskRunner, CancelledTasksStopAndAreJoinedOnceTheyHaveReturned) {
    TaskRunner runner;
    std::atomic<bool> stopped{false};
    const auto task = runner.start([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        stopped = true;
    });
    ASSERT_TRUE(task.has_value());
    runner.joinFinished(); // not let go yet: stays
    EXPECT_EQ(runner.taskCount(), 1U);
    runner.cancel(*task);
    EXPECT_TRUE(eventually([&] {
        runner.joinFinished();
        return runner.taskCount() == 0;
    }));
    EXPECT_TRUE(stopped);
}

// The layers below (an HTTP exchange, a card wait) ask the thread's cancellation scope, not the
// body's token: a cancelled or shut-down runner must reach them too.
TEST(TaskRunner, CancellationReachesTheCancellationPointsOfItsTasks) {
    for (const bool byShutdown : {false, true}) {
        SCOPED_TRACE(byShutdown ? "shutdown" : "cancel");
        TaskRunner runner;
        std::promise<bool> seen;
        std::latch started(1);
        const auto task = runner.start([&](std::stop_token stop) {
            const bool before = platformIsCurrentTaskCancelled();
            started.count_down();
            std::mutex mutex;
            std::condition_variable_any sleeper;
            std::unique_lock lock(mutex);
            sleeper.wait_for(lock, stop, patience, [] { return false; });
            seen.set_value(!before && platformIsCurrentTaskCancelled());
        });
        ASSERT_TRUE(task.has_value());
        started.wait();
        auto outcome = seen.get_future();
        if (byShutdown) {
            runner.shutdown();
        } else {
            runner.cancel(*task);
        }
        ASSERT_EQ(outcome.wait_for(patience), std::future_status::ready);
        EXPECT_TRUE(outcome.get());
    }
}

TEST(TaskRunner, JoiningNeverWaitsForARunningTaskNorForItself) {
    TaskRunner runner;
    std::latch release(1);
    // Let go while it still runs: joinFinished passes it by.
    const auto running = runner.start([&](std::stop_token) { release.wait(); });
    runner.release(*running);
    runner.joinFinished();
    EXPECT_EQ(runner.taskCount(), 1U);

    // A task that lets itself go and joins from its own thread does not join itself.
    std::promise<void> joined;
    const auto self = std::make_shared<std::optional<TaskRunner::Handle>>();
    std::latch started(1);
    *self = runner.start([&, self](std::stop_token) {
        started.wait();
        runner.release(**self);
        runner.joinFinished();
        joined.set_value();
    });
    started.count_down();
    EXPECT_EQ(joined.get_future().wait_for(patience), std::future_status::ready);

    release.count_down();
    EXPECT_TRUE(eventually([&] {
        runner.joinFinished();
        return runner.taskCount() == 0;
    }));
}

TEST(TaskRunner, ShutdownStopsAndJoinsEveryTaskAndStartsNoMore) {
    std::atomic<int> finished{0};
    {
        TaskRunner runner;
        for (int i = 0; i < 3; ++i) {
            runner.start([&](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any sleeper;
                std::unique_lock lock(mutex);
                sleeper.wait_for(lock, stop, 1h, [] { return false; });
                ++finished;
            });
        }
        runner.shutdown();
        EXPECT_EQ(finished.load(), 3); // synchronously
        EXPECT_EQ(runner.taskCount(), 0U);
        EXPECT_FALSE(runner.start([](std::stop_token) {}).has_value());
    }
    // The destructor does the same.
    std::atomic<bool> ran{false};
    {
        TaskRunner runner;
        runner.start([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            ran = true;
        });
    }
    EXPECT_TRUE(ran);
}

// What a worker thread's earlier task left behind.
thread_local bool ranATaskBefore = false;

TEST(TaskRunner, LaterTasksRunOnTheThreadsOfEarlierOnes) {
    TaskRunner runner;
    int onAnEarlierTasksThread = 0;
    for (int i = 0; i < 10; ++i) {
        std::promise<bool> found;
        const auto task = runner.start([&](std::stop_token) {
            found.set_value(std::exchange(ranATaskBefore, true));
        });
        ASSERT_TRUE(task.has_value());
        runner.release(*task);
        auto answer = found.get_future();
        ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
        onAnEarlierTasksThread += answer.get() ? 1 : 0;
        ASSERT_TRUE(eventually([&] {
            runner.joinFinished();
            return runner.taskCount() == 0;
        }));
    }
    EXPECT_GE(onAnEarlierTasksThread, 5);
}

// Keeps every worker of the process busy until it goes, so that the next task needs a new
// thread. A worker still on its way to idle from an earlier test is waited for and taken too.
class BusyWorkers {
public:
    BusyWorkers() {
        EXPECT_TRUE(eventually([&] {
            while (TaskRunner::idleWorkerCount() > 0) {
                runner_.start([this](std::stop_token) { release_.wait(); });
                ++taken_;
            }
            return TaskRunner::workerCount() == taken_;
        }));
    }
    ~BusyWorkers() {
        release_.count_down();
        runner_.shutdown();
    }

private:
    std::latch release_{1};
    std::size_t taken_ = 0;
    TaskRunner runner_;
};

// The thread that ended its task last is the one whose stack and heap are warm.
TEST(TaskRunner, ATaskGoesToTheWorkerIdleMostRecently) {
    const BusyWorkers busy;
    TaskRunner runner;
    std::thread::id threads[2];
    std::latch bothRunning(2);
    std::latch releases[2]{std::latch(1), std::latch(1)};
    for (int i = 0; i < 2; ++i) {
        runner.start([&, i](std::stop_token) {
            threads[i] = std::this_thread::get_id();
            bothRunning.count_down();
            releases[i].wait();
        });
    }
    bothRunning.wait();
    ASSERT_NE(threads[0], threads[1]);
    // The first ends, then the second: the second has been idle for the shorter time.
    const std::size_t idleBefore = TaskRunner::idleWorkerCount();
    for (int i = 0; i < 2; ++i) {
        releases[i].count_down();
        ASSERT_TRUE(eventually([&] { return TaskRunner::idleWorkerCount() == idleBefore + 1 + static_cast<std::size_t>(i); }));
    }
    std::promise<std::thread::id> ranOn;
    runner.start([&](std::stop_token) { ranOn.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(ranOn.get_future().get(), threads[1]);
}

// A task whose thread cannot be created is reported to the caller and forgotten; a shutdown()
// already waiting for it returns.
TEST(TaskRunner, AStartWithoutAThreadWakesAWaitingShutdown) {
    const BusyWorkers busy;
    TaskRunner runner;
    std::latch stopAsked(1);
    runner.start([&](std::stop_token stop) {
        const std::stop_callback asked(stop, [&] { stopAsked.count_down(); });
        std::mutex mutex;
        std::condition_variable_any sleeper;
        std::unique_lock lock(mutex);
        sleeper.wait(lock, stop, [] { return false; });
    });
    std::future<void> shutdown;
    testing_support::failNextThreadStart([&] {
        // The second task is in the runner's books; the shutdown asks every task to stop and then
        // waits, here for the second task alone once the first has ended.
        shutdown = std::async(std::launch::async, [&] { runner.shutdown(); });
        stopAsked.wait();
        std::this_thread::sleep_for(100ms);
    });
    EXPECT_THROW(runner.start([](std::stop_token) {}), std::system_error);
    testing_support::finishWithin(20s, "the shutdown after a failed start", [&] { shutdown.get(); });
    EXPECT_EQ(runner.taskCount(), 0U);
}

TEST(TaskRunner, TasksThatWaitForEachOtherNeverStarveAndTheWorkersShrinkBack) {
    // More tasks than kept workers, each waiting until all have started: none may wait for a
    // worker that another waiting task holds.
    const std::size_t count = 3 * TaskRunner::keptWorkerCount();
    TaskRunner runner;
    std::latch allStarted(static_cast<std::ptrdiff_t>(count));
    std::atomic<std::size_t> met{0};
    for (std::size_t i = 0; i < count; ++i) {
        runner.start([&](std::stop_token) {
            allStarted.count_down();
            const auto deadline = std::chrono::steady_clock::now() + patience;
            while (!allStarted.try_wait() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            met += allStarted.try_wait() ? 1 : 0;
        });
    }
    runner.shutdown();
    EXPECT_EQ(met.load(), count);
    EXPECT_TRUE(eventually([] { return TaskRunner::workerCount() <= TaskRunner::keptWorkerCount(); }));
}

TEST(TaskRunner, CancellingOneTaskLeavesTheOthersRunning) {
    TaskRunner runner;
    std::atomic<bool> firstStopped{false};
    std::atomic<bool> secondStopped{false};
    const auto waitForStop = [](std::atomic<bool>& stopped) {
        return [&stopped](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            stopped = true;
        };
    };
    const auto first = runner.start(waitForStop(firstStopped));
    runner.start(waitForStop(secondStopped));
    runner.cancel(*first);
    EXPECT_TRUE(eventually([&] { return firstStopped.load(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(secondStopped);
    runner.shutdown();
    EXPECT_TRUE(secondStopped);
}

struct Card {
    bool signing = false; // what turns other callers away
    int signatures = 0;
};

TEST(Monitored, OthersSeeTheMarkWhileTheCallRunsOutsideTheMonitor) {
    Monitored<Card> card;
    std::latch inside(1);
    std::latch seen(1);
    std::jthread signer([&] {
        auto access = card.enter();
        access.awaiting([](Card& c) { c.signing = true; }, [](Card& c) { c.signing = false; },
                        [&] {
                            inside.count_down();
                            seen.wait(); // the slow card
                        });
        ++access->signatures; // back inside: re-validated and changed under the monitor
    });
    inside.wait();
    // The monitor is free while the card works, and the mark turns this caller away.
    EXPECT_TRUE(card.with([](Card& c) { return c.signing; }));
    seen.count_down();
    signer.join();
    EXPECT_EQ(card.with([](Card& c) { return std::pair(c.signing, c.signatures); }), std::pair(false, 1));
}

TEST(Monitored, AFailedCallStillUndoesItsMarkAndReentersTheMonitor) {
    Monitored<Card> card;
    {
        auto access = card.enter();
        EXPECT_THROW(access.awaiting([](Card& c) { c.signing = true; }, [](Card& c) { c.signing = false; },
                                     []() -> int { throw std::runtime_error("card removed"); }),
                     std::runtime_error);
        EXPECT_FALSE(access->signing);
        access->signatures = 5; // still held
    }
    EXPECT_EQ(card.with([](Card& c) { return c.signatures; }), 5);
}

TEST(Monitored, WaitingForTheStateLeavesTheMonitorToOthers) {
    Monitored<Card> card;
    std::promise<int> result;
    std::jthread waiter([&] {
        auto access = card.enter();
        access.waitUntil([](const Card& c) { return c.signatures == 2; });
        result.set_value(access->signatures);
    });
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(5ms);
        card.with([](Card& c) { ++c.signatures; });
    }
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(future.get(), 2);
}

// Work that runs until its cancellation point stops it, within the test's patience; `stopped`
// tells whether a stop reached it.
void untilStopped(std::atomic<bool>& started, std::atomic<bool>& stopped) {
    started = true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    try {
        while (std::chrono::steady_clock::now() < deadline) {
            teskCheckCancellation();
            std::this_thread::sleep_for(1ms);
        }
    } catch (const TeskCancellationError&) {
        stopped = true;
        throw;
    }
}

TEST(TeskConcurrentTask, HandsOverItsResultAndWhatItRaised) {
    int value = 0;
    TeskConcurrentTask done([&value] { value = 42; });
    done.wait();
    EXPECT_EQ(value, 42);

    TeskConcurrentTask failing([] { throw TeskInvariantError("concurrent-work-failed"); });
    try {
        failing.wait();
        ADD_FAILURE() << "the work's error was not passed on";
    } catch (const TeskInvariantError& error) {
        EXPECT_EQ(error.diagnosticCode().name(), "concurrent-work-failed");
    }
}

// A caller cancelled while it waits stops waiting and stops the work; a caller that leaves
// without waiting (it raised) stops the work too, and nothing of it runs on afterwards.
TEST(TeskConcurrentTask, StopsWithItsCaller) {
    std::atomic<bool> started = false;
    std::atomic<bool> stopped = false;
    std::stop_source caller;
    {
        const PlatformCancellationScope scope(caller.get_token());
        TeskConcurrentTask work([&] { untilStopped(started, stopped); });
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        std::jthread canceller([&caller] {
            std::this_thread::sleep_for(20ms);
            caller.request_stop();
        });
        EXPECT_THROW(work.wait(), TeskCancellationError);
    }
    EXPECT_TRUE(stopped);

    started = false;
    stopped = false;
    {
        TeskConcurrentTask work([&] { untilStopped(started, stopped); });
        ASSERT_TRUE(eventually([&] { return started.load(); }));
    }
    EXPECT_TRUE(stopped);
}

} // namespace
} // namespace tesk
