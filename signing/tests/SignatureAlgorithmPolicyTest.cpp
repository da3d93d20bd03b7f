/*
 * Exercises the signature algorithm policy at three levels: building its entries and its RSA
 * key-size rule, deriving a policy from a payload, and judging one algorithm with one key through
 * assessAlgorithm. Faulty construction is reported by an exception, which failureOf turns into a
 * reason the tables can compare, while assessAlgorithm answers with an availability even when the
 * payload's RSA rule is unusable. Two instants run through the cases: when the certificate was
 * issued, which is held against the legacy cutoff, and when the judgement is made. Payload
 * variants are edited copies, so the bundled payload stays as it is.
 */
#include "signing/SignatureAlgorithmPolicy.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <iterator>
#include <optional>

namespace tesk {
namespace {

using Clock = std::chrono::system_clock;
using Policy = SignatureAlgorithmPolicy;
using Entry = Policy::Entry;
using Rule = Policy::RsaModulusRule;
using Standing = Policy::RsaKeySizeStanding;
using Reason = SignatureAlgorithmPolicyErrorReason;
using A = AlgorithmAvailability;
using S = DerSignatureAlgorithm;
using Curve = X509NamedCurve;

Clock::time_point at(std::int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }
const auto cutoff = at(1798761600); // 2027-01-01T00:00:00Z

// Nothing returned means the build succeeded. An exception of another type passes through and
// fails the test.
template <typename F>
std::optional<Reason> failureOf(F&& build) {
    try {
        build();
        return std::nullopt;
    } catch (const SignatureAlgorithmPolicyError& error) {
        return error.reason;
    }
}

// Minimum of 3072 bits now, 2048 for certificates issued before the cutoff, and no sunset at which
// that allowance ends.
Rule standardRule() { return Rule(3072, 2048, cutoff, std::nullopt); }
Entry ecdsa(Curve c, DerDigestAlgorithm d) { return {Entry::Ecdsa{c, d}}; }
Entry rsa(S s) { return {Entry::Rsa{s}}; }

TEST(SignatureAlgorithmPolicy, BuiltInEqualsThePolicyOfTheBundledPayload) {
    const auto& policy = Policy::builtIn();
    EXPECT_EQ(policy.version(), 1);
    EXPECT_EQ(Policy::fromPayload(CryptoPolicyPayload::bundled()), policy);
    // The order counts as well as the content: the checks below pick entries by index, 1 being
    // ecdsa-sha-384 and 8 rsa-pkcs1-sha-512.
    const std::vector<std::string_view> expected{"ecdsa-sha-256",     "ecdsa-sha-384",     "ecdsa-sha-512",
                                                 "rsa-pss-sha-256",   "rsa-pss-sha-384",   "rsa-pss-sha-512",
                                                 "rsa-pkcs1-sha-256", "rsa-pkcs1-sha-384", "rsa-pkcs1-sha-512"};
    ASSERT_EQ(policy.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(policy.entries()[i].signatureAlgorithm()), expected[i]);
    }
    EXPECT_EQ(policy.entries()[1].curve(), Curve::p384);
    // An RSA entry has no curve, while its digest is still known from the algorithm.
    EXPECT_EQ(policy.entries()[8].curve(), std::nullopt);
    EXPECT_EQ(policy.entries()[8].digest(), DerDigestAlgorithm::sha512);
    EXPECT_EQ(policy.rsaModulus(), standardRule());
    EXPECT_EQ(Policy::builtInLegacyCutoff(), cutoff);
    const auto fields = policy.diagnosticFields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], TeskDiagnosticField("policy-version", TeskDiagnosticValue::version(1)));
    EXPECT_EQ(fields[1], TeskDiagnosticField("policy-entry-count", TeskDiagnosticValue::count(9)));
}

