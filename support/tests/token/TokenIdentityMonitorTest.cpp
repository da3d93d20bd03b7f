/*
 * Checks how the monitor turns token events and manual refreshes into numbered updates for its
 * subscribers. A fake watcher sends the events, a fake repository answers the listings and counts
 * them, and the updates read from the stream show identities or error, reason and sequence number.
 * The first subscription publishes an initial update with number 1, which a test has to take
 * before it can look at what follows. Where the order of events and debounce waits matters, a gate
 * in place of the timer lets the test decide when a wait ends. The last tests run the real watcher
 * and repository on test tokens.
 */
#include "support/token/TokenIdentityMonitor.hpp"

#include "platform/TeskError.hpp"
#include "support/tests/token/TokenTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tesk {
namespace {

using namespace std::chrono_literals;
using testing::TestTokens;
using Reason = TokenIdentityMonitorUpdate::Reason;

// Every wait is bounded; a missing update fails the test instead of hanging it.
constexpr auto patience = 5s;

// The fields not set here keep their defaults, so two identities made from the same text compare
// equal.
TokenIdentityMetadata identity(std::string fingerprint) {
    TokenIdentityMetadata metadata;
    metadata.isTokenBacked = true;
    metadata.certificateSHA256 = std::move(fingerprint);
    return metadata;
}

class FakeRepository final : public TokenIdentityEnumerating {
public:
    std::vector<TokenIdentityMetadata> enumerateIdentities() const override {
        // Counted before the failure hook, so a listing that throws counts as well.
        ++calls;
        std::lock_guard lock(mutex);
        if (failure) {
            // Runs with the mutex held: the hook must not call set() or failWith(), which would
            // wait for the same mutex.
            failure();
        }
        return identities;
    }
    void set(std::vector<TokenIdentityMetadata> list) {
        std::lock_guard lock(mutex);
        identities = std::move(list);
    }
    void failWith(std::function<void()> f) {
        std::lock_guard lock(mutex);
        failure = std::move(f);
    }
    // Atomic because the monitor may list on a thread of its own while the test reads the count.
    mutable std::atomic<int> calls{0};

private:
    mutable std::mutex mutex;
    std::vector<TokenIdentityMetadata> identities{identity("0A"), identity("F1")};
    std::function<void()> failure;
};

class FakeWatcher final : public TokenEventWatching {
public:
    BoundedStream<TokenLifecycleEvent> events() const override {
        auto [stream, continuation] = makeBoundedStream<TokenLifecycleEvent>(16);
        std::lock_guard lock(mutex);
        continuation.setOnTermination([this] { ++terminations; });
        // A new stream replaces the one before, so send() reaches the newest stream.
        current.emplace(continuation);
        ++streams;
        return std::move(stream);
    }
    void send(TokenLifecycleEvent event) {
        std::lock_guard lock(mutex);
        // Needs an earlier call of events(), since current is empty until then; the tests
        // therefore subscribe to the monitor before they send.
        current->yield(event);
    }
    mutable std::atomic<int> streams{0};
    mutable std::atomic<int> terminations{0};

private:
    mutable std::mutex mutex;
    mutable std::optional<BoundedStreamContinuation<TokenLifecycleEvent>> current;
};

// The monitor is held by pointer so that a test can destroy it early and still read the counters
// of the fakes. It is declared last because its construction uses the two members above.
struct Harness {
    std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
    std::shared_ptr<FakeWatcher> watcher = std::make_shared<FakeWatcher>();
    std::unique_ptr<TokenIdentityMonitor> monitor;
    explicit Harness(std::chrono::milliseconds delay = 300ms)
        : monitor(std::make_unique<TokenIdentityMonitor>(repository, watcher, delay)) {}
};

template <typename Predicate>
bool eventually(Predicate predicate) {
    // Steady time, so a change of the system clock neither shortens nor stretches the wait. The
    // predicate is tried before the deadline is looked at, so one that already holds returns at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(TokenIdentityMonitor, TheFirstSubscriberFindsTheInitialUpdateWaiting) {
    Harness h;
    auto updates = h.monitor->updates();
    // No waiting is allowed here, so the first listing must be finished and its update queued by
    // the time updates() returns.
    const auto first = updates.nextFor(0ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (TokenIdentityMonitorUpdate{{identity("0A"), identity("F1")}, std::nullopt, Reason::initial, 1}));
    EXPECT_EQ(h.watcher->streams.load(), 1);
}

// A debounce wait that ends only when the test opens it (or the monitor cancels it), so the
// order of events and waits is fixed by the test, not by the speed of the machine.
class GatedDelay final : public TokenRefreshDelaying {
public:
    void waitBeforeRefresh(std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        ++started_;
        // Wakes reaches(), which shares this condition variable with the waits.
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return opened_; });
        // The wait ends by the gate or by the stop token. With the gate open it counts as
        // finished, even if a stop was requested as well.
        if (!opened_) {
            ++cancelled_;
            changed_.notify_all();
            throw TeskCancellationError(TeskCancellationError::Origin::system);
        }
    }
    // Waits (bounded) until `started` waits have begun and `cancelled` of them were cancelled.
    bool reaches(int started, int cancelled) const {
        std::unique_lock lock(mutex_);
        // The counts must match exactly, so an unwanted extra wait makes this false once the time
        // limit has passed, instead of going unnoticed.
        return changed_.wait_for(lock, patience, [&] { return started_ == started && cancelled_ == cancelled; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // The gate stays open: waits that begin later return at once, though they are still
        // counted as started.
        opened_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    mutable std::condition_variable_any changed_;
    mutable int started_ = 0;
    mutable int cancelled_ = 0;
    bool opened_ = false;
};

// A monitor whose debounce waits are gated.
struct GatedHarness {
    std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
    std::shared_ptr<FakeWatcher> watcher = std::make_shared<FakeWatcher>();
    std::shared_ptr<GatedDelay> delay = std::make_shared<GatedDelay>();
    // Declared after the three members it is built from and destroyed before them.
    TokenIdentityMonitor monitor{repository, watcher, delay};
};

TEST(TokenIdentityMonitor, ABurstOfEventsGivesOneUpdateWithTheLastReason) {
    const struct {
        std::vector<TokenLifecycleEvent> burst;
        Reason reason;
    } cases[] = {
        {{TokenLifecycleEvent::inserted, TokenLifecycleEvent::inserted, TokenLifecycleEvent::inserted},
         Reason::insertion},
        {{TokenLifecycleEvent::inserted, TokenLifecycleEvent::removed}, Reason::removal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        GatedHarness h;
        auto updates = h.monitor.updates();
        ASSERT_TRUE(updates.nextFor(0ms));
        // Changed after the initial listing, so an update with "0B" must come from a listing made
        // later.
        h.repository->set({identity("0B")});
        // Each event of the burst arrives while the wait of the one before is still running:
        // that wait is cancelled and a new one begins, and nothing is listed meanwhile.
        int sent = 0;
        for (const auto event : c.burst) {
            h.watcher->send(event);
            ++sent;
            // With three events this expects 1 started and 0 cancelled, then 2 and 1, then 3 and
            // 2. Waiting here before the next send makes sure that the wait to be replaced has
            // really begun.
            ASSERT_TRUE(h.delay->reaches(sent, sent - 1));
            EXPECT_FALSE(updates.nextFor(0ms).has_value());
            // The one listing so far is the initial one.
            EXPECT_EQ(h.repository->calls.load(), 1);
        }
        // Only the end of the wait after the last event lists the cards, once.
        h.delay->open();
        const auto update = updates.nextFor(patience);
        ASSERT_TRUE(update.has_value());
        // Number 2 although up to three events were sent: cancelled waits use up no sequence
        // numbers.
        EXPECT_EQ(*update, (TokenIdentityMonitorUpdate{{identity("0B")}, std::nullopt, c.reason, 2}));
        EXPECT_TRUE(h.delay->reaches(sent, sent - 1));
        // A quiet spell after the update, to catch a second one from a wait that should have been
        // cancelled.
        EXPECT_FALSE(updates.nextFor(300ms).has_value());
        EXPECT_EQ(h.repository->calls.load(), 2);
    }
}

TEST(TokenIdentityMonitor, AManualRefreshReplacesAPendingDebouncedOne) {
    GatedHarness h;
    auto updates = h.monitor.updates();
    ASSERT_TRUE(updates.nextFor(0ms));
    h.watcher->send(TokenLifecycleEvent::inserted);
    // The event's wait is under way when the person asks.
    ASSERT_TRUE(h.delay->reaches(1, 0));
    h.monitor.refresh();
    // Taken without waiting, so refresh() must list and publish before it returns, past the gate
    // that is still closed.
    const auto manual = updates.nextFor(0ms);
    ASSERT_TRUE(manual.has_value());
    EXPECT_EQ(manual->reason, Reason::manual);
    EXPECT_EQ(manual->refreshSequence, 2U);
    EXPECT_TRUE(h.delay->reaches(1, 1)) << "the event's wait goes on after the manual refresh";
    // A wait that went on would list the cards again now.
    h.delay->open();
    EXPECT_FALSE(updates.nextFor(300ms).has_value());
    // The initial listing and the manual one; the event added none.
    EXPECT_EQ(h.repository->calls.load(), 2);
}

TEST(TokenIdentityMonitor, ListingFailuresTravelInsideTheUpdate) {
    Harness h;
    // The repository's own error type must arrive unchanged inside the update, with an empty list
    // of identities.
    h.repository->failWith([] { throw TokenIdentityRepositoryError(TokenIdentityRepositoryError::Reason::interactionNotAllowed); });
    auto updates = h.monitor->updates();
    auto update = updates.nextFor(0ms);
    ASSERT_TRUE(update.has_value());
    EXPECT_TRUE(update->identities.empty());
    EXPECT_EQ(update->error, TokenIdentityRepositoryError(TokenIdentityRepositoryError::Reason::interactionNotAllowed));

    // An exception of another type is not passed on as it is but reported as a malformed query
    // result.
    h.repository->failWith([] { throw std::runtime_error("unrelated"); });
    h.monitor->refresh();
    update = updates.nextFor(0ms);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->error,
              TokenIdentityRepositoryError(TokenIdentityRepositoryError::Reason::malformedIdentity,
                                           TokenIdentityRepositoryError::Component::queryResult));

    // Observation goes on: the next event lists again, successfully.
    h.repository->failWith(nullptr);
    h.watcher->send(TokenLifecycleEvent::removed);
    update = updates.nextFor(patience);
    ASSERT_TRUE(update.has_value());
    EXPECT_FALSE(update->error.has_value());
    EXPECT_EQ(update->identities.size(), 2U);
    // The two failed listings took numbers 1 and 2, so failures count in the sequence too.
    EXPECT_EQ(update->refreshSequence, 3U);
}

TEST(TokenIdentityMonitor, ALateSubscriberWaitsForTheNextRefreshThenSharesIt) {
    Harness h;
    auto first = h.monitor->updates();
    ASSERT_TRUE(first.nextFor(0ms));
    auto second = h.monitor->updates();
    // The second subscriber gets no copy of the initial update, which was published before it
    // came.
    EXPECT_FALSE(second.nextFor(100ms).has_value());
    h.monitor->refresh();
    const auto a = first.nextFor(0ms);
    const auto b = second.nextFor(0ms);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->refreshSequence, 2U);
    // Both subscribers share one observation of the watcher.
    EXPECT_EQ(h.watcher->streams.load(), 1);
}

TEST(TokenIdentityMonitor, TheLastSubscriberLeavingStopsObservationAndTheCountGoesOn) {
    GatedHarness h;
    {
        auto updates = h.monitor.updates();
        ASSERT_TRUE(updates.nextFor(0ms));
        h.watcher->send(TokenLifecycleEvent::inserted);
        ASSERT_TRUE(h.delay->reaches(1, 0)); // pending when the subscriber leaves
    }
    // Polled, since the end of the watcher's stream need not have been reported when the
    // subscriber's stream goes out of scope.
    ASSERT_TRUE(eventually([&] { return h.watcher->terminations.load() == 1; }));
    EXPECT_TRUE(h.delay->reaches(1, 1)) << "the pending refresh goes on without a subscriber";
    // Still the initial listing alone: the cancelled wait did not lead to another.
    EXPECT_EQ(h.repository->calls.load(), 1);

    auto again = h.monitor.updates();
    const auto update = again.nextFor(0ms);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->reason, Reason::initial);
    // The new subscription has the reason of a first one, but the numbering goes on from 1 to 2,
    // and the watcher is asked for a second stream.
    EXPECT_EQ(update->refreshSequence, 2U);
    EXPECT_EQ(h.watcher->streams.load(), 2);
}

