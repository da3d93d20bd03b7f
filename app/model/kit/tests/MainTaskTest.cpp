#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;

// Opens named documents the way a window model does: every open bumps the generation, cancels
// the previous open and awaits its end, and goes on only while its generation is current.
class OpeningModel {
public:
    using Work = std::function<std::string(std::stop_token, const std::string&)>;

    OpeningModel(MainExecutor& executor, Work work) : executor_(executor), work_(std::move(work)) {}

    void open(std::string name) { openTask_ = run(std::move(openTask_), std::move(name), ++generation_); }

    Property<std::string> shown{""};
    Property<std::string> failure{""};
    std::vector<std::string> finished; // names whose task ran to its end, in order

private:
    MainTask<> run(MainTask<> previous, std::string name, int generation) {
        previous.cancel();
        co_await completionOf(std::move(previous));
        if (generation != generation_) {
            finished.push_back(name + ":superseded");
            co_return;
        }
        try {
            auto read = [work = work_, name](std::stop_token stop) { return work(stop, name); };
            auto text = co_await offMain(executor_, runner_, read);
            if (generation == generation_) {
                shown.set(text);
            }
            finished.push_back(name);
        } catch (const TeskCancellationError&) {
            finished.push_back(name + ":cancelled");
        } catch (const std::exception& error) {
            failure.set(error.what());
        }
    }

    MainExecutor& executor_;
    Work work_;
    int generation_ = 0;
    TaskRunner runner_; // before the tasks: they go first, then the runner joins their work
    MainTask<> openTask_;
};