TEST(SignatureAlgorithmPolicy, ConstructionFaultsAsATable) {
    struct Case {
        const char* name;
        // Holds the construction as a function, so that it throws inside failureOf and not while
        // the table is being set up.
        std::function<void()> build;
        std::optional<Reason> expected;
    };
    // The first case has two faults and expects the version, which fixes the order of the checks.
    // The key-size cases sit on the borders: 3000 and 2048 pass, 2999 and 2047 do not. The legacy
    // minimum may equal the current one but not exceed it, and a sunset may fall on the cutoff but
    // not a second earlier.
    const Case cases[] = {
        {"version 0 and no entries", [] { Policy(0, {}, standardRule()); }, Reason::invalidPolicyVersion},
        {"no entries", [] { Policy(1, {}, standardRule()); }, Reason::emptyAlgorithmPolicy},
        {"rsa entry with ECDSA", [] { Policy(1, {rsa(S::ecdsaWithSha384)}, standardRule()); },
         Reason::ecdsaEntryWithoutCurve},
        {"P-384 with SHA-256",
         [] { Policy(1, {ecdsa(Curve::p384, DerDigestAlgorithm::sha256)}, standardRule()); },
         Reason::mismatchedCurveAndDigest},
        {"repeated PSS",
         [] {
             Policy(1,
                    {rsa(S::rsaPssWithSha256), ecdsa(Curve::p256, DerDigestAlgorithm::sha256),
                     rsa(S::rsaPssWithSha256)},
                    standardRule());
         },
         Reason::duplicatePolicyEntry},
        {"rule 3000/2048", [] { Rule(3000, 2048, cutoff, std::nullopt); }, std::nullopt},
        {"rule minimum 2999", [] { Rule(2999, 2048, cutoff, std::nullopt); }, Reason::keySizeMinimumBelowFloor},
        {"rule legacy 2047", [] { Rule(3072, 2047, cutoff, std::nullopt); }, Reason::keySizeMinimumBelowFloor},
        {"rule 3072/4096", [] { Rule(3072, 4096, cutoff, std::nullopt); }, Reason::inconsistentKeySizeTransition},
        {"rule equal minimums", [] { Rule(4096, 4096, cutoff, std::nullopt); }, std::nullopt},
        {"sunset at the cutoff", [] { Rule(3072, 2048, cutoff, cutoff); }, std::nullopt},
        {"sunset before the cutoff", [] { Rule(3072, 2048, cutoff, cutoff - std::chrono::seconds(1)); },
         Reason::inconsistentKeySizeTransition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.build), c.expected);
    }
    const SignatureAlgorithmPolicyError error(Reason::emptyAlgorithmPolicy);
    EXPECT_STREQ(error.what(), "policy.empty-algorithm-policy");
    EXPECT_EQ(error.userMessage(), "Tesk's cryptographic policy data is not usable.");
    EXPECT_TRUE(error.diagnosticFields().empty());
}

TEST(SignatureAlgorithmPolicy, RsaStandings) {
    const auto rule = standardRule();
    const auto before = cutoff - std::chrono::seconds(1);
    const auto now = at(1790000000);
    // A key of the current minimum size meets it whatever its issue date, here more than a year
    // after the cutoff.
    EXPECT_EQ(rule.standing(3072, cutoff + std::chrono::hours(9999), now), Standing::meetsCurrentMinimum);
    EXPECT_EQ(rule.standing(3071, before, now), Standing::grandfatheredLegacySize);
    EXPECT_EQ(rule.standing(2048, before, now), Standing::grandfatheredLegacySize);
    // The cutoff itself is already too late: issued one second earlier, the same 2048-bit key is
    // still accepted as a legacy size.
    EXPECT_EQ(rule.standing(2048, cutoff, now), Standing::transitionExpired);
    EXPECT_EQ(rule.standing(2047, before, now), Standing::belowMinimum);
    const auto sunset = cutoff + std::chrono::hours(24);
    const Rule withSunset(3072, 2048, cutoff, sunset);
    // The sunset works the same way but is held against the time of judgement: the allowance has
    // ended at that instant and still holds one second before.
    EXPECT_EQ(withSunset.standing(2048, before, sunset), Standing::transitionExpired);
    EXPECT_EQ(withSunset.standing(2048, before, sunset - std::chrono::seconds(1)), Standing::grandfatheredLegacySize);
    EXPECT_EQ(fromRawValue<Standing>("transition-expired"), Standing::transitionExpired);
    // Raw values are matched with their exact case.
    EXPECT_FALSE(fromRawValue<Standing>("Transition-expired"));
}

