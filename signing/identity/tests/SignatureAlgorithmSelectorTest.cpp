/*
 * Checks how a signature algorithm is chosen for a key, a device and a policy, and how a caller's
 * explicit choice is validated. Selection walks the policy's entries for the key and takes the
 * first one the device can both sign and verify with; validation applies the same kinds of rule to
 * one named algorithm. Both return a record with the algorithm, policy version, instant and RSA
 * size standing, or throw an error whose reason the tests compare. The last test covers the texts
 * and diagnostic fields built from these results.
 */
#include "signing/identity/SignatureAlgorithmSelector.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tesk {
namespace {

using namespace std::chrono;
using S = DerSignatureAlgorithm;
using R = SignatureAlgorithmSelectionErrorReason;
using Support = SigningDeviceCapabilities::AlgorithmSupport;
using Standing = SignatureAlgorithmPolicy::RsaKeySizeStanding;

// Gives midnight UTC of the date, since sys_days counts days in system time without any time zone.
system_clock::time_point at(int year, unsigned month, unsigned day) {
    return sys_days(year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)));
}

// Lies after the default issue date of the test keys and before the 2027 issue date used in one
// failure case.
const auto kInstant = at(2026, 12, 12);

// The issue date matters for small keys: with the default date a 2048-bit key is still accepted as
// grandfathered, while the same size issued on 1 January 2027 is refused.
SigningKeyProfile rsa(std::int64_t bits, system_clock::time_point issued = at(2026, 6, 1)) {
    return {X509SubjectPublicKeyInfo(X509SubjectPublicKeyInfo::Rsa{bits}), issued};
}
SigningKeyProfile ec(X509NamedCurve curve) { return {X509SubjectPublicKeyInfo(curve), at(2026, 6, 1)}; }

// Built on the first call and then shared by the tests, which works because the selector is const
// and keeps nothing from one call to the next that the tests depend on.
const SignatureAlgorithmSelector& builtIn() {
    static const SignatureAlgorithmSelector selector(SignatureAlgorithmPolicy::builtIn());
    return selector;
}

// Turns an expected exception into a comparable value; nullopt means the call returned normally.
// Other exception types are not caught and make the test fail.
std::optional<R> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SignatureAlgorithmSelectionError& error) {
        return error.reason;
    }
    return std::nullopt;
}