TEST(TokenIdentityMonitor, ASlowSubscriberKeepsTheNewestEight) {
    Harness h;
    auto updates = h.monitor->updates();
    // Nothing is read meanwhile, so the initial update and 12 refreshes make 13. The oldest five,
    // 1 to 5, are dropped and 6 to 13 stay.
    for (int i = 0; i < 12; ++i) {
        h.monitor->refresh();
    }
    std::vector<std::uint64_t> kept;
    while (auto update = updates.nextFor(0ms)) {
        kept.push_back(update->refreshSequence);
    }
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST(TokenIdentityMonitor, DroppingTheMonitorEndsItsTasksAndStreams) {
    Harness h;
    auto updates = h.monitor->updates();
    ASSERT_TRUE(updates.nextFor(0ms));
    // Leaves a refresh pending behind the 300 ms wait when the monitor is destroyed.
    h.watcher->send(TokenLifecycleEvent::inserted);
    h.monitor.reset();
    // Synchronously: nothing of the monitor runs once it is gone.
    EXPECT_EQ(h.watcher->terminations.load(), 1);
    // This call has no time limit: it returns because the stream has ended, and would otherwise
    // hang.
    EXPECT_FALSE(updates.next().has_value());
    EXPECT_TRUE(updates.hasEnded());
    // The refresh that was pending did not list the cards.
    EXPECT_EQ(h.repository->calls.load(), 1);
}

TEST(DurationTokenRefreshDelay, WaitsOrThrowsWhenCancelled) {
    const DurationTokenRefreshDelay delay(100ms);
    const auto started = std::chrono::steady_clock::now();
    // An empty stop token can't be stopped, so the full 100 ms must pass.
    delay.waitBeforeRefresh({});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

    std::stop_source source;
    // Asks for the stop after 20 ms, while the main thread is in a wait of one hour; the test ends
    // quickly only if the stop interrupts that wait.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    EXPECT_THROW(DurationTokenRefreshDelay(1h).waitBeforeRefresh(source.get_token()), TeskCancellationError);
}

TEST(TokenIdentityMonitor, SubscriberIdentifiersComeFromTheGivenGeneratorAndNeverCollide) {
    // A generator that always draws the same number: the second subscriber must not replace
    // the first.
    struct Constant final : TeskRandomNumberGenerator {
        std::uint64_t nextUInt64() override {
            ++draws;
            // Draws one and two give 7; from the third on the count itself comes back, so the
            // numbers are 7, 7, 3, 4 and so on.
            return draws <= 2 ? 7 : draws;
        }
        int draws = 0;
    };
    auto random = std::make_shared<Constant>();
    auto repository = std::make_shared<FakeRepository>();
    TokenIdentityMonitor monitor(repository, std::make_shared<FakeWatcher>(), 300ms, random);
    auto first = monitor.updates();
    auto second = monitor.updates();
    // The two subscriptions together must have taken at least four numbers from this generator,
    // which shows that it is the one in use.
    EXPECT_GE(random->draws, 4);
    monitor.refresh();
    // The initial update went to the first subscriber alone, so it is taken here before the shared
    // one. If the second had replaced the first, the first would lack number 2.
    EXPECT_TRUE(first.nextFor(0ms).has_value());
    const auto a = first.nextFor(0ms);
    const auto b = second.nextFor(0ms);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->refreshSequence, 2U);
    EXPECT_EQ(b->refreshSequence, 2U);
}

