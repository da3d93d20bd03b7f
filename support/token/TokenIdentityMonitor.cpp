#include "support/token/TokenIdentityMonitor.hpp"

#include "platform/SecureRandom.hpp"
#include "support/TeskError.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

class TokenIdentityMonitor::Core : public std::enable_shared_from_this<Core> {
public:
    using Reason = TokenIdentityMonitorUpdate::Reason;
    using SubscriberId = std::array<std::uint8_t, 16>;

    Core(std::shared_ptr<const TokenIdentityEnumerating> repository, std::shared_ptr<const TokenEventWatching> watcher,
         std::chrono::nanoseconds refreshDelay)
        : repository_(std::move(repository)), watcher_(std::move(watcher)), refreshDelay_(refreshDelay) {}

    BoundedStream<TokenIdentityMonitorUpdate> updates() {
        SubscriberId id;
        platformSecureRandomBytes(id);
        auto [stream, continuation] = makeBoundedStream<TokenIdentityMonitorUpdate>(8);
        {
            std::lock_guard lock(executor_);
            teskPrecondition(!closed_, "subscribed to a monitor that is shutting down");
            subscribers_.emplace(id, continuation);
            continuation.setOnTermination([weak = weak_from_this(), id] {
                auto core = weak.lock();
                if (!core) {
                    return;
                }
                // Off the subscriber's thread: the monitor may be busy listing the cards.
                core->startRetiredTask([weak, id](std::stop_token) {
                    if (auto owner = weak.lock()) {
                        owner->removeSubscriber(id);
                    }
                });
            });
            if (!eventTask_) {
                startObservingLocked();
            }
        }
        joinFinished();
        return std::move(stream);
    }

    void refresh() {
        {
            std::lock_guard lock(executor_);
            cancelTaskLocked(pendingRefreshTask_);
            publishRefreshLocked(Reason::manual);
        }
        joinFinished();
    }