TEST(SignatureAlgorithmPolicy, FromPayloadEdges) {
    auto payload = CryptoPolicyPayload::bundled();
    payload.policyVersion = std::numeric_limits<std::uint64_t>::max();
    // The payload's version is unsigned, the policy's signed. A value above the signed maximum is
    // held at that maximum instead of wrapping to a negative number, which would be refused as an
    // invalid version.
    EXPECT_EQ(Policy::fromPayload(payload).version(), std::numeric_limits<std::int64_t>::max());
    payload = CryptoPolicyPayload::bundled();
    // 2048 is enough as a legacy minimum but lies below the floor of 3000 for the current one.
    payload.rsaRule.minimumBitCount = 2048;
    EXPECT_EQ(failureOf([&] { Policy::fromPayload(payload); }), Reason::keySizeMinimumBelowFloor);
    payload = CryptoPolicyPayload::bundled();
    payload.mechanisms.push_back(payload.mechanisms[0]);
    EXPECT_EQ(failureOf([&] { Policy::fromPayload(payload); }), Reason::duplicatePolicyEntry);
    payload = CryptoPolicyPayload::bundled();
    payload.policyVersion = 0;
    EXPECT_EQ(failureOf([&] { Policy::fromPayload(payload); }), Reason::invalidPolicyVersion);
}

TEST(SignatureAlgorithmPolicy, AssessAlgorithmExamples) {
    const auto& bundled = CryptoPolicyPayload::bundled();
    const auto inside = at(1790000000); // inside the policy's window
    const auto before = cutoff - std::chrono::hours(1);
    const X509SubjectPublicKeyInfo p256{Curve::p256};
    const X509SubjectPublicKeyInfo p521{Curve::p521};
    const X509SubjectPublicKeyInfo rsa3072{X509SubjectPublicKeyInfo::Rsa{3072}};
    const X509SubjectPublicKeyInfo rsa2048{X509SubjectPublicKeyInfo::Rsa{2048}};
    const X509SubjectPublicKeyInfo rsa1024{X509SubjectPublicKeyInfo::Rsa{1024}};
    struct Case {
        const char* name;
        // The table only points to the payloads, so the edited copies are made before it and live
        // as long as the test.
        const CryptoPolicyPayload* payload;
        S algorithm;
        X509SubjectPublicKeyInfo key;
        Clock::time_point issued;
        A expected;
    };
    auto disallowedEcdsa = bundled;
    // The date equals the instant of judgement, so the P-521 case shows that a mechanism is
    // disallowed from that very second on.
    disallowedEcdsa.mechanisms[2].disallowedFrom = TrustInstant::fromSeconds(1790000000);
    auto noPss = bundled;
    noPss.mechanisms.erase(noPss.mechanisms.begin() + 3);
    auto badRule = bundled;
    badRule.rsaRule.minimumBitCount = 2000;
    // With the mechanism disallowed as well, the answer changes from unknown to disallowed: its
    // date is decisive even when the RSA rule cannot be used.
    auto badRuleDisallowed = badRule;
    badRuleDisallowed.mechanisms[3].disallowedFrom = TrustInstant::fromSeconds(1);
    // A key of the wrong kind for the algorithm, or a mechanism the payload lacks, gives unknown
    // and not disallowed. PKCS #1 v1.5 gets a warning even with a 3072-bit key, so the padding
    // counts apart from the size.
    const Case cases[] = {
        {"P-256 ecdsa-sha-256", &bundled, S::ecdsaWithSha256, p256, before, A::allowed},
        {"P-256 ecdsa-sha-384", &bundled, S::ecdsaWithSha384, p256, before, A::unknown},
        {"RSA 3072 pss", &bundled, S::rsaPssWithSha256, rsa3072, cutoff, A::allowed},
        {"RSA 3072 pkcs1", &bundled, S::rsaPkcs1WithSha256, rsa3072, cutoff, A::deprecatedWarning},
        {"RSA 2048 issued before the cutoff", &bundled, S::rsaPssWithSha256, rsa2048, before, A::deprecatedWarning},
        {"RSA 2048 issued at the cutoff", &bundled, S::rsaPssWithSha256, rsa2048, cutoff, A::disallowed},
        {"RSA 1024", &bundled, S::rsaPssWithSha256, rsa1024, before, A::disallowed},
        {"pss with a P-256 key", &bundled, S::rsaPssWithSha256, p256, before, A::unknown},
        {"ecdsa with an RSA key", &bundled, S::ecdsaWithSha256, rsa3072, before, A::unknown},
        {"P-521 disallowed from the instant", &disallowedEcdsa, S::ecdsaWithSha512, p521, before, A::disallowed},
        {"no mechanism", &noPss, S::rsaPssWithSha256, rsa3072, before, A::unknown},
        {"bad RSA rule", &badRule, S::rsaPssWithSha384, rsa3072, before, A::unknown},
        {"bad RSA rule, mechanism disallowed", &badRuleDisallowed, S::rsaPssWithSha256, rsa3072, before,
         A::disallowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assessAlgorithm(*c.payload, c.algorithm, c.key, c.issued, inside), c.expected);
    }
}

} // namespace
} // namespace tesk

