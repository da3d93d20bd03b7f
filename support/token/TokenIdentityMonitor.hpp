#pragma once

// Keeps the list of card identities up to date for whoever shows it: waits until card events
// calm down, lists the identities and hands the same numbered update to every subscriber.
// A monitor object: one mutex serialises its operations (including the listing); its tasks
// run on threads of their own (a TaskRunner) and hold the monitor only weakly.

#include "platform/TeskDiagnostics.hpp"
#include "support/token/TokenEvents.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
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

class TokenIdentityMonitor {
public:
    // The application passes the live repository, a Pkcs11TokenEventWatcher and 0.15 seconds;
    // subscriber identifiers come from `random` (the system's generator when none is given).
    TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                         std::shared_ptr<const TokenEventWatching> watcher, std::chrono::nanoseconds refreshDelay,
                         std::shared_ptr<TeskRandomNumberGenerator> random = nullptr);
    // The same with any debounce wait.
    TokenIdentityMonitor(std::shared_ptr<const TokenIdentityEnumerating> repository,
                         std::shared_ptr<const TokenEventWatching> watcher,
                         std::shared_ptr<const TokenRefreshDelaying> refreshDelay,
                         std::shared_ptr<TeskRandomNumberGenerator> random = nullptr);
    // Stops every task of the monitor and waits for them, so nothing of it outlives its owner;
    // subscriber streams end.
    ~TokenIdentityMonitor();
    TokenIdentityMonitor(const TokenIdentityMonitor&) = delete;
    TokenIdentityMonitor& operator=(const TokenIdentityMonitor&) = delete;

    // Subscribes; the first subscriber starts observation, so its stream already holds the
    // initial update. A stream keeps the newest 8 undelivered updates.
    BoundedStream<TokenIdentityMonitorUpdate> updates();

    // Cancels a pending debounced refresh and refreshes now.
    void refresh();

    class Core;

private:
    // Shared with the monitor's tasks, which hold it only weakly.
    std::shared_ptr<Core> core_;
};

} // namespace tesk
