#pragma once

// What one verified signature of a plan reports to the signing session and the result screens.

#include "signing/plan/PadesSignatureProfile.hpp"
#include "signing/plan/SigningJobIdentifier.hpp"
#include "signing/identity/QesEligibility.hpp"
#include "signing/ltv/TimestampTokenValidator.hpp"
#include "signing/plan/SigningClaimedCapacity.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tesk {

// The verified signature time stamp of a produced signature.
struct SignatureJobTimestamp {
    std::chrono::system_clock::time_point genTime;
    TimestampTrustLevel trustLevel = TimestampTrustLevel::cryptographicallyValidUnqualified;

    friend bool operator==(const SignatureJobTimestamp&, const SignatureJobTimestamp&) = default;
};

struct SignatureJobResult {
    SigningJobIdentifier jobIdentifier;
    // The new signature field's partial name: the identifier's text.
    std::string partialFieldName;
    // The revision of the file that holds the signature, the oldest (the document as first
    // written) being 1: the number the review shows when the file is opened again.
    std::int64_t revisionIndex = 0;
    std::int64_t documentByteCount = 0;
    std::int64_t usedContentsBytes = 0;
    std::int64_t reservedContentsBytes = 0;
    Sha256Fingerprint signingCertificateFingerprint;
    std::optional<SigningClaimedCapacity> claimedCapacity;
    std::chrono::system_clock::time_point claimedSigningTime;
    // The level the self-verification established, and the level the job asked for: they differ
    // when a time-stamped job was finished without its time stamp.
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    PadesSignatureProfile requestedProfile = PadesSignatureProfile::baselineB;
    std::optional<SignatureJobTimestamp> signatureTimestamp;
    // The qualification verdict the caller showed for the certificate, when one was known.
    std::optional<QesEligibilityResult> eligibility;

    friend bool operator==(const SignatureJobResult&, const SignatureJobResult&) = default;
};

} // namespace tesk