namespace tesk {
namespace {

// A file that cannot be opened comes back as an empty vector, which the caller has to check.
std::vector<std::uint8_t> pkiBytes(const std::string& file) {
    std::ifstream in(std::string(TESK_TRUST_PKI) + "/" + file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test PKI's leaves (issued 2025, before the legacy cutoff) under the built-in payload.
TEST(SignatureAlgorithmPolicy, TestPkiKeysUnderTheBuiltInPayload) {
    using A = AlgorithmAvailability;
    using S = DerSignatureAlgorithm;
    // 2025-01-01T00:00:00Z, two years before the cutoff, so the 2048-bit and 3071-bit keys count
    // as legacy sizes.
    const auto issued = std::chrono::system_clock::time_point(std::chrono::seconds(1735689600));
    const auto inside = std::chrono::system_clock::time_point(std::chrono::seconds(1790000000));
    struct Case {
        const char* leaf;
        S algorithm;
        std::optional<A> expected; // absent: the key is refused by the certificate reader
    };
    const Case cases[] = {
        {"leaf-rsa1024", S::rsaPssWithSha256, A::disallowed},
        {"leaf-rsa2048", S::rsaPssWithSha256, A::deprecatedWarning},
        {"leaf-rsa3071", S::rsaPssWithSha256, A::deprecatedWarning},
        {"leaf-rsa3072", S::rsaPssWithSha256, A::allowed},
        {"leaf-rsa3072", S::rsaPkcs1WithSha512, A::deprecatedWarning},
        {"leaf-esign-qscd", S::ecdsaWithSha256, A::allowed},
        {"leaf-p384", S::ecdsaWithSha384, A::allowed},
        {"leaf-p384", S::ecdsaWithSha256, A::unknown},
        {"leaf-p521", S::ecdsaWithSha512, A::allowed},
        {"leaf-secp256k1", S::ecdsaWithSha256, std::nullopt},
        {"leaf-brainpool256", S::ecdsaWithSha256, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        const auto spki = pkiBytes(std::string(c.leaf) + ".spki.der");
        // Without this check a missing file would look like a key the reader refused, and the two
        // cases that expect a refusal would pass for the wrong reason.
        ASSERT_FALSE(spki.empty());
        std::optional<X509SubjectPublicKeyInfo> key;
        try {
            // If the constructor throws, the optional stays empty, and that is how a refused key
            // is recorded.
            key.emplace(spki, CmsLimits::standard);
        } catch (const std::exception&) {
        }
        // Being fatal, this also guards the step below: when the key is present, so is the
        // expected value read through *c.expected.
        ASSERT_EQ(key.has_value(), c.expected.has_value());
        if (key) {
            EXPECT_EQ(assessAlgorithm(CryptoPolicyPayload::bundled(), c.algorithm, *key, issued, inside), *c.expected);
        }
    }
}

} // namespace
} // namespace tesk
