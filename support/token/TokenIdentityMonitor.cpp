/*
 * Publishes numbered snapshots of the identity list to a set of subscribers. The first subscriber
 * triggers an initial listing and a task that reads token events; each event starts a delayed
 * refresh that replaces the one still waiting, while a manual refresh skips the wait. Every path
 * ends in publishRefreshLocked, which lists once and yields the same update to all subscribers.
 * The state is guarded by executor_, and methods whose names end in Locked expect the caller to
 * hold it. When the last subscriber goes, observation stops until another one arrives.
 */
#include "support/token/TokenIdentityMonitor.hpp"

#include "support/TaskRunner.hpp"
#include "platform/TeskError.hpp"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>

namespace tesk {

void DurationTokenRefreshDelay::waitBeforeRefresh(std::stop_token stop) const {
    std::mutex mutex;
    std::condition_variable_any sleeper;
    std::unique_lock lock(mutex);
    // The deadline is fixed once, so spurious wake-ups do not lengthen the wait.
    const auto until = std::chrono::steady_clock::now() + duration;
    sleeper.wait_until(lock, stop, until, [] { return false; });
    // A stop request wins even if the time has run out as well, so a cancelled wait does not
    // return normally.
    if (stop.stop_requested()) {
        throw TeskCancellationError(TeskCancellationError::Origin::system);
    }
}

class TokenIdentityMonitor::Core : public std::enable_shared_from_this<Core> {
public:
    using Reason = TokenIdentityMonitorUpdate::Reason;
    using SubscriberId = std::array<std::uint64_t, 2>;

    Core(std::shared_ptr<const TokenIdentityEnumerating> repository, std::shared_ptr<const TokenEventWatching> watcher,
         std::shared_ptr<const TokenRefreshDelaying> refreshDelay, std::shared_ptr<TeskRandomNumberGenerator> random)
        : repository_(std::move(repository)), watcher_(std::move(watcher)), refreshDelay_(std::move(refreshDelay)),
          random_(std::move(random)) {}

    BoundedStream<TokenIdentityMonitorUpdate> updates() {
        auto [stream, continuation] = makeBoundedStream<TokenIdentityMonitorUpdate>(8);
        {
            std::lock_guard lock(executor_);
            teskPrecondition(!closed_, "subscribed to a monitor that is shutting down");
            SubscriberId id;
            // The identifier is the subscriber's key in the map, so a duplicate is drawn again;
            // emplace would otherwise leave the new subscriber out.
            do {
                id = {random_->nextUInt64(), random_->nextUInt64()};
            } while (subscribers_.count(id) != 0);
            // This has to come before startObservingLocked, whose initial update reaches only the
            // subscribers already in the map.
            subscribers_.emplace(id, continuation);
            continuation.setOnTermination([weak = weak_from_this(), id] {
                auto core = weak.lock();
                if (!core) {
                    return;
                }
                // Off the subscriber's thread: the monitor may be busy listing the cards.
                if (const auto task = core->runner_.start([weak, id](std::stop_token) {
                        if (auto owner = weak.lock()) {
                            owner->removeSubscriber(id);
                        }
                    })) {
                    core->runner_.release(*task);
                }
            });
            // An empty slot means that nobody is observing, which is also the case after the last
            // subscriber has left. A subscriber that joins while observation runs gets no update
            // until the next refresh.
            if (!eventTask_) {
                startObservingLocked();
            }
        }
        // Tasks of this runner take executor_ themselves, so joining happens after the lock is
        // released.
        runner_.joinFinished();
        return std::move(stream);
    }

    void refresh() {
        {
            std::lock_guard lock(executor_);
            // The listing below already covers what the pending refresh would have reported, so
            // letting that run too would publish the same change twice.
            cancelTaskLocked(pendingRefreshTask_);
            publishRefreshLocked(Reason::manual);
        }
        runner_.joinFinished();
    }

    // Called by the owner's destructor, never by a task: stops every task and joins it.
    void shutdown() {
        {
            std::lock_guard lock(executor_);
            // Set before the runner stops, so that an event still being handled cannot schedule a
            // new refresh.
            closed_ = true;
            eventTask_.reset();
            pendingRefreshTask_.reset();
        }
        // Called without the lock, because a task being joined may be waiting for executor_ and
        // could then never end.
        runner_.shutdown();
        std::map<SubscriberId, BoundedStreamContinuation<TokenIdentityMonitorUpdate>> subscribers;
        {
            std::lock_guard lock(executor_);
            subscribers.swap(subscribers_);
        }
        // The streams are finished from a local map with the lock released, so termination
        // handlers do not run under executor_.
        for (auto& [id, subscriber] : subscribers) {
            subscriber.finish();
        }
    }

private:
    void startObservingLocked() {
        publishRefreshLocked(Reason::initial);
        auto events = std::make_shared<BoundedStream<TokenLifecycleEvent>>(watcher_->events());
        eventTask_ = runner_.start([weak = weak_from_this(), events](std::stop_token stop) {
            for (;;) {
                auto event = events->next(stop);
                if (!event || stop.stop_requested()) {
                    return;
                }
                // The core is held only while one event is handled, not during the wait for the
                // next, so an idle task does not keep it alive.
                if (auto core = weak.lock()) {
                    core->scheduleRefresh(*event);
                }
            }
        });
    }

