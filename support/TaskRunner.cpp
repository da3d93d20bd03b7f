#include "support/TaskRunner.hpp"

#include "platform/Cancellation.hpp"
#include "platform/Checked.hpp"

#include <algorithm>
#include <thread>
#include <vector>

namespace tesk {

namespace {

// The process's workers. A job is handed to the worker that went idle last (its stack and heap
// are the warmest); with none idle, a new worker takes it. A worker that finds enough others idle
// ends instead of waiting.
class WorkerPool {
public:
    static WorkerPool& shared() {
        // Never destroyed: idle workers wait on it until the process ends.
        static WorkerPool* const pool = new WorkerPool;
        return *pool;
    }

    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        if (!idle_.empty()) {
            Worker* worker = idle_.back();
            idle_.pop_back();
            worker->job = std::move(job);
            worker->wake.notify_one();
            return;
        }
        ++workers_;
        lock.unlock();
        try {
            std::thread([this, job = std::move(job)]() mutable { serve(std::move(job)); }).detach();
        } catch (...) {
            lock.lock();
            --workers_;
            throw;
        }
    }

    std::size_t workerCount() {
        const std::lock_guard lock(mutex_);
        return workers_;
    }

    std::size_t idleWorkerCount() {
        const std::lock_guard lock(mutex_);
        return idle_.size();
    }

private:
    struct Worker {
        std::condition_variable wake;
        std::function<void()> job;
    };

    void serve(std::function<void()> job) {
        Worker self;
        for (;;) {
            job();
            job = nullptr;
            std::unique_lock lock(mutex_);
            if (idle_.size() >= TaskRunner::keptWorkerCount()) {
                --workers_;
                return;
            }
            idle_.push_back(&self);
            self.wake.wait(lock, [&self] { return static_cast<bool>(self.job); });
            job = std::move(self.job);
            self.job = nullptr;
        }
    }

    std::mutex mutex_;
    std::vector<Worker*> idle_; // the one idle longest first
    std::size_t workers_ = 0;
};

// The runner whose task the calling thread is running, if any.
thread_local const void* runningFor = nullptr;

} // namespace

TaskRunner::TaskRunner() : state_(std::make_shared<State>()) {}

TaskRunner::~TaskRunner() { shutdown(); }

std::size_t TaskRunner::keptWorkerCount() noexcept {
    static const std::size_t count = std::max(2U, std::thread::hardware_concurrency());
    return count;
}

std::size_t TaskRunner::workerCount() noexcept { return WorkerPool::shared().workerCount(); }

std::size_t TaskRunner::idleWorkerCount() noexcept { return WorkerPool::shared().idleWorkerCount(); }

std::optional<TaskRunner::Handle> TaskRunner::start(std::function<void(std::stop_token)> body) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) {
        return std::nullopt;
    }
    const Handle handle{state_->nextHandle++};
    std::stop_token token = state_->tasks[handle.value].stop.get_token();
    lock.unlock();
    // The task's work and everything it holds are gone before its end is reported: a runner that
    // has seen every task end may free what the work referred to.
    auto job = [state = state_, id = handle.value, token = std::move(token), body = std::move(body)]() mutable {
        runningFor = state.get();
        {
            // The cancellation points below (an HTTP exchange, a paced wait) ask the thread's
            // scope, not the token handed to the body: without it a cancelled task waits out its
            // deadlines.
            const PlatformCancellationScope scope(token);
            body(std::move(token));
        }
        body = nullptr;
        runningFor = nullptr;
        const std::lock_guard hold(state->mutex);
        if (auto found = state->tasks.find(id); found != state->tasks.end()) {
            found->second.done = true;
        }
        state->ended.notify_all();
    };
    try {
        WorkerPool::shared().run(std::move(job));
    } catch (...) {
        // No thread could be had. A shutdown() may already be waiting for this task: it learns
        // that the task is gone, and the caller learns why.
        lock.lock();
        state_->tasks.erase(handle.value);
        state_->ended.notify_all();
        throw;
    }
    return handle;
}

void TaskRunner::cancel(Handle task) {
    std::stop_source stop;
    {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->tasks.find(task.value);
        if (found == state_->tasks.end()) {
            return;
        }
        found->second.released = true;
        stop = found->second.stop;
    }
    // Outside the lock: the task's stop callbacks run here and may call the runner.
    stop.request_stop();
}

void TaskRunner::release(Handle task) {
    const std::lock_guard lock(state_->mutex);
    if (auto found = state_->tasks.find(task.value); found != state_->tasks.end()) {
        found->second.released = true;
    }
}

void TaskRunner::joinFinished() {
    const std::lock_guard lock(state_->mutex);
    std::erase_if(state_->tasks, [](const auto& entry) { return entry.second.released && entry.second.done; });
}

void TaskRunner::shutdown() {
    teskPrecondition(runningFor != state_.get(), "a task shut its own runner down");
    std::vector<std::stop_source> stops;
    {
        const std::lock_guard lock(state_->mutex);
        state_->closed = true;
        for (auto& [handle, task] : state_->tasks) {
            stops.push_back(task.stop);
        }
    }
    for (auto& stop : stops) {
        stop.request_stop();
    }
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [this] {
        return std::all_of(state_->tasks.begin(), state_->tasks.end(), [](const auto& entry) { return entry.second.done; });
    });
    state_->tasks.clear();
}

std::size_t TaskRunner::taskCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

} // namespace tesk