TEST(TokenIdentityMonitor, TheDebounceWaitIsInjected) {
    // A wait that returns at once: an event is published without any delay of the clock.
    struct NoWait final : TokenRefreshDelaying {
        void waitBeforeRefresh(std::stop_token) const override { ++waits; }
        mutable std::atomic<int> waits{0};
    };
    auto delay = std::make_shared<NoWait>();
    auto watcher = std::make_shared<FakeWatcher>();
    TokenIdentityMonitor monitor(std::make_shared<FakeRepository>(), watcher, delay);
    auto updates = monitor.updates();
    ASSERT_TRUE(updates.nextFor(0ms));
    watcher->send(TokenLifecycleEvent::removed);
    const auto update = updates.nextFor(patience);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->reason, Reason::removal);
    // One event costs one wait; the initial listing goes without.
    EXPECT_EQ(delay->waits.load(), 1);
}

// The live pieces: the slot-list watcher over the wrapper module, and a monitor over the live
// repository on SoftHSM2.
class TokenEventsLiveTest : public ::testing::Test {
protected:
    // The tests below hide and show tokens, so the starting state is set up anew before each of
    // them.
    void SetUp() override { TestTokens::prepare(); }
};

TEST_F(TokenEventsLiveTest, InsertionAndRemovalOfATokenAreEvents) {
    const Pkcs11TokenEventWatcher watcher(TestTokens::card(), 20ms);
    auto events = watcher.events();
    EXPECT_FALSE(events.nextFor(150ms).has_value()); // the cards already present give none
    TestTokens::setHidden("Tesk B", false);
    EXPECT_EQ(events.nextFor(patience), TokenLifecycleEvent::inserted);
    TestTokens::setHidden("Tesk A", true);
    EXPECT_EQ(events.nextFor(patience), TokenLifecycleEvent::removed);
    // Tesk B alone is visible at this point, so the switch removes one token and inserts two,
    // three events in all.
    TestTokens::showOnly({"Tesk C", "Tesk D"});
    std::vector<TokenLifecycleEvent> seen;
    while (seen.size() < 3) {
        auto event = events.nextFor(patience);
        ASSERT_TRUE(event.has_value());
        seen.push_back(*event);
    }
    // Counted instead of compared in order, because the order within one change is not part of
    // what is checked.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), TokenLifecycleEvent::inserted), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), TokenLifecycleEvent::removed), 1);
}