// Work that waits until it is asked to stop or let go, and ignores the stop when told to.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> stopsSeen{0};
    // A stopped pass ends only once the test lets it, so that its result cannot reach the main
    // queue before the test has looked at it.
    std::atomic<bool> holdStopped{false};
    bool ignoreStop = false;

    std::string pass(std::stop_token stop, const std::string& name) {
        while (!open.load()) {
            if (stop.stop_requested()) {
                ++stopsSeen;
                if (!ignoreStop) {
                    while (holdStopped.load()) {
                        std::this_thread::sleep_for(1ms);
                    }
                    return name + ":stopped";
                }
                while (!open.load()) {
                    std::this_thread::sleep_for(1ms);
                }
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        return "document " + name;
    }
};

TEST(MainTaskTest, NewOpenCancelsAndAwaitsThePreviousThenChecksItsGeneration) {
    for (const bool ignoreStop : {false, true}) {
        SCOPED_TRACE(ignoreStop ? "the old work ignores the stop" : "the old work stops");
        ManualExecutor executor;
        Gate gate;
        gate.ignoreStop = ignoreStop;
        gate.holdStopped = true;
        OpeningModel model(executor, [&](std::stop_token stop, const std::string& name) {
            return name == "a" ? gate.pass(stop, name) : "document " + name;
        });
        int shownCount = 0;
        auto watch = model.shown.observe([&] { ++shownCount; });

        model.open("a");
        model.open("b"); // cancels a and waits for it; its own work has not started
        model.open("c"); // cancels b while b still awaits a
        EXPECT_EQ(executor.pending(), 0u);
        gate.holdStopped = false;
        if (ignoreStop) {
            while (gate.stopsSeen.load() == 0) {
                std::this_thread::sleep_for(1ms);
            }
            gate.open = true; // its result arrives after all
        }
        ASSERT_TRUE(executor.waitForPending(1));
        executor.runOne(); // a ends cancelled, b finds its generation gone, c starts its work
        ASSERT_TRUE(executor.waitForPending(1));
        executor.runOne(); // c's result
        EXPECT_EQ(executor.pending(), 0u);

        EXPECT_EQ(model.finished, (std::vector<std::string>{"a:cancelled", "b:superseded", "c"}));
        EXPECT_EQ(model.shown.get(), "document c");
        EXPECT_EQ(shownCount, 1) << "a late or superseded result is never shown";
        EXPECT_EQ(gate.stopsSeen.load(), 1);
    }
}

// A relay of progress events: each event carries its sequence number, and an older one that
// arrives after a newer one is dropped.
struct ProgressModel {
    Property<int> latest{0};
    void receive(int sequence) {
        if (sequence > latest.get()) {
            latest.set(sequence);
        }
    }
};

TEST(MainTaskTest, ReplayedProgressArrivingOutOfOrderShowsTheNewest) {
    ManualExecutor executor;
    ProgressModel model;
    std::vector<int> shown;
    auto watch = model.latest.observe([&] { shown.push_back(model.latest.get()); });
    // Posted from the signing thread in order 5, 6, 7; the main thread is made to see 5, 7, 6.
    std::jthread([&] {
        for (const int sequence : {5, 6, 7}) {
            executor.post([&model, sequence] { model.receive(sequence); });
        }
    }).join();
    executor.runAt(0);
    executor.runAt(1);
    executor.runAt(0);
    EXPECT_EQ(shown, (std::vector<int>{5, 7}));
    EXPECT_EQ(model.latest.get(), 7);
}

TEST(MainTaskTest, ResultArrivingAfterTheModelWentIsDropped) {
    ManualExecutor executor;
    int shownCount = 0;
    {
        auto model = std::make_unique<OpeningModel>(executor, [](std::stop_token, const std::string& name) { return name; });
        auto watch = model->shown.observe([&] { ++shownCount; });
        model->open("a");
        ASSERT_TRUE(executor.waitForPending(1)); // the result is queued for the main thread
        model.reset();                            // and the window discards the model first
    }
    EXPECT_EQ(executor.drain(), 1u);
    EXPECT_EQ(shownCount, 0);

    // The same while the work still runs: discarding stops it and joins its thread.
    Gate gate;
    {
        OpeningModel model(executor, [&](std::stop_token stop, const std::string& name) { return gate.pass(stop, name); });
        model.open("b");
    }
    EXPECT_EQ(gate.stopsSeen.load(), 1);
    executor.drain();
}

TEST(MainTaskTest, ErrorsAndValuesPassToTheAwaitingTask) {
    ManualExecutor executor;
    OpeningModel model(executor, [](std::stop_token, const std::string& name) -> std::string {
        if (name == "bad") {
            throw std::runtime_error("unreadable");
        }
        return name;
    });
    model.open("bad");
    ASSERT_TRUE(executor.waitForPending(1));
    executor.drain();
    EXPECT_EQ(model.failure.get(), "unreadable");

    TaskRunner runner;
    std::vector<std::string> log;
    auto inner = [&]() -> MainTask<int> {
        auto answer = [](std::stop_token) { return 41; };
        co_return co_await offMain(executor, runner, answer) + 1;
    };
    auto outer = [&]() -> MainTask<> {
        const int value = co_await inner();
        log.push_back(std::to_string(value));
    };
    auto task = outer();
    EXPECT_FALSE(task.done());
    ASSERT_TRUE(executor.waitForPending(1));
    executor.drain();
    EXPECT_TRUE(task.done());
    EXPECT_EQ(log, (std::vector<std::string>{"42"}));
}

TEST(MainTaskTest, TaskDiscardedByItsOwnObserverEndsSafely) {
    // The task's own step tells an observer that drops the task's value while the task runs;
    // the coroutine frees itself when it ends (AddressSanitizer checks it).
    ManualExecutor executor;
    TaskRunner runner;
    Property<int> value(0);
    MainTask<> task;
    bool reachedEnd = false;
    auto watch = value.observe([&] { task = MainTask<>(); });
    auto body = [&]() -> MainTask<> {
        auto one = [](std::stop_token) { return 1; };
        const int result = co_await offMain(executor, runner, one);
        value.set(result);
        reachedEnd = true;
    };
    task = body();
    ASSERT_TRUE(executor.waitForPending(1));
    executor.drain();
    EXPECT_TRUE(reachedEnd);
    EXPECT_TRUE(task.done());
}

TEST(MainTaskTest, CancelledTaskStartsNoBackgroundWork) {
    ManualExecutor executor;
    TaskRunner runner;
    std::atomic<int> started{0};
    bool cancelled = false;
    MainTask<> previous;
    auto body = [&](MainTask<> before) -> MainTask<> {
        co_await completionOf(std::move(before));
        try {
            auto start = [&](std::stop_token) { ++started; };
            co_await offMain(executor, runner, start);
        } catch (const TeskCancellationError&) {
            cancelled = true;
        }
    };
    auto waiting = [&]() -> MainTask<> {
        auto nothing = [](std::stop_token) {};
        co_await offMain(executor, runner, nothing);
    };
    previous = waiting();
    auto task = body(std::move(previous));
    task.cancel();
    ASSERT_TRUE(executor.waitForPending(1));
    executor.drain();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(started.load(), 0);
}

} // namespace
} // namespace tesk::app
