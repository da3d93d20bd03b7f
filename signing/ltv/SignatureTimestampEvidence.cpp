/*
 * Repeats a time-stamp validation from recorded facts: revalidate hands the stored values to the
 * validator, which asks revocationStatus for each verdict it needs.
 */
#include "signing/ltv/SignatureTimestampEvidence.hpp"

namespace tesk {

RevocationCombination::Combined SignatureTimestampEvidence::revocationStatus(
    std::span<const std::uint8_t> certificateDer) const {
    // The key is the whole DER encoding, copied into a vector for the lookup, so a certificate
    // that differs in one byte is not found.
    const auto found = revocationStatusByCertificate.find(std::vector<std::uint8_t>(certificateDer.begin(),
                                                                                      certificateDer.end()));
    return found == revocationStatusByCertificate.end() ? RevocationCombination::Combined::unknown : found->second;
}

ValidatedTimestamp SignatureTimestampEvidence::revalidate(const TspTimeStampToken& token,
                                                          std::span<const std::uint8_t> timestampedBytes,
                                                          const CmsLimits& limits) const {
    // Captures this, so it must not outlive the evidence; it is used only during the call below.
    const RevocationLookup lookup = [this](std::span<const std::uint8_t> certificate) {
        return revocationStatus(certificate);
    };
    return TimestampTokenValidator::validateEmbeddedToken(token, request, timestampedBytes, trustAnchorsDerBytes,
                                                          lookup, cryptoPolicy, limits, validationInstant,
                                                          validationPolicy);
}

} // namespace tesk
