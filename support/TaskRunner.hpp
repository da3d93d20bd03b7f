#pragma once

// Tasks for a monitor object, run on the process's long-lived worker threads: started with a
// stop token, cancelled or let go when the monitor no longer needs them, forgotten once they have
// returned, and all stopped and waited for when the owner goes. Nothing of a task outlives its
// runner.
//
// The workers are shared by every runner. A task never waits for a free worker: when all are
// busy (tasks that wait for a card, a stream or another task), one more is started, and it ends
// once there are idle workers enough again. So a task may wait for another task without starving
// anything, and in the steady state work lands on a thread whose stack and heap are already in
// use instead of on a new one.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tesk {

class TaskRunner {
public:
    // Names one started task.
    struct Handle {
        std::uint64_t value = 0;
        friend bool operator==(const Handle&, const Handle&) = default;
    };

    TaskRunner();
    // shutdown().
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs `body` on a worker, its stop token installed as the thread's cancellation scope;
    // nothing is started once the runner has shut down. Throws std::system_error when no thread
    // could be had for it, and then nothing of the task remains.
    std::optional<Handle> start(std::function<void(std::stop_token)> body);
    // Asks the task to stop and lets it go.
    void cancel(Handle task);
    // Lets the task go without asking it to stop (it has handed over its work).
    void release(Handle task);
    // Forgets every task that was let go and has returned. Any thread may call it, also a task
    // of the runner: it never waits for a running task.
    void joinFinished();
    // Asks every task to stop and waits for all of them; starts nothing afterwards. Not from a
    // task of this runner.
    void shutdown();

    // Tasks started and not yet forgotten.
    std::size_t taskCount() const;

    // Idle workers kept for later tasks: one per processor, at least two.
    static std::size_t keptWorkerCount() noexcept;
    // Workers alive now, busy or idle.
    static std::size_t workerCount() noexcept;
    // Workers waiting for a task now.
    static std::size_t idleWorkerCount() noexcept;

private:
    struct Task {
        std::stop_source stop;
        bool done = false;
        bool released = false;
    };
    // Shared with the tasks, which report their end into it.
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool closed = false;
        std::uint64_t nextHandle = 1;
        std::map<std::uint64_t, Task> tasks;
    };

    std::shared_ptr<State> state_;
};

} // namespace tesk
