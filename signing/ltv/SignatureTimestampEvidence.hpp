#pragma once

// A validated time stamp with every fact it was validated against, so that the same judgement
// can be repeated later with no network and no clock.

#include "signing/ltv/SignatureValidationMaterial.hpp"
#include "signing/ltv/TimestampTokenValidator.hpp"

namespace tesk {

struct SignatureTimestampEvidence {
    ValidatedTimestamp timestamp;
    TspTimeStampRequest request;
    std::vector<std::vector<std::uint8_t>> trustAnchorsDerBytes;
    RevocationVerdicts revocationStatusByCertificate;
    CryptoPolicyPayload cryptoPolicy;
    TimestampTokenValidator::Policy validationPolicy;
    TimestampTokenValidator::Instant validationInstant;
    // The authority's certificates and the revocation evidence gathered for them, for B-LT.
    SignatureValidationMaterial validationMaterial;

    // The recorded verdict for exactly these bytes; unknown when none is recorded.
    RevocationCombination::Combined revocationStatus(std::span<const std::uint8_t> certificateDer) const;

    // The validation of `token` over `timestampedBytes` against the recorded request, anchors,
    // verdicts, policies and instant. Throws TimestampValidationError.
    ValidatedTimestamp revalidate(const TspTimeStampToken& token, std::span<const std::uint8_t> timestampedBytes,
                                  const CmsLimits& limits) const;
};

} // namespace tesk