    // Called by the owner's destructor, never by a task: stops every task and joins it.
    void shutdown() {
        std::vector<std::jthread> tasks;
        {
            std::lock_guard lock(executor_);
            closed_ = true;
            for (auto* task : {&eventTask_, &pendingRefreshTask_}) {
                if (*task) {
                    tasks.push_back(std::move((*task)->thread));
                    task->reset();
                }
            }
        }
        {
            std::lock_guard lock(retiredMutex_);
            retiredClosed_ = true;
            for (auto& task : retired_) {
                tasks.push_back(std::move(task.thread));
            }
            retired_.clear();
        }
        for (auto& task : tasks) {
            task.request_stop();
        }
        for (auto& task : tasks) {
            if (task.joinable()) {
                task.join();
            }
        }
        std::map<SubscriberId, BoundedStreamContinuation<TokenIdentityMonitorUpdate>> subscribers;
        {
            std::lock_guard lock(executor_);
            subscribers.swap(subscribers_);
        }
        for (auto& [id, subscriber] : subscribers) {
            subscriber.finish();
        }
    }

private:
    // A task's thread and whether its body has returned (so joining it cannot wait).
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    template <typename Body>
    static Task startTask(Body body) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread([done, body = std::move(body)](std::stop_token stop) mutable {
            body(stop);
            done->store(true);
        });
        return {std::move(thread), std::move(done)};
    }

    template <typename Body>
    void startRetiredTask(Body body) {
        std::lock_guard lock(retiredMutex_);
        if (!retiredClosed_) {
            retired_.push_back(startTask(std::move(body)));
        }
    }

    void startObservingLocked() {
        publishRefreshLocked(Reason::initial);
        auto events = std::make_shared<BoundedStream<TokenLifecycleEvent>>(watcher_->events());
        eventTask_ = startTask([weak = weak_from_this(), events](std::stop_token stop) {
            for (;;) {
                auto event = events->next(stop);
                if (!event || stop.stop_requested()) {
                    return;
                }
                if (auto core = weak.lock()) {
                    core->scheduleRefresh(*event);
                }
            }
        });
    }

    void scheduleRefresh(TokenLifecycleEvent event) {
        {
            std::lock_guard lock(executor_);
            if (closed_) {
                return;
            }
            cancelTaskLocked(pendingRefreshTask_);
            const auto reason = event == TokenLifecycleEvent::removed ? Reason::removal : Reason::insertion;
            pendingRefreshTask_ = startTask([weak = weak_from_this(), delay = refreshDelay_, reason](std::stop_token stop) {
                try {
                    delay.waitBeforeRefresh(stop);
                } catch (const TeskCancellationError&) {
                    return;
                }
                if (stop.stop_requested()) {
                    return;
                }
                if (auto core = weak.lock()) {
                    core->finishDebouncedRefresh(reason);
                }
            });
        }
        joinFinished();
    }

    void finishDebouncedRefresh(Reason reason) {
        std::lock_guard lock(executor_);
        if (closed_) {
            return;
        }
        // Whatever task the slot names now is let go without a look: a newer one, no longer
        // reachable through the slot, publishes too when its own wait ends.
        if (pendingRefreshTask_) {
            retire(std::move(*pendingRefreshTask_));
            pendingRefreshTask_.reset();
        }
        publishRefreshLocked(reason);
    }

    void publishRefreshLocked(Reason reason) {
        ++refreshSequence_; // wraps at 2^64
        TokenIdentityMonitorUpdate update;
        update.reason = reason;
        update.refreshSequence = refreshSequence_;
        try {
            update.identities = repository_->enumerateIdentities();
        } catch (const TokenIdentityRepositoryError& error) {
            update.error = error;
        } catch (...) {
            update.error = TokenIdentityRepositoryError(TokenIdentityRepositoryError::Reason::malformedIdentity,
                                                        TokenIdentityRepositoryError::Component::queryResult);
        }
        for (const auto& [id, subscriber] : subscribers_) {
            subscriber.yield(update);
        }
    }

    void removeSubscriber(const SubscriberId& id) {
        {
            std::lock_guard lock(executor_);
            subscribers_.erase(id);
            if (subscribers_.empty()) {
                cancelTaskLocked(pendingRefreshTask_);
                cancelTaskLocked(eventTask_);
            }
        }
        joinFinished();
    }

    void cancelTaskLocked(std::optional<Task>& task) {
        if (task) {
            task->thread.request_stop();
            retire(std::move(*task));
            task.reset();
        }
    }

    void retire(Task task) {
        std::lock_guard lock(retiredMutex_);
        retired_.push_back(std::move(task));
    }

    // Joins the retired tasks that have finished; any thread may, since none of them waits.
    void joinFinished() {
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

    std::shared_ptr<const TokenIdentityEnumerating> repository_;
    std::shared_ptr<const TokenEventWatching> watcher_;
    DurationTokenRefreshDelay refreshDelay_;

    std::mutex executor_;
    bool closed_ = false;
    std::map<SubscriberId, BoundedStreamContinuation<TokenIdentityMonitorUpdate>> subscribers_;
    std::optional<Task> eventTask_;
    std::optional<Task> pendingRefreshTask_;
    std::uint64_t refreshSequence_ = 0;

    // Tasks that were cancelled or have handed over; the owner's shutdown joins the rest.
    std::mutex retiredMutex_;
    bool retiredClosed_ = false;
    std::vector<Task> retired_;
};

TokenIdentityMonitor::TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                                           std::shared_ptr<const TokenEventWatching> watcher,
                                           std::chrono::nanoseconds refreshDelay) {
    teskPrecondition(repository != nullptr && watcher != nullptr, "a monitor needs a repository and a watcher");
    core_ = std::make_shared<Core>(std::move(repository), std::move(watcher), refreshDelay);
}

TokenIdentityMonitor::~TokenIdentityMonitor() { core_->shutdown(); }

BoundedStream<TokenIdentityMonitorUpdate> TokenIdentityMonitor::updates() { return core_->updates(); }

void TokenIdentityMonitor::refresh() { core_->refresh(); }

} // namespace tesk
