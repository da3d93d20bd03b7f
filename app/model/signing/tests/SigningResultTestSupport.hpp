#pragma once

// A made signature as the signing session reports it, for the summary, the result cards and the
// gallery: claimed at 2026-03-05 07:08:09.870 UTC, time-stamped two seconds later when its level
// asks for a time stamp.

#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "signing/executor/SignatureJobResult.hpp"

#include <optional>
#include <string>

namespace tesk::testing {

inline SignatureJobResult madeSignature(std::uint64_t job, std::int64_t revision, PadesSignatureProfile profile,
                                        std::optional<std::string> capacity, std::optional<QesEligibilityState> eligibility) {
    using namespace std::chrono;
    const SigningJobIdentifier identifier(fieldName(job));
    SignatureJobResult result{
        .jobIdentifier = identifier,
        .partialFieldName = identifier.text(),
        .revisionIndex = revision,
        .documentByteCount = 0,
        .usedContentsBytes = 0,
        .reservedContentsBytes = 0,
        .signingCertificateFingerprint = Sha256Fingerprint::digest({}),
        .claimedCapacity = capacity ? std::optional(SigningClaimedCapacity(*capacity)) : std::nullopt,
        .claimedSigningTime = sys_days(year(2026) / 3 / 5) + hours(7) + minutes(8) + seconds(9) + milliseconds(870),
        .profile = profile,
        .requestedProfile = profile,
        .signatureTimestamp = std::nullopt,
        .eligibility = std::nullopt,
    };
    if (requiresTimestamp(profile)) {
        result.signatureTimestamp = SignatureJobTimestamp{sys_days(year(2026) / 3 / 5) + hours(7) + minutes(8) + seconds(11)};
    }
    if (eligibility) {
        result.eligibility = QesEligibilityResult{*eligibility, {"qes-eligibility", {}}, {}, std::nullopt, std::nullopt};
    }
    return result;
}

} // namespace tesk::testing
