/*
 * Defines what goes into the profile evaluation and what comes out: plain facts and an instant in,
 * a kind with its reasons out. Facts held as optionals keep an absent extension apart from one
 * that is present but empty. Each reason has a raw text, which becomes the tail of its diagnostic
 * code in the trust domain.
 */
#pragma once

// The signing-certificate profile: whether a certificate's own facts make it a signing
// certificate (key usage, extended key usage, policies, critical extensions, key, validity).

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct CertificateProfileFacts {
    // evaluate looks at contentCommitment first and at critical only when that bit is set.
    struct KeyUsageFacts {
        bool critical;
        bool digitalSignature;
        bool contentCommitment;
        bool otherBitsSet;

        friend bool operator==(const KeyUsageFacts&, const KeyUsageFacts&) = default;
    };

    // Without a value the result is an uncertain reason, not a refusal.
    std::optional<KeyUsageFacts> keyUsage;
    std::optional<std::vector<std::string>> extendedKeyUsageOids;
    // Keep repeated entries when filling this in: evaluate reports a duplicate as policyAmbiguity,
    // which a deduplicated list would hide.
    std::optional<std::vector<std::string>> certificatePolicyOids;
    bool statesQcCompliance;
    bool statesQcSscd;
    std::vector<std::string> qcTypeOids;
    std::vector<std::string> unknownCriticalExtensionOids;
    // The bool members have no initializers, so set them before evaluate reads the facts.
    bool publicKeySupported;
    std::chrono::system_clock::time_point notValidBefore;
    std::chrono::system_clock::time_point notValidAfter;

    friend bool operator==(const CertificateProfileFacts&, const CertificateProfileFacts&) = default;
};

// keyUsageAbsent, keyUsageNotCritical and policyAmbiguity are uncertain; the other five refuse.
// That split lives in evaluate, not in the type, so a new reason needs a place there and a row in
// the table below.
enum class CertificateProfileReason {
    unknownCriticalExtension,
    keyUsageForbidsCommitment,
    keyUsageAbsent,
    keyUsageNotCritical,
    extendedKeyUsageAuthenticationOnly,
    policyAmbiguity,
    publicKeyUnsupported,
    outsideValidityPeriod,
};

// The unnamed argument only selects the overload by its type; its value plays no part.
constexpr auto teskRawValueTable(CertificateProfileReason) {
    using R = CertificateProfileReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unknownCriticalExtension, "unknown-critical-extension"},
        {R::keyUsageForbidsCommitment, "key-usage-forbids-commitment"},
        {R::keyUsageAbsent, "key-usage-absent"},
        {R::keyUsageNotCritical, "key-usage-not-critical"},
        {R::extendedKeyUsageAuthenticationOnly, "extended-key-usage-authentication-only"},
        {R::policyAmbiguity, "policy-ambiguity"},
        {R::publicKeyUnsupported, "public-key-unsupported"},
        {R::outsideValidityPeriod, "outside-validity-period"},
    });
}

// trust.<raw value>
TeskDiagnosticCode certificateProfileReasonDiagnosticCode(CertificateProfileReason reason);

struct CertificateProfileDecision {
    enum class Kind { doesNotMeet, unknown, meetsCertificateProfile };

    Kind kind;
    // doesNotMeet: refusing reasons, then uncertain ones; unknown: the uncertain ones; else empty.
    std::vector<CertificateProfileReason> reasons;

    friend bool operator==(const CertificateProfileDecision&, const CertificateProfileDecision&) = default;
};

namespace CertificateSigningProfile {

// Pure; never fails.
CertificateProfileDecision evaluate(const CertificateProfileFacts& facts, std::chrono::system_clock::time_point instant);

} // namespace CertificateSigningProfile

} // namespace tesk