TEST(SignatureAlgorithmSelector, SelectsTheFirstPerformablePolicyEntry) {
    const auto all = SigningDeviceCapabilities::fullySupporting(
        {S::ecdsaWithSha256, S::ecdsaWithSha384, S::ecdsaWithSha512, S::rsaPkcs1WithSha256, S::rsaPkcs1WithSha384,
         S::rsaPkcs1WithSha512, S::rsaPssWithSha256, S::rsaPssWithSha384, S::rsaPssWithSha512});
    struct Case {
        const char* name;
        SigningKeyProfile key;
        SigningDeviceCapabilities capabilities;
        S expected;
        std::optional<Standing> standing;
    };
    // The policy's order decides, not the order in which the device's algorithms are written: a
    // device listing PKCS #1 with SHA-512 and then SHA-384 gets SHA-384, and PSS with SHA-512 is
    // taken ahead of PKCS #1 with SHA-256. In the support pairs the first flag is signing and the
    // second is verifying, so {true, false} makes the selector move on to the next entry. EC keys
    // carry no size standing.
    const std::vector<Case> cases{
        {"p-256 everything", ec(X509NamedCurve::p256), all, S::ecdsaWithSha256, std::nullopt},
        {"p-384 everything", ec(X509NamedCurve::p384), all, S::ecdsaWithSha384, std::nullopt},
        {"p-521 everything", ec(X509NamedCurve::p521), all, S::ecdsaWithSha512, std::nullopt},
        {"rsa-3072 everything", rsa(3072), all, S::rsaPssWithSha256, Standing::meetsCurrentMinimum},
        {"pss-256 cannot verify", rsa(3072),
         SigningDeviceCapabilities({{S::rsaPssWithSha256, {true, false}}, {S::rsaPssWithSha384, {true, true}}}),
         S::rsaPssWithSha384, Standing::meetsCurrentMinimum},
        {"pkcs1 only", rsa(3072),
         SigningDeviceCapabilities::fullySupporting({S::rsaPkcs1WithSha512, S::rsaPkcs1WithSha384}),
         S::rsaPkcs1WithSha384, Standing::meetsCurrentMinimum},
        {"pss-512 before pkcs1", rsa(4096),
         SigningDeviceCapabilities::fullySupporting({S::rsaPkcs1WithSha256, S::rsaPssWithSha512}), S::rsaPssWithSha512,
         Standing::meetsCurrentMinimum},
        {"rsa-2048 grandfathered", rsa(2048, at(2026, 6, 1)), SigningDeviceCapabilities::fullySupporting({S::rsaPssWithSha256}),
         S::rsaPssWithSha256, Standing::grandfatheredLegacySize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto selected = builtIn().select(c.key, c.capabilities, kInstant);
        // Compares the whole record, so the built-in policy version 1 and the instant passed in
        // are checked along with the algorithm.
        EXPECT_EQ(selected, (SelectedSignatureAlgorithm{c.expected, 1, kInstant, c.standing}));
    }
}

TEST(SignatureAlgorithmSelector, SelectFailures) {
    const auto p256Only = SigningDeviceCapabilities::fullySupporting({S::ecdsaWithSha256});
    const auto pss = SigningDeviceCapabilities::fullySupporting({S::rsaPssWithSha256});
    struct Case {
        const char* name;
        SigningKeyProfile key;
        SigningDeviceCapabilities capabilities;
        R expected;
    };
    // The 1024-bit key meets an empty device, yet the reported reason is its size, so the key is
    // judged before the device. The 2048-bit case differs from the accepted one only in its issue
    // date, which shows that this date, and not the signing instant, decides the transition.
    const std::vector<Case> cases{
        {"p-384 with p-256 only", ec(X509NamedCurve::p384), p256Only, R::deviceCannotPerformAllowedAlgorithm},
        {"p-384 with nothing", ec(X509NamedCurve::p384), SigningDeviceCapabilities::empty(),
         R::deviceCannotPerformAllowedAlgorithm},
        {"rsa with ecdsa only", rsa(3072), p256Only, R::deviceCannotPerformAllowedAlgorithm},
        {"sign without verify", rsa(3072), SigningDeviceCapabilities({{S::rsaPssWithSha256, {true, false}}}),
         R::deviceCannotPerformAllowedAlgorithm},
        {"rsa-2048 issued 2027", rsa(2048, at(2027, 1, 1)), pss, R::keySizeTransitionExpired},
        {"rsa-1024 before the device", rsa(1024), SigningDeviceCapabilities::empty(), R::keySizeBelowPolicyMinimum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { builtIn().select(c.key, c.capabilities, kInstant); }), c.expected);
    }
    // A policy without any entry for the key's kind.
    const SignatureAlgorithmPolicy ecdsaOnly(
        7, {{SignatureAlgorithmPolicy::Entry::Ecdsa{X509NamedCurve::p256, DerDigestAlgorithm::sha256}}},
        SignatureAlgorithmPolicy::builtIn().rsaModulus());
    const SignatureAlgorithmSelector selector(ecdsaOnly);
    EXPECT_EQ(failureOf([&] { selector.select(rsa(3072), pss, kInstant); }), R::noPolicyAllowedAlgorithm);
    // checkKey takes no device capabilities, so this reason comes from key and policy alone. An
    // entry for P-256 does not cover P-384.
    EXPECT_EQ(failureOf([&] { selector.checkKey(ec(X509NamedCurve::p384), kInstant); }), R::noPolicyAllowedAlgorithm);
    // The version in the result comes from the policy in use, here 7 and not the built-in 1.
    EXPECT_EQ(selector.select(ec(X509NamedCurve::p256), p256Only, kInstant).policyVersion, 7);
}

