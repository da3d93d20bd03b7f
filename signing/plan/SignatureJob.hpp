/*
 * Plain data with defaulted equality, filled from a draft row by SignaturePlanDraftRow::job().
 * Optional members say that a choice was not made, and the hashes declared at the end let jobs and
 * authority hints be keys of unordered containers.
 */
#pragma once

// The frozen values that carry one planned signature from the plan editor to the signing core:
// the job's identity, its PAdES level, its time-stamp authority, its state and the job itself.

#include "pdf/appearance/SignaturePlacement.hpp"
#include "pdf/prepare/PdfSignatureFieldAppend.hpp"
#include "signing/plan/PadesSignatureProfile.hpp"
#include "signing/plan/SigningJobIdentifier.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"
#include "platform/RawValue.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tesk {

enum class SignatureJobState { pending, awaitingConsent, signing, verified, failed, cancelled };

constexpr auto teskRawValueTable(SignatureJobState) {
    using S = SignatureJobState;
    // These strings become the last part of the diagnostic code, so changing one changes the
    // reported code.
    return std::to_array<RawValueEntry<S>>({
        {S::pending, "pending"},
        {S::awaitingConsent, "awaiting-consent"},
        {S::signing, "signing"},
        {S::verified, "verified"},
        {S::failed, "failed"},
        {S::cancelled, "cancelled"},
    });
}

// signing.<raw value>, for example signing.awaiting-consent.
TeskDiagnosticCode signatureJobStateDiagnosticCode(SignatureJobState state);

// Names an authority by its preset identifier, the same key under which the draft looks up
// obstacles.
struct TimestampAuthorityHint {
    std::string presetIdentifier;

    friend bool operator==(const TimestampAuthorityHint&, const TimestampAuthorityHint&) = default;
};

// The draft row fills this aggregate by position, so a member added or moved here needs the same
// change there.
struct SignatureJob {
    SigningJobIdentifier jobIdentifier;
    std::optional<Sha256Fingerprint> certificateHint;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    std::optional<TimestampAuthorityHint> timestampAuthority;
    std::int64_t pageIndex = 0;
    std::optional<SigningAppearancePlan> appearance;
    std::int64_t contentsCapacityBytes = 0;

    // The placement lives inside the appearance, so a job without an appearance has none.
    std::optional<SignaturePlacement> placement() const {
        if (!appearance) return std::nullopt;
        return appearance->placement;
    }

    // Covers new members by itself; the hash may leave some out, but must not use anything that
    // equality ignores.
    friend bool operator==(const SignatureJob&, const SignatureJob&) = default;
};

} // namespace tesk

template <>
struct std::hash<tesk::TimestampAuthorityHint> {
    std::size_t operator()(const tesk::TimestampAuthorityHint& hint) const noexcept {
        return std::hash<std::string>{}(hint.presetIdentifier);
    }
};

template <>
struct std::hash<tesk::SignatureJob> {
    std::size_t operator()(const tesk::SignatureJob& job) const noexcept;
};
