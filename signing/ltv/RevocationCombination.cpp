/*
 * Folds the two optional outcomes for one certificate into a single verdict.
 */
#include "signing/ltv/RevocationCombination.hpp"

namespace tesk {

RevocationCombination::Combined RevocationCombination::combine(const std::optional<OcspOutcome>& ocsp,
                                                               const std::optional<CrlOutcome>& crl) noexcept {
    const bool ocspRevoked = ocsp && std::holds_alternative<OcspOutcome::Revoked>(ocsp->value);
    const bool crlRevoked = crl && std::holds_alternative<CrlOutcome::Revoked>(crl->value);
    // This test has to come first: an OCSP answer of good beside a CRL that lists the certificate
    // would also satisfy the next condition.
    if (ocspRevoked || crlRevoked) {
        return Combined::revoked;
    }
    if ((ocsp && ocsp->isGood()) || (crl && crl->isNotListed())) {
        return Combined::good;
    }
    return Combined::unknown;
}

} // namespace tesk
