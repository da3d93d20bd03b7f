#include "support/TaskRunner.hpp"

#include "platform/Cancellation.hpp"
#include "platform/Checked.hpp"

#include <vector>

namespace tesk {

TaskRunner::~TaskRunner() { shutdown(); }

std::optional<TaskRunner::Handle> TaskRunner::start(std::function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return std::nullopt;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([done, body = std::move(body)](std::stop_token stop) {
        // The cancellation points below (an HTTP exchange, a paced wait) ask the thread's scope,
        // not the token handed to the body: without it a cancelled task waits out its deadlines.
        const PlatformCancellationScope scope(stop);
        body(std::move(stop));
        done->store(true);
    });
    const Handle handle{nextHandle_++};
    tasks_.emplace(handle.value, Task{std::move(thread), std::move(done)});
    return handle;
}

void TaskRunner::cancel(Handle task) {
    std::lock_guard lock(mutex_);
    if (auto found = tasks_.find(task.value); found != tasks_.end()) {
        found->second.thread.request_stop();
        found->second.released = true;
    }
}

void TaskRunner::release(Handle task) {
    std::lock_guard lock(mutex_);
    if (auto found = tasks_.find(task.value); found != tasks_.end()) {
        found->second.released = true;
    }
}

void TaskRunner::joinFinished() {
    std::vector<std::jthread> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->second.released && it->second.done->load() &&
                it->second.thread.get_id() != std::this_thread::get_id()) {
                finished.push_back(std::move(it->second.thread));
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& thread : finished) {
        thread.join();
    }
}

void TaskRunner::shutdown() {
    std::vector<std::jthread> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [handle, task] : tasks_) {
            teskPrecondition(task.thread.get_id() != std::this_thread::get_id(), "a task shut its own runner down");
            all.push_back(std::move(task.thread));
        }
        tasks_.clear();
    }
    for (auto& thread : all) {
        thread.request_stop();
    }
    for (auto& thread : all) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::size_t TaskRunner::taskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

} // namespace tesk
