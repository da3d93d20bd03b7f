#pragma once

// Tasks on threads of their own for a monitor object: started with a stop token, cancelled or
// let go when the monitor no longer needs them, joined once they have returned, and all
// stopped and joined when the owner goes. Nothing of a task outlives its runner.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tesk {

class TaskRunner {
public:
    // Names one started task.
    struct Handle {
        std::uint64_t value = 0;
        friend bool operator==(const Handle&, const Handle&) = default;
    };

    TaskRunner() = default;
    // shutdown().
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs `body` on a thread of its own, its stop token installed as the thread's cancellation
    // scope; nothing is started once the runner has shut down.
    std::optional<Handle> start(std::function<void(std::stop_token)> body);
    // Asks the task to stop and lets it go.
    void cancel(Handle task);
    // Lets the task go without asking it to stop (it has handed over its work).
    void release(Handle task);
    // Joins every task that was let go and has returned. Any thread may call it, also a task of
    // the runner: it never waits for a running task and never joins the calling thread.
    void joinFinished();
    // Asks every task to stop and waits for all of them; starts nothing afterwards. Not from a
    // task of this runner.
    void shutdown();

    // Tasks started and not yet joined.
    std::size_t taskCount() const;

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
        bool released = false;
    };

    mutable std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t nextHandle_ = 1;
    std::map<std::uint64_t, Task> tasks_;
};

} // namespace tesk
