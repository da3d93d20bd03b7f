/*
 * Checks the freshness policy, the outcome codes and the in-memory OCSP and CRL caches without any
 * network or real clock. Times are offsets from one fixed instant that is handed to each lookup,
 * so limits can be tested to the second or millisecond. The small helpers build records, keys and
 * CRL entries whose bytes are mere markers, since the caches go by the record and not by the DER.
 * Both caches drop a stale entry when it is looked up, but they differ on replacement: the OCSP
 * cache takes the last good or revoked answer, the CRL cache refuses an older list. Two tests with
 * eight threads check that these rules hold under concurrent use.
 */
#include "trust/CrlCache.hpp"
#include "trust/OcspCache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tesk {
namespace {

using namespace std::chrono_literals;

// A fixed instant keeps the limit cases exact; with the real clock, a record one second from its
// limit could cross it during the test.
const OcspInstant now{std::chrono::seconds(1'800'000'000)};

// Uses thisUpdate for the production time as well and leaves the revocation fields empty, so only
// the two arguments can affect freshness.
OcspStatusRecord record(OcspInstant thisUpdate, std::optional<OcspInstant> nextUpdate) {
    return {thisUpdate, thisUpdate, nextUpdate, std::nullopt, std::nullopt};
}

// Both hashes are the same 20 bytes, so the serial alone tells two keys apart.
Sha256Fingerprint key(std::uint8_t serial) {
    const std::vector<std::uint8_t> hash(20, 0xAB);
    const std::uint8_t magnitude[] = {serial};
    return OcspCache::cacheKey(hash, hash, magnitude);
}

TEST(OcspCachePolicyTest, FreshnessTable) {
    const auto& policy = OcspCachePolicy::standard;
    EXPECT_EQ(policy.maximumLifetimeWithoutNextUpdate, 3600);
    EXPECT_EQ(policy.allowedClockSkew, 300);
    const auto ms = [](long long n) { return std::chrono::milliseconds(n); };
    struct Case {
        const char* name;
        OcspStatusRecord record;
        bool fresh;
    };
    // The limits differ in kind. A thisUpdate may be ahead by exactly 300 s but not by 300.5 s, so
    // fractions are not cut off. An answer is already stale at nextUpdate itself, and without one
    // at an age of 3600 s. The skew only excuses a thisUpdate in the future and never extends
    // nextUpdate. The last row guards against overflow: 253,402,300,799 s is about 2.5e20 ns,
    // while a signed 64-bit count ends near 9.2e18.
    const Case cases[] = {
        {"thisUpdate 300 s ahead", record(now + 300s, now + 2h), true},
        {"thisUpdate 300.5 s ahead", record(now + ms(300'500), now + 2h), false},
        {"thisUpdate 301 s ahead", record(now + 301s, now + 2h), false},
        {"at nextUpdate", record(now - 1h, now), false},
        {"one second before nextUpdate", record(now - 1h, now + 1s), true},
        {"no nextUpdate, 3599 s old", record(now - 3599s, std::nullopt), true},
        {"no nextUpdate, 3600 s old", record(now - 3600s, std::nullopt), false},
        {"no nextUpdate, 100 s ahead", record(now + 100s, std::nullopt), true},
        {"nextUpdate passed, skew not added", record(now - 1h, now - 1s), false},
        {"nextUpdate in 9999", record(now - 1h, OcspInstant{std::chrono::seconds(253'402'300'799)}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy.isFresh(c.record, now), c.fresh);
    }
}

// Past nextUpdate an answer is stale however long answers without one may live: neither judged
// fresh nor given out by the cache.
TEST(OcspCachePolicyTest, PastNextUpdateNothingIsFreshWhateverTheLifetime) {
    const auto ms = [](long long n) { return std::chrono::milliseconds(n); };
    // The first row below stays fresh even with a lifetime of 0, so the lifetime plays no part
    // once a nextUpdate is given. The largest value is a hundred years in seconds.
    for (const double lifetime : {0.0, 1.0, 3600.0, 86400.0 * 365 * 100}) {
        SCOPED_TRACE(lifetime);
        const OcspCachePolicy policy{lifetime, 300};
        const std::pair<OcspStatusRecord, bool> cases[] = {
            {record(now - 1h, now + ms(1)), true},
            {record(now - 1h, now), false},
            {record(now - 1h, now - ms(1)), false},
            {record(now - ms(2), now - ms(1)), false},
            {record(now + 10s, now - ms(1)), false}, // thisUpdate ahead within the skew
        };
        for (const auto& [stored, fresh] : cases) {
            EXPECT_EQ(policy.isFresh(stored, now), fresh);
            // A new cache for each row keeps an entry of the row before from answering under the
            // same key.
            OcspCache cache(policy);
            cache.store({OcspOutcome::Good{stored}}, {0x01}, key(1));
            EXPECT_EQ(cache.cachedAnswer(key(1), now).has_value(), fresh);
        }
    }
}

// Only good and revoked outcomes carry a record; for the others record() is null, so callers must
// check it before use.
TEST(OcspOutcomeTest, CodesAndGoodness) {
    const auto r = record(now, std::nullopt);
    const std::vector<std::pair<OcspOutcome, std::string>> cases = {
        {{OcspOutcome::Good{r}}, "trust.ocsp-good"},       {{OcspOutcome::Revoked{r}}, "trust.ocsp-revoked"},
        {{OcspOutcome::Unknown{}}, "trust.ocsp-unknown"},  {{OcspOutcome::TryLater{}}, "trust.ocsp-try-later"},
        {{OcspOutcome::Stale{}}, "trust.ocsp-stale"},      {{OcspOutcome::Invalid{}}, "trust.ocsp-invalid"},
        {{OcspOutcome::Unavailable{}}, "trust.ocsp-unavailable"},
    };
    for (const auto& [outcome, code] : cases) {
        EXPECT_EQ(outcome.diagnosticCode().description(), code);
        EXPECT_EQ(outcome.isGood(), code == "trust.ocsp-good");
        EXPECT_EQ(outcome.record() != nullptr, code == "trust.ocsp-good" || code == "trust.ocsp-revoked");
    }
    // The record is the same on both sides, so the kind of outcome has to count in the comparison.
    EXPECT_NE(OcspOutcome{OcspOutcome::Good{r}}, OcspOutcome{OcspOutcome::Revoked{r}});
}

// The digest input is the name hash, a zero byte, the key hash, a zero byte and the serial.
// Changing this layout changes every key.
TEST(OcspCacheTest, KeyBytes) {
    const std::vector<std::uint8_t> name = {1, 2}, keyHash = {3}, serial = {4, 5};
    const std::vector<std::uint8_t> expected = {1, 2, 0, 3, 0, 4, 5};
    EXPECT_EQ(OcspCache::cacheKey(name, keyHash, serial), Sha256Fingerprint::digest(expected));
    // The separators keep apart what concatenation alone would join.
    EXPECT_NE(OcspCache::cacheKey(std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{2, 3}, serial),
              OcspCache::cacheKey(std::vector<std::uint8_t>{1, 2}, std::vector<std::uint8_t>{3}, serial));
    // With all three parts empty, just the two separators are left to be hashed.
    const std::vector<std::uint8_t> empty;
    EXPECT_EQ(OcspCache::cacheKey(empty, empty, empty), Sha256Fingerprint::digest(std::vector<std::uint8_t>{0, 0}));
}

TEST(OcspCacheTest, StoreKeepsOnlyGoodAndRevokedAndTheLastOneWins) {
    OcspCache cache(OcspCachePolicy::standard);
    const auto fresh = record(now - 10s, now + 1h);
    cache.store({OcspOutcome::Good{fresh}}, {0x01}, key(1));
    // Each outcome without a record is offered twice: under key 1 it must not displace the good
    // answer, under key 2 it must not create an entry. The count of 1 and the byte 0x01 below show
    // both.
    for (const OcspOutcome& other : {OcspOutcome{OcspOutcome::Unknown{}}, OcspOutcome{OcspOutcome::TryLater{}},
                                     OcspOutcome{OcspOutcome::Stale{}}, OcspOutcome{OcspOutcome::Invalid{}},
                                     OcspOutcome{OcspOutcome::Unavailable{}}}) {
        cache.store(other, {0x02}, key(1));
        cache.store(other, {0x02}, key(2));
    }
    EXPECT_EQ(cache.entryCount(), 1u);
    auto answer = cache.cachedAnswer(key(1), now);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->outcome.isGood());
    EXPECT_EQ(*answer->responseDerBytes, std::vector<std::uint8_t>{0x01});

    // Both answers have the same thisUpdate, and each replaces the other in turn. Revoked has no
    // precedence over good here; the order of the calls decides.
    cache.store({OcspOutcome::Revoked{fresh}}, {0x03}, key(1));
    EXPECT_EQ(cache.outcome(key(1), now), OcspOutcome{OcspOutcome::Revoked{fresh}});
    cache.store({OcspOutcome::Good{fresh}}, {0x04}, key(1));
    EXPECT_EQ(cache.outcome(key(1), now), OcspOutcome{OcspOutcome::Good{fresh}});
    EXPECT_EQ(cache.entryCount(), 1u);
}

TEST(OcspCacheTest, StaleLookupRemovesTheEntry) {
    OcspCache cache(OcspCachePolicy::standard);
    // The records are 300 s old at the start, so without a nextUpdate they reach the 3600 s limit
    // at now + 3300 s.
    cache.store({OcspOutcome::Good{record(now - 300s, std::nullopt)}}, {0x01}, key(1));
    cache.store({OcspOutcome::Good{record(now - 300s, std::nullopt)}}, {0x01}, key(2));
    // The age is 300 + 3299 = 3599 s here and 3600 s on the next line, the two sides of the limit.
    EXPECT_TRUE(cache.cachedAnswer(key(1), now + 3299s).has_value());
    EXPECT_FALSE(cache.cachedAnswer(key(1), now + 3300s).has_value());
    // Key 2 is just as old but was not looked up, so it stays: a lookup removes its own entry and
    // does not sweep the cache.
    EXPECT_EQ(cache.entryCount(), 1u);
    // At this instant the record would be only 300 s old and fresh, so a miss proves that the
    // entry was removed.
    EXPECT_FALSE(cache.cachedAnswer(key(1), now).has_value()); // gone, not only hidden
    EXPECT_FALSE(cache.outcome(key(3), now).has_value());
}

TEST(OcspCacheTest, ThreadStress) {
    OcspCache cache(OcspCachePolicy::standard);
    std::atomic<bool> inconsistent{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                // All eight threads work on the same 32 keys, so stores and lookups of one entry
                // collide.
                const auto k = key(static_cast<std::uint8_t>(i % 32));
                // The ages run from 0 to 4999 s. From 3600 s on the stored answers are stale, so
                // lookups that remove entries race with stores as well.
                const auto r = record(now - std::chrono::seconds(i % 7000), std::nullopt);
                // The DER byte names the outcome, so a torn entry would show.
                if ((i + t) % 2 == 0) {
                    cache.store({OcspOutcome::Good{r}}, {0x01}, k);
                } else {
                    cache.store({OcspOutcome::Revoked{r}}, {0x02}, k);
                }
                // A miss is no error here: the answer may be stale, or another thread's lookup may
                // have just removed it. Only an answer that is given out has to be consistent and
                // fresh.
                if (const auto answer = cache.cachedAnswer(k, now)) {
                    const std::uint8_t expected = answer->outcome.isGood() ? 0x01 : 0x02;
                    if (answer->responseDerBytes->front() != expected) inconsistent = true;
                    if (!OcspCachePolicy::standard.isFresh(*answer->outcome.record(), now)) inconsistent = true;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(inconsistent);
    // This is an upper bound because stale lookups remove entries, so the final count depends on
    // timing.
    EXPECT_LE(cache.entryCount(), 32u);
}

// Builds an entry around a single marker byte, not a parsable CRL. The default nextUpdate, an hour
// ahead, keeps it fresh at the fixed instant.
CrlCache::Entry crl(std::optional<std::vector<std::uint8_t>> number, OcspInstant thisUpdate,
                    std::optional<OcspInstant> nextUpdate = now + 1h, std::uint8_t tag = 0) {
    return {std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{tag}),
            CrlRecord{thisUpdate, nextUpdate, std::move(number), std::nullopt, std::nullopt}};
}

TEST(CrlCacheTest, ReplacementTable) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        CrlCache::Entry held;
        CrlCache::Entry offered;
        bool replaced;
    };
    // If both lists have a number, the number alone decides and an equal one replaces. Otherwise
    // thisUpdate decides, again with a tie going to the offered list. Numbers compare as
    // big-endian integers: 01 00 is 256 and beats FF, which is 255, although its first byte is
    // smaller, and 00 05 equals 05.
    const Case cases[] = {
        {"255 after 256", crl(Bytes{0x01, 0x00}, now), crl(Bytes{0xFF}, now), false},
        {"256 after 255", crl(Bytes{0xFF}, now), crl(Bytes{0x01, 0x00}, now), true},
        {"equal once padded", crl(Bytes{0x05}, now), crl(Bytes{0x00, 0x05}, now), true},
        {"smaller number with later thisUpdate", crl(Bytes{0x07}, now - 1h), crl(Bytes{0x06}, now), false},
        {"held has a number, offered later", crl(Bytes{0x07}, now - 1h), crl(std::nullopt, now), true},
        {"held has a number, offered earlier", crl(Bytes{0x07}, now), crl(std::nullopt, now - 1s), false},
        {"offered has a number, earlier", crl(std::nullopt, now), crl(Bytes{0x09}, now - 1s), false},
        {"no numbers, same thisUpdate", crl(std::nullopt, now), crl(std::nullopt, now), true},
        {"no numbers, earlier", crl(std::nullopt, now), crl(std::nullopt, now - 1s), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrlCache cache(OcspCachePolicy::standard);
        const auto k = CrlCache::cacheKey(Bytes{0x30, 0x00}, "http://127.0.0.1/ca.crl");
        auto held = c.held;
        // Different bytes mark the two entries, so the comparison at the end can tell them apart
        // even where their records are equal, as in the row with no numbers and the same
        // thisUpdate.
        held.crlBytes = std::make_shared<const Bytes>(Bytes{0xAA});
        auto offered = c.offered;
        offered.crlBytes = std::make_shared<const Bytes>(Bytes{0xBB});
        cache.store(held, k);
        cache.store(offered, k);
        EXPECT_EQ(cache.entryCount(), 1u);
        // Every entry in the table is fresh at this instant, so the result shows the replacement
        // rule and not an expiry.
        const auto kept = cache.entry(k, now);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(*kept, c.replaced ? offered : held);
    }
}

TEST(CrlCacheTest, FreshnessAndKeys) {
    using Bytes = std::vector<std::uint8_t>;
    CrlCache cache(OcspCachePolicy::standard);
    const Bytes issuer = {0x30, 0x03, 0x01, 0x02, 0x03};
    const auto k = CrlCache::cacheKey(issuer, "http://127.0.0.1/ca.crl");
    // The key is the digest of the issuer's DER bytes, a zero byte and the URL as written. The URL
    // is not normalised: another letter case or a trailing slash gives a different key, and so a
    // separate entry.
    EXPECT_EQ(k, Sha256Fingerprint::digest(Bytes{0x30, 0x03, 0x01, 0x02, 0x03, 0x00, 'h', 't', 't', 'p', ':', '/', '/', '1',
                                                 '2', '7', '.', '0', '.', '0', '.', '1', '/', 'c', 'a', '.', 'c', 'r', 'l'}));
    EXPECT_NE(k, CrlCache::cacheKey(issuer, "http://127.0.0.1/CA.crl"));
    EXPECT_NE(k, CrlCache::cacheKey(issuer, "http://127.0.0.1/ca.crl/"));

    // The list is two hours old but has a nextUpdate, so the one-hour limit does not apply. The
    // same age without a nextUpdate, stored further below, is stale.
    cache.store(crl(std::nullopt, now - 2h, now + 1h), k);
    EXPECT_TRUE(cache.entry(k, now).has_value());
    EXPECT_FALSE(cache.entry(k, now + 1h).has_value()); // at nextUpdate
    EXPECT_EQ(cache.entryCount(), 0u);

    cache.store(crl(std::nullopt, now - 2h, std::nullopt), k);
    EXPECT_FALSE(cache.entry(k, now).has_value()); // two hours without nextUpdate
    EXPECT_EQ(cache.entryCount(), 0u);

    cache.store(crl(std::nullopt, now + 300s, now + 2h), k);
    EXPECT_TRUE(cache.entry(k, now).has_value());
    // With no numbers the later thisUpdate replaces the fresh entry, and 301 s ahead is past the
    // 300 s skew. Had the store been refused, the lookup would still find the earlier list.
    cache.store(crl(std::nullopt, now + 301s, now + 2h), k);
    EXPECT_FALSE(cache.entry(k, now).has_value());
}

// Not listed is the good result for a CRL; a revoked outcome holding the same record must not pass
// as one.
TEST(CrlOutcomeTest, Codes) {
    const CrlRecord r{now, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(CrlOutcome{CrlOutcome::NotListed{r}}.diagnosticCode().description(), "trust.crl-not-listed");
    EXPECT_EQ(CrlOutcome{CrlOutcome::Unavailable{}}.diagnosticCode().description(), "trust.crl-unavailable");
    EXPECT_TRUE(CrlOutcome{CrlOutcome::NotListed{r}}.isNotListed());
    EXPECT_FALSE(CrlOutcome{CrlOutcome::Revoked{r}}.isNotListed());
}

// All entries share one thisUpdate, so only the CRL number can keep an older list from replacing a
// newer one.
TEST(CrlCacheTest, ConcurrentStoresNeverLeaveAnOlderCrl) {
    CrlCache cache(OcspCachePolicy::standard);
    const auto k = CrlCache::cacheKey(std::vector<std::uint8_t>{0x30, 0x00}, "http://127.0.0.1/ca.crl");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes t, t + 8, t + 16 and so on, so together the threads store each number
            // from 0 to 3999 exactly once.
            for (int i = t; i < 4000; i += 8) {
                // Two big-endian bytes are always written, with a leading zero below 256, so
                // reading n[0] and n[1] further down is valid.
                const std::vector<std::uint8_t> number = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
                cache.store(crl(number, now), k);
                const auto held = cache.entry(k, now);
                // A failed ASSERT leaves only this thread's lambda, not the test, but it does
                // prevent reading an empty optional.
                ASSERT_TRUE(held.has_value());
                const auto& n = *held->record.crlNumberMagnitude;
                // Other threads may have stored a higher number in between, but never a lower one
                // over it, so the held number is at least the one just stored.
                EXPECT_GE((n[0] << 8) | n[1], i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto last = cache.entry(k, now);
    ASSERT_TRUE(last.has_value());
    // Whatever the order of the threads, the highest number must remain: 0x0F * 256 + 0x9F = 3840
    // + 159.
    EXPECT_EQ(*last->record.crlNumberMagnitude, (std::vector<std::uint8_t>{0x0F, 0x9F})); // 3999
}

} // namespace
} // namespace tesk
