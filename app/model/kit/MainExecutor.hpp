#pragma once

// The main thread's queue of work. Background work hands its results to main-thread models only
// through `post`; the program runs the queue in its Qt event loop (`QtMainExecutor`), tests in a
// `ManualExecutor` they drain themselves, so every interleaving of results can be replayed in a
// chosen order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tesk::app {

class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Queues `work` to run on the main thread after what is queued already; from any thread.
    // Never runs it inside the call. Work queued after the executor has stopped is dropped.
    virtual void post(std::function<void()> work) = 0;
};

// A queue that runs only when the test says so.
class ManualExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override;

    std::size_t pending() const;
    // Runs the oldest queued work; false when there was none.
    bool runOne();
    // Runs the work at `index` in the queue (0 is the oldest) ahead of the rest, to replay an
    // arrival order other than the posting order.
    void runAt(std::size_t index);
    // Runs queued work, also what it queues, until none is left; returns how many ran.
    std::size_t drain();
    // Waits up to `timeout` until `count` pieces of work are queued (background work posting
    // its result); false when they did not come.
    bool waitForPending(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::function<void()> take(std::size_t index);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// The Qt event loop of the thread that made it (the main thread). Work runs as a queued call on
// a context object; work still queued when the executor goes is dropped. Whoever posts from
// another thread is stopped and joined before the executor goes.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> work) override;

private:
    std::unique_ptr<QObject> context_;
};

} // namespace tesk::app
