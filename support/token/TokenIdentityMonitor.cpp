#include "support/token/TokenIdentityMonitor.hpp"

#include "platform/SecureRandom.hpp"
#include "support/TeskError.hpp"

#include <condition_variable>

namespace tesk {

void DurationTokenRefreshDelay::waitBeforeRefresh(std::stop_token stop) const {
    std::mutex mutex;
    std::condition_variable_any sleeper;
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + duration;
    sleeper.wait_until(lock, stop, until, [] { return false; });
    if (stop.stop_requested()) {
        throw TeskCancellationError(TeskCancellationError::Origin::system);
    }
}

std::shared_ptr<TokenIdentityMonitor> TokenIdentityMonitor::create(
    std::shared_ptr<const TokenIdentityEnumerating> repository, std::shared_ptr<const TokenEventWatching> watcher,
    std::chrono::nanoseconds refreshDelay) {
    teskPrecondition(repository != nullptr && watcher != nullptr, "a monitor needs a repository and a watcher");
    return std::shared_ptr<TokenIdentityMonitor>(
        new TokenIdentityMonitor(std::move(repository), std::move(watcher), refreshDelay));
}

TokenIdentityMonitor::TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                                           std::shared_ptr<const TokenEventWatching> watcher,
                                           std::chrono::nanoseconds refreshDelay)
    : repository_(std::move(repository)), watcher_(std::move(watcher)), refreshDelay_(refreshDelay) {}

template <typename Body>
TokenIdentityMonitor::Task TokenIdentityMonitor::startTask(Body body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([done, body = std::move(body)](std::stop_token stop) mutable {
        body(stop);
        done->store(true);
    });
    return {std::move(thread), std::move(done)};
}

TokenIdentityMonitor::~TokenIdentityMonitor() {
    // The last reference may be dropped by one of the monitor's own tasks: that one is let go,
    // every other is stopped and joined.
    std::vector<std::jthread> tasks;
    if (eventTask_) {
        tasks.push_back(std::move(eventTask_->thread));
    }
    if (pendingRefreshTask_) {
        tasks.push_back(std::move(pendingRefreshTask_->thread));
    }
    {
        std::lock_guard lock(retiredMutex_);
        for (auto& task : retired_) {
            tasks.push_back(std::move(task.thread));
        }
    }
    for (auto& task : tasks) {
        task.request_stop();
    }
    for (auto& task : tasks) {
        if (task.get_id() == std::this_thread::get_id()) {
            task.detach();
        } else if (task.joinable()) {
            task.join();
        }
    }
    for (auto& [id, subscriber] : subscribers_) {
        subscriber.finish();
    }
}

BoundedStream<TokenIdentityMonitorUpdate> TokenIdentityMonitor::updates() {
    SubscriberId id;
    platformSecureRandomBytes(id);
    auto [stream, continuation] = makeBoundedStream<TokenIdentityMonitorUpdate>(8);
    {
        std::lock_guard lock(executor_);
        subscribers_.emplace(id, continuation);
        continuation.setOnTermination([weak = weak_from_this(), id] {
            auto monitor = weak.lock();
            if (!monitor) {
                return;
            }
            // Off the subscriber's thread: the monitor may be busy listing the cards.
            monitor->retire(startTask([weak, id](std::stop_token) {
                if (auto owner = weak.lock()) {
                    owner->removeSubscriber(id);
                }
            }));
        });
        if (!eventTask_) {
            startObservingLocked();
        }
    }
    joinRetired();
    return std::move(stream);
}

void TokenIdentityMonitor::refresh() {
    {
        std::lock_guard lock(executor_);
        cancelTaskLocked(pendingRefreshTask_);
        publishRefreshLocked(TokenIdentityMonitorUpdate::Reason::manual);
    }
    joinRetired();
}

void TokenIdentityMonitor::startObservingLocked() {
    publishRefreshLocked(TokenIdentityMonitorUpdate::Reason::initial);
    eventTask_ = startTask([weak = weak_from_this(), events = std::make_shared<BoundedStream<TokenLifecycleEvent>>(
                                watcher_->events())](std::stop_token stop) {
        for (;;) {
            auto event = events->next(stop);
            if (!event || stop.stop_requested()) {
                return;
            }
            if (auto monitor = weak.lock()) {
                monitor->scheduleRefresh(*event);
            }
        }
    });
}

void TokenIdentityMonitor::scheduleRefresh(TokenLifecycleEvent event) {
    {
        std::lock_guard lock(executor_);
        cancelTaskLocked(pendingRefreshTask_);
        const auto reason = event == TokenLifecycleEvent::removed ? TokenIdentityMonitorUpdate::Reason::removal
                                                                  : TokenIdentityMonitorUpdate::Reason::insertion;
        pendingRefreshTask_ = startTask([weak = weak_from_this(), delay = refreshDelay_, reason](std::stop_token stop) {
            try {
                delay.waitBeforeRefresh(stop);
            } catch (const TeskCancellationError&) {
                return;
            }
            if (stop.stop_requested()) {
                return;
            }
            if (auto monitor = weak.lock()) {
                monitor->finishDebouncedRefresh(reason);
            }
        });
    }
    joinRetired();
}

void TokenIdentityMonitor::finishDebouncedRefresh(TokenIdentityMonitorUpdate::Reason reason) {
    std::lock_guard lock(executor_);
    // Whatever task the slot names now, it is cleared (see the debounce in the header).
    if (pendingRefreshTask_) {
        retire(std::move(*pendingRefreshTask_));
        pendingRefreshTask_.reset();
    }
    publishRefreshLocked(reason);
}

void TokenIdentityMonitor::publishRefreshLocked(TokenIdentityMonitorUpdate::Reason reason) {
    ++refreshSequence_; // wraps at 2^64
    TokenIdentityMonitorUpdate update;
    update.reason = reason;
    update.refreshSequence = refreshSequence_;
    try {
        update.identities = repository_->enumerateIdentities();
    } catch (const TokenIdentityRepositoryError& error) {
        update.error = error;
    } catch (...) {
        update.error = TokenIdentityRepositoryError::malformedIdentity(TokenIdentityRepositoryError::Component::queryResult);
    }
    for (const auto& [id, subscriber] : subscribers_) {
        subscriber.yield(update);
    }
}

void TokenIdentityMonitor::removeSubscriber(const SubscriberId& id) {
    {
        std::lock_guard lock(executor_);
        subscribers_.erase(id);
        if (subscribers_.empty()) {
            cancelTaskLocked(pendingRefreshTask_);
            cancelTaskLocked(eventTask_);
        }
    }
    joinRetired();
}

void TokenIdentityMonitor::cancelTaskLocked(std::optional<Task>& task) {
    if (task) {
        task->thread.request_stop();
        retire(std::move(*task));
        task.reset();
    }
}

void TokenIdentityMonitor::retire(Task task) {
    std::lock_guard lock(retiredMutex_);
    retired_.push_back(std::move(task));
}

void TokenIdentityMonitor::joinRetired() {
    std::vector<std::jthread> finished;
    {
        std::lock_guard lock(retiredMutex_);
        for (auto it = retired_.begin(); it != retired_.end();) {
            if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
                finished.push_back(std::move(it->thread));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& thread : finished) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

} // namespace tesk