TEST(SignatureAlgorithmSelector, ValidateRequested) {
    const auto all = SigningDeviceCapabilities::fullySupporting({S::ecdsaWithSha256, S::ecdsaWithSha384, S::rsaPssWithSha256});
    struct Case {
        const char* name;
        S requested;
        SigningKeyProfile key;
        SigningDeviceCapabilities capabilities;
        std::optional<R> expected;
    };
    // Some rows break more than one rule to fix which reason is reported: an ECDSA request for a
    // 1024-bit RSA key gives keyTypeMismatch, so the fit is tested before the size. Device faults
    // are told apart more finely than in select: lacking signing counts as not supported, just
    // like an absent entry, while signing without verification has its own reason.
    const std::vector<Case> cases{
        {"ecdsa for rsa", S::ecdsaWithSha256, rsa(3072), all, R::keyTypeMismatch},
        {"rsa for ec", S::rsaPkcs1WithSha256, ec(X509NamedCurve::p256), all, R::keyTypeMismatch},
        {"p-384 digest on p-256", S::ecdsaWithSha384, ec(X509NamedCurve::p256), all, R::mismatchedCurveAndDigest},
        {"fit before size", S::ecdsaWithSha256, rsa(1024), all, R::keyTypeMismatch},
        {"size before policy", S::rsaPssWithSha256, rsa(1024), all, R::keySizeBelowPolicyMinimum},
        {"missing", S::rsaPssWithSha384, rsa(3072), all, R::algorithmNotSupportedByDevice},
        {"empty", S::rsaPssWithSha256, rsa(3072), SigningDeviceCapabilities::empty(), R::algorithmNotSupportedByDevice},
        {"sign only", S::rsaPssWithSha256, rsa(3072), SigningDeviceCapabilities({{S::rsaPssWithSha256, {true, false}}}),
         R::signatureVerificationNotSupported},
        {"verify only", S::rsaPssWithSha256, rsa(3072), SigningDeviceCapabilities({{S::rsaPssWithSha256, {false, true}}}),
         R::algorithmNotSupportedByDevice},
        {"performable", S::rsaPssWithSha256, rsa(3072), all, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { builtIn().validateRequested(c.requested, c.key, c.capabilities, kInstant); }),
                  c.expected);
    }
    // An algorithm the policy does not list for the key.
    const SignatureAlgorithmPolicy pssOnly(2, {{SignatureAlgorithmPolicy::Entry::Rsa{S::rsaPssWithSha256}}},
                                           SignatureAlgorithmPolicy::builtIn().rsaModulus());
    // The device does support the requested algorithm, so the refusal can only come from the
    // policy.
    EXPECT_EQ(failureOf([&] {
                  SignatureAlgorithmSelector(pssOnly).validateRequested(
                      S::rsaPkcs1WithSha256, rsa(3072), SigningDeviceCapabilities::fullySupporting({S::rsaPkcs1WithSha256}),
                      kInstant);
              }),
              R::algorithmNotAllowedByPolicy);
    // On success the caller gets the same kind of record that select returns.
    const auto selected = builtIn().validateRequested(S::ecdsaWithSha384, ec(X509NamedCurve::p384), all, kInstant);
    EXPECT_EQ(selected, (SelectedSignatureAlgorithm{S::ecdsaWithSha384, 1, kInstant, std::nullopt}));
}

TEST(SignatureAlgorithmSelector, TextsAndDiagnosticFields) {
    const auto ecdsa = builtIn().select(ec(X509NamedCurve::p256),
                                        SigningDeviceCapabilities::fullySupporting({S::ecdsaWithSha256}), kInstant);
    std::ostringstream text;
    text << ecdsa;
    EXPECT_EQ(text.str(), "SelectedSignatureAlgorithm(ecdsa-sha-256, policy: 1)");
    const auto fields = ecdsa.diagnosticFields();
    // An EC result has two fields; the third, the size standing, appears only for the RSA result
    // below.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], TeskDiagnosticField("signature-algorithm", TeskDiagnosticValue::code(TeskDiagnosticCode(
                                                                        TeskErrorDomain::signing, "ecdsa-sha-256"))));
    EXPECT_EQ(fields[1], TeskDiagnosticField("policy-version", TeskDiagnosticValue::version(1)));
    const auto legacy = builtIn().select(rsa(2048), SigningDeviceCapabilities::fullySupporting({S::rsaPssWithSha256}), kInstant);
    const auto rsaFields = legacy.diagnosticFields();
    ASSERT_EQ(rsaFields.size(), 3u);
    EXPECT_EQ(rsaFields[2], TeskDiagnosticField("rsa-key-size-standing",
                                                TeskDiagnosticValue::code(TeskDiagnosticCode(
                                                    TeskErrorDomain::policy, "grandfathered-legacy-size"))));

    std::map<S, Support> nine;
    for (const auto algorithm : allCases<S>()) {
        // Marks the first six declared algorithms as able to sign and all nine as able to verify.
        // Performable needs both flags, so nine are reported but six are performable. PSS with
        // SHA-256 falls in the last three, hence {false, true} below.
        nine.emplace(algorithm, Support{static_cast<int>(algorithm) < 6, true});
    }
    const SigningDeviceCapabilities probed(nine);
    EXPECT_EQ(probed.description(), "SigningDeviceCapabilities(reported: 9, performable: 6)");
    EXPECT_EQ(probed.diagnosticFields(),
              (std::vector<TeskDiagnosticField>{{"reported-algorithm-count", TeskDiagnosticValue::count(9)},
                                                {"performable-algorithm-count", TeskDiagnosticValue::count(6)}}));
    EXPECT_EQ(probed.algorithmSupport(S::rsaPssWithSha256), (Support{false, true}));
    // Asking for an algorithm the device never reported gives the unsupported value instead of an
    // error.
    EXPECT_EQ(SigningDeviceCapabilities::empty().algorithmSupport(S::ecdsaWithSha256), Support::unsupported());

    EXPECT_EQ(SignatureAlgorithmSelectionError(R::keySizeTransitionExpired).userMessage(),
              "This certificate's key is no longer accepted for new signatures.");
    // what() carries the diagnostic code for logs, while userMessage() carries the sentence for
    // people.
    EXPECT_STREQ(SignatureAlgorithmSelectionError(R::keyTypeMismatch).what(), "signing.key-type-mismatch");
}

} // namespace
} // namespace tesk
