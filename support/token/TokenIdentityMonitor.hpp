#pragma once

// Keeps the list of card identities up to date for whoever shows it: waits until card events
// calm down, lists the identities and hands the same numbered update to every subscriber.
// A monitor object: one mutex serialises its operations (including the listing); its tasks
// run on threads of their own and hold the monitor only weakly.

#include "support/token/TokenEvents.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace tesk {

class TokenRefreshDelaying {
public:
    virtual ~TokenRefreshDelaying() = default;
    // Waits; throws TeskCancellationError (system) when `stop` is requested first.
    virtual void waitBeforeRefresh(std::stop_token stop) const = 0;
};

// Sleeps for `duration` on the monotonic clock.
struct DurationTokenRefreshDelay final : TokenRefreshDelaying {
    explicit DurationTokenRefreshDelay(std::chrono::nanoseconds d) : duration(d) {}
    void waitBeforeRefresh(std::stop_token stop) const override;
    std::chrono::nanoseconds duration;
};

struct TokenIdentityMonitorUpdate {
    enum class Reason { initial, manual, insertion, removal };

    std::vector<TokenIdentityMetadata> identities;
    std::optional<TokenIdentityRepositoryError> error;
    Reason reason = Reason::initial;
    std::uint64_t refreshSequence = 0;

    friend bool operator==(const TokenIdentityMonitorUpdate&, const TokenIdentityMonitorUpdate&) = default;
};

class TokenIdentityMonitor : public std::enable_shared_from_this<TokenIdentityMonitor> {
public:
    // The application passes the live repository, a Pkcs11TokenEventWatcher and 0.15 seconds.
    static std::shared_ptr<TokenIdentityMonitor> create(std::shared_ptr<const TokenIdentityEnumerating> repository,
                                                        std::shared_ptr<const TokenEventWatching> watcher,
                                                        std::chrono::nanoseconds refreshDelay);
    ~TokenIdentityMonitor();
    TokenIdentityMonitor(const TokenIdentityMonitor&) = delete;
    TokenIdentityMonitor& operator=(const TokenIdentityMonitor&) = delete;

    // Subscribes; the first subscriber starts observation, so its stream already holds the
    // initial update. A stream keeps the newest 8 undelivered updates.
    BoundedStream<TokenIdentityMonitorUpdate> updates();

    // Cancels a pending debounced refresh and refreshes now.
    void refresh();

private:
    using SubscriberId = std::array<std::uint8_t, 16>;

    // A task's thread and whether its body has returned (so joining it cannot wait).
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    template <typename Body>
    static Task startTask(Body body);

    TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                         std::shared_ptr<const TokenEventWatching> watcher, std::chrono::nanoseconds refreshDelay);

    void startObservingLocked();
    void scheduleRefresh(TokenLifecycleEvent event);
    void publishRefreshLocked(TokenIdentityMonitorUpdate::Reason reason);
    void removeSubscriber(const SubscriberId& id);
    void finishDebouncedRefresh(TokenIdentityMonitorUpdate::Reason reason);
    void cancelTaskLocked(std::optional<Task>& task);
    void retire(Task task);
    void joinRetired();

    std::shared_ptr<const TokenIdentityEnumerating> repository_;
    std::shared_ptr<const TokenEventWatching> watcher_;
    DurationTokenRefreshDelay refreshDelay_;

    std::mutex executor_;
    std::map<SubscriberId, BoundedStreamContinuation<TokenIdentityMonitorUpdate>> subscribers_;
    std::optional<Task> eventTask_;
    std::optional<Task> pendingRefreshTask_;
    std::uint64_t refreshSequence_ = 0;

    // Tasks that were cancelled or have handed over. Any operation joins those that have
    // finished; the destructor joins the rest.
    std::mutex retiredMutex_;
    std::vector<Task> retired_;
};

} // namespace tesk