    // Each event restarts the wait, and the last one gives the reason. With a delay of 150 ms, a
    // removal at 0 ms and an insertion at 100 ms lead to one refresh at about 250 ms, with the
    // reason insertion.
    void scheduleRefresh(TokenLifecycleEvent event) {
        {
            std::lock_guard lock(executor_);
            if (closed_) {
                return;
            }
            cancelTaskLocked(pendingRefreshTask_);
            const auto reason = event == TokenLifecycleEvent::removed ? Reason::removal : Reason::insertion;
            pendingRefreshTask_ =
                runner_.start([weak = weak_from_this(), delay = refreshDelay_, reason](std::stop_token stop) {
                    try {
                        delay->waitBeforeRefresh(stop);
                    } catch (const TeskCancellationError&) {
                        return;
                    }
                    if (auto core = weak.lock()) {
                        core->finishDebouncedRefresh(reason, stop);
                    }
                });
        }
        runner_.joinFinished();
    }

    void finishDebouncedRefresh(Reason reason, const std::stop_token& stop) {
        std::lock_guard lock(executor_);
        // Looked at under the lock: an event that came after this wait ended, but before the
        // lock was taken, has cancelled this task and scheduled its own refresh, which alone
        // publishes. Otherwise the slot still names this task.
        if (closed_ || stop.stop_requested()) {
            return;
        }
        // The task empties its own slot, so a later event or manual refresh does not try to cancel
        // a task whose wait is already over.
        if (pendingRefreshTask_) {
            runner_.release(*pendingRefreshTask_);
            pendingRefreshTask_.reset();
        }
        publishRefreshLocked(reason);
    }

    // A failed listing is published too: it takes a sequence number like any other, carries the
    // error and leaves identities empty. The listing runs with executor_ held, so subscribing and
    // refreshing wait until it is done.
    void publishRefreshLocked(Reason reason) {
        ++refreshSequence_; // wraps at 2^64
        TokenIdentityMonitorUpdate update;
        update.reason = reason;
        update.refreshSequence = refreshSequence_;
        try {
            update.identities = repository_->enumerateIdentities();
        } catch (const TokenIdentityRepositoryError& error) {
            // An error of the repository's own type keeps its reason and payload; any other
            // exception is reported as a malformed query result, so that none escapes into a task
            // or the caller.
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
            // Without subscribers nobody would see a refresh, so both tasks are cancelled. The
            // emptied eventTask_ makes the next call of updates() start again with a fresh initial
            // update.
            if (subscribers_.empty()) {
                cancelTaskLocked(pendingRefreshTask_);
                cancelTaskLocked(eventTask_);
            }
        }
        runner_.joinFinished();
    }

    void cancelTaskLocked(std::optional<TaskRunner::Handle>& task) {
        if (task) {
            runner_.cancel(*task);
            task.reset();
        }
    }

    std::shared_ptr<const TokenIdentityEnumerating> repository_;
    std::shared_ptr<const TokenEventWatching> watcher_;
    std::shared_ptr<const TokenRefreshDelaying> refreshDelay_;
    std::shared_ptr<TeskRandomNumberGenerator> random_;

    // Not recursive: code that holds it must call the Locked methods, not updates() or refresh().
    std::mutex executor_;
    bool closed_ = false;
    std::map<SubscriberId, BoundedStreamContinuation<TokenIdentityMonitorUpdate>> subscribers_;
    std::optional<TaskRunner::Handle> eventTask_;
    std::optional<TaskRunner::Handle> pendingRefreshTask_;
    // Raised before it is used, so the first update carries 1.
    std::uint64_t refreshSequence_ = 0;

    // Last, so that it is destroyed first: no task runs on a half-destroyed core.
    TaskRunner runner_;
};

TokenIdentityMonitor::TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                                           std::shared_ptr<const TokenEventWatching> watcher,
                                           std::chrono::nanoseconds refreshDelay,
                                           std::shared_ptr<TeskRandomNumberGenerator> random)
    : TokenIdentityMonitor(std::move(repository), std::move(watcher),
                           std::make_shared<const DurationTokenRefreshDelay>(refreshDelay), std::move(random)) {}

TokenIdentityMonitor::TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                                           std::shared_ptr<const TokenEventWatching> watcher,
                                           std::shared_ptr<const TokenRefreshDelaying> refreshDelay,
                                           std::shared_ptr<TeskRandomNumberGenerator> random) {
    teskPrecondition(repository != nullptr && watcher != nullptr && refreshDelay != nullptr,
                     "a monitor needs a repository, a watcher and a delay");
    if (!random) {
        random = std::make_shared<SystemRandomNumberGenerator>();
    }
    core_ = std::make_shared<Core>(std::move(repository), std::move(watcher), std::move(refreshDelay), std::move(random));
}

// A task may hold the core for a moment through its weak pointer, so merely dropping core_ could
// leave the core's destruction to that task's own thread. Shutting down first joins the tasks
// here.
TokenIdentityMonitor::~TokenIdentityMonitor() { core_->shutdown(); }

BoundedStream<TokenIdentityMonitorUpdate> TokenIdentityMonitor::updates() { return core_->updates(); }

void TokenIdentityMonitor::refresh() { core_->refresh(); }

} // namespace tesk