TEST_F(TokenEventsLiveTest, TheMonitorFollowsTheCards) {
    auto monitor = std::make_unique<TokenIdentityMonitor>(std::make_shared<TokenIdentityRepository>(TestTokens::card()),
                                                          std::make_shared<Pkcs11TokenEventWatcher>(TestTokens::card(), 20ms),
                                                          150ms);
    auto updates = monitor->updates();
    auto update = updates.nextFor(0ms);
    ASSERT_TRUE(update.has_value());
    // The counts run 2, then 3 when Tesk B appears, then 1 when Tesk A goes: both of the first
    // identities are on Tesk A and one is on Tesk B.
    EXPECT_EQ(update->identities.size(), 2U);

    TestTokens::setHidden("Tesk B", false);
    update = updates.nextFor(patience);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->reason, Reason::insertion);
    EXPECT_EQ(update->identities.size(), 3U);
    EXPECT_EQ(update->refreshSequence, 2U);

    TestTokens::setHidden("Tesk A", true);
    update = updates.nextFor(patience);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->reason, Reason::removal);
    EXPECT_EQ(update->identities.size(), 1U);
    EXPECT_EQ(update->refreshSequence, 3U);
    // Watching and listing must get by without a login to the token, so following the cards does
    // not need a PIN.
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
}

} // namespace
} // namespace tesk
