#pragma once

// Whether a signature with one certificate on one document at one instant can be expected to
// be a qualified electronic signature: a pure decision over facts established elsewhere, with
// a reasoning tree that names every concern found.

#include "pdf/model/PdfPreflightFinding.hpp"
#include "signing/SignatureAlgorithmPolicy.hpp"
#include "signing/ltv/RevocationCombination.hpp"
#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"
#include "trust/CertificateSigningProfile.hpp"
#include "trust/TrustQualification.hpp"
#include "trust/TrustSnapshotEvaluation.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tesk {

// Declared order; the severity order used to combine states is a different one.
enum class QesEligibilityState { qesEligible, qualifiedCertificateQscdUnconfirmed, genericOnly, blocked, unknown };

constexpr auto teskRawValueTable(QesEligibilityState) {
    using S = QesEligibilityState;
    return std::to_array<RawValueEntry<S>>({
        {S::qesEligible, "qes-eligible"},
        {S::qualifiedCertificateQscdUnconfirmed, "qualified-certificate-qscd-unconfirmed"},
        {S::genericOnly, "generic-only"},
        {S::blocked, "blocked"},
        {S::unknown, "unknown"},
    });
}

// signing.eligibility-<raw value>
TeskDiagnosticCode qesEligibilityStateDiagnosticCode(QesEligibilityState state);

struct QesEligibilityInputs {
    PdfPreflightOutcome documentPreflight;
    // Absent when where the key is held was not established.
    std::optional<bool> keyIsTokenBacked;
    CertificateProfileDecision certificateProfile;
    TrustQualificationResult trustQualification;
    TrustReason trustReasoning;
    RevocationCombination::Combined revocation;
    AlgorithmAvailability algorithmAvailability;
    TrustSnapshotState snapshotState;
    TrustSnapshotState policyState;
    std::optional<std::uint64_t> snapshotVersion;
    std::optional<std::uint64_t> policyVersion;

    friend bool operator==(const QesEligibilityInputs&, const QesEligibilityInputs&) = default;
};

struct QesEligibilityResult {
    QesEligibilityState state;
    // Root "qes-eligibility" over one node per concern, in the order the steps found them.
    TrustReason reasoning;
    std::chrono::system_clock::time_point evaluatedAt;
    std::optional<std::uint64_t> snapshotVersion;
    std::optional<std::uint64_t> policyVersion;

    friend bool operator==(const QesEligibilityResult&, const QesEligibilityResult&) = default;
};

namespace QesEligibility {

// Never fails; every step runs whatever the earlier ones found.
QesEligibilityResult decide(const QesEligibilityInputs& inputs, std::chrono::system_clock::time_point instant);

// The worse of the two by qesEligible < qscd unconfirmed < unknown < genericOnly < blocked.
QesEligibilityState combineStates(QesEligibilityState a, QesEligibilityState b) noexcept;

} // namespace QesEligibility

} // namespace tesk
