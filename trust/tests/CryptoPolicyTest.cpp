/*
 * Pins the built-in crypto policy, the raw values of its mechanisms and the validity states around
 * its dates. The expected numbers are written out here, so an edit of the bundled policy has to be
 * repeated in this test.
 */
#include "trust/CryptoPolicy.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using S = TrustSnapshotState;
using K = CryptoPolicyPayload::Mechanism::Kind;

std::chrono::system_clock::time_point at(std::int64_t seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(CryptoPolicy, BuiltInValues) {
    const auto& p = CryptoPolicyPayload::bundled();
    // The same object comes back from both calls, so references to it can be compared by address.
    EXPECT_EQ(&p, &CryptoPolicyPayload::bundled());
    EXPECT_EQ(p.policyVersion, 1u);
    EXPECT_FALSE(p.sourceReference.empty());
    EXPECT_EQ(p.generatedAt.secondsSince1970(), 1787400000u);
    EXPECT_EQ(p.validFrom.canonicalText(), "2026-08-22T12:00:00Z");
    EXPECT_EQ(p.validUntil.canonicalText(), "2027-08-22T12:00:00Z");
    EXPECT_EQ(p.rsaRule.minimumBitCount, 3072u);
    EXPECT_EQ(p.rsaRule.legacyMinimumBitCount, 2048u);
    EXPECT_EQ(p.rsaRule.legacyIssuanceCutoff.canonicalText(), "2027-01-01T00:00:00Z");
    EXPECT_FALSE(p.rsaRule.legacySunset);
    ASSERT_EQ(p.mechanisms.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.mechanisms[i].kind, CryptoPolicyPayload::Mechanism::allKinds()[i]);
        EXPECT_FALSE(p.mechanisms[i].disallowedFrom);
        // The first six mechanisms carry no warning date; the last three, up to rsaPkcs1Sha512,
        // warn from the start of 2026.
        if (i < 6) {
            EXPECT_FALSE(p.mechanisms[i].warningFrom);
        } else {
            EXPECT_EQ(p.mechanisms[i].warningFrom->canonicalText(), "2026-01-01T00:00:00Z");
        }
    }
    auto reordered = p;
    // Order is part of equality: the same nine mechanisms with two swapped make a different
    // policy.
    std::swap(reordered.mechanisms[0], reordered.mechanisms[1]);
    EXPECT_NE(reordered, p);
}

TEST(CryptoPolicy, KindsFromRawValues) {
    // Raw values run from 1 to 9, so zero, the next number up and the largest byte give no kind.
    EXPECT_FALSE(CryptoPolicyPayload::Mechanism::kindFromRawValue(0));
    EXPECT_FALSE(CryptoPolicyPayload::Mechanism::kindFromRawValue(10));
    EXPECT_FALSE(CryptoPolicyPayload::Mechanism::kindFromRawValue(255));
    EXPECT_EQ(CryptoPolicyPayload::Mechanism::kindFromRawValue(1), K::ecdsaP256Sha256);
    EXPECT_EQ(CryptoPolicyPayload::Mechanism::kindFromRawValue(9), K::rsaPkcs1Sha512);
    EXPECT_EQ(CryptoPolicyPayload::Mechanism::allKinds().size(), 9u);
}

TEST(CryptoPolicy, ValidityStatesAtTheBoundaries) {
    // These are validFrom and validUntil of the bundled policy in seconds, 31536000 or 365 days
    // apart.
    const std::int64_t from = 1787400000;
    const std::int64_t until = 1818936000;
    const auto standard = TrustSnapshotPolicy::standard;
    struct Case {
        std::chrono::system_clock::time_point instant;
        TrustSnapshotPolicy policy;
        S state;
    };
    // The end itself is already expired. Expiring covers the last 1209600 seconds, 14 days:
    // exactly 14 days before the end is expiring, one second earlier is valid. A clock up to 300
    // seconds behind the start is tolerated, 301 is future. The last two rows set one of these
    // allowances to zero.
    const Case cases[] = {
        {at(until), standard, S::expired},
        {at(until - 1), standard, S::expiring},
        {at(until) - std::chrono::milliseconds(500), standard, S::expiring},
        {at(until - 1209600), standard, S::expiring},
        {at(until - 1209601), standard, S::valid},
        {at(from - 300), standard, S::valid},
        {at(from - 301), standard, S::future},
        {at(-1), standard, S::future},
        {at(from - 1), {0, 1209600}, S::future},
        {at(until - 1), {300, 0}, S::valid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CryptoPolicyPayload::validityState(c.instant, c.policy), c.state)
            << c.instant.time_since_epoch().count();
    }
}

} // namespace
} // namespace tesk
