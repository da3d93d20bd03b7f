/*
 * Turns repeated listings of the present tokens into inserted and removed events. Each call of
 * events() takes a baseline listing and starts a thread that compares each later listing with the
 * last one that succeeded. The thread and the stream's termination handler share a
 * WatcherStreamState, whose flag stops delivery once the stream has ended. The handler also stops
 * the thread and waits for it.
 */
#include "support/token/TokenEvents.hpp"

#include "platform/Checked.hpp"

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

namespace tesk {

namespace {

// Shared by one stream and its polling thread.
struct WatcherStreamState {
    explicit WatcherStreamState(BoundedStreamContinuation<TokenLifecycleEvent> c) : continuation(std::move(c)) {}
    std::mutex lock;
    bool isActive = true;
    BoundedStreamContinuation<TokenLifecycleEvent> continuation;

    // The flag is read under the lock but yield runs after its release, so a termination handler
    // that needs the same lock cannot deadlock with a delivery.
    void deliver(TokenLifecycleEvent event) {
        bool active = false;
        {
            std::lock_guard guard(lock);
            active = isActive;
        }
        if (active) {
            continuation.yield(event);
        }
    }
};

// The present tokens, or nothing when the module cannot say (no events are made up then).
std::optional<std::vector<PlatformTokenPresence>> presentTokens(const PlatformTokenModule& card) {
    try {
        return card.presentTokens();
    } catch (const PlatformTokenError&) {
        return std::nullopt;
    }
}

} // namespace

Pkcs11TokenEventWatcher::Pkcs11TokenEventWatcher(std::shared_ptr<const PlatformTokenModule> card,
                                                 std::chrono::milliseconds pollInterval)
    : card_(std::move(card)), pollInterval_(pollInterval) {
    teskPrecondition(card_ != nullptr, "a watcher needs a card");
}

BoundedStream<TokenLifecycleEvent> Pkcs11TokenEventWatcher::events() const {
    auto [stream, continuation] = makeBoundedStream<TokenLifecycleEvent>(16);
    auto state = std::make_shared<WatcherStreamState>(continuation);
    // If this first listing fails the baseline is empty, and tokens found by the first successful
    // poll count as inserted.
    auto initial = presentTokens(*card_).value_or(std::vector<PlatformTokenPresence>{});
    const auto interval = pollInterval_;

    auto poller = std::make_shared<std::jthread>(
        [state, card = card_, previous = std::move(initial), interval](std::stop_token stop) mutable {
            std::mutex sleepMutex;
            std::condition_variable_any sleeper;
            for (;;) {
                {
                    std::unique_lock sleep(sleepMutex);
                    // The predicate is constantly false, so a spurious wake-up does not shorten
                    // the interval; only the timeout or a stop request ends the wait.
                    sleeper.wait_for(sleep, stop, interval, [] { return false; });
                    if (stop.stop_requested()) {
                        return;
                    }
                }
                auto current = presentTokens(*card);
                if (!current) {
                    // previous stays as it was, so the next good listing is compared with the last
                    // good one and a passing failure does not look like a removal.
                    continue;
                }
                std::vector<PlatformTokenPresence> removed;
                std::vector<PlatformTokenPresence> inserted;
                // set_difference needs both lists sorted by the element's own order, so
                // presentTokens must return them that way. With previous {A, B} and current {B,
                // C}, removed is {A} and inserted is {C}.
                std::set_difference(previous.begin(), previous.end(), current->begin(), current->end(),
                                    std::back_inserter(removed));
                std::set_difference(current->begin(), current->end(), previous.begin(), previous.end(),
                                    std::back_inserter(inserted));
                // Removals go first, so a card swapped between two polls reads as removed, then
                // inserted.
                for (std::size_t i = 0; i < removed.size(); ++i) {
                    state->deliver(TokenLifecycleEvent::removed);
                }
                for (std::size_t i = 0; i < inserted.size(); ++i) {
                    state->deliver(TokenLifecycleEvent::inserted);
                }
                previous = std::move(*current);
            }
        });

    // The state is held weakly because it owns a continuation of this very stream, and a strong
    // reference could close a cycle.
    continuation.setOnTermination([weakState = std::weak_ptr<WatcherStreamState>(state), poller] {
        auto state = weakState.lock();
        if (!state) {
            return;
        }
        bool wasActive = false;
        {
            std::lock_guard guard(state->lock);
            wasActive = state->isActive;
            state->isActive = false;
        }
        if (wasActive) {
            poller->request_stop();
            // The handler may run on the polling thread itself, and a thread cannot join itself.
            if (poller->get_id() != std::this_thread::get_id() && poller->joinable()) {
                poller->join();
            }
        }
    });
    return std::move(stream);
}

} // namespace tesk
