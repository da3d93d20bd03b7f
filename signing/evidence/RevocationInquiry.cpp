/*
 * Links a certificate to its issuer and asks the OCSP and CRL clients about it in a fixed order.
 * ask keeps each client's full answer next to the combined verdict, so that the two accessors can
 * later hand out the bytes that support a good one. An unset answer means that the source was not
 * asked, not that it failed.
 */
#include "signing/evidence/RevocationInquiry.hpp"

#include "signing/ltv/CertificateSignatureVerification.hpp"

#include <algorithm>

namespace tesk {

std::optional<X509CertificateSummary> establishIssuer(const X509CertificateSummary& certificate,
                                                      const std::vector<X509CertificateSummary>& candidates) noexcept {
    try {
        const auto parts = splitSignedCertificate(certificate.certificate().derBytes());
        const auto& issuerName = certificate.issuerAndSerialNumber().issuerDerBytes();
        // Several candidates may share the name, for instance after a CA changed its key. One
        // whose key does not verify the signature is passed over and the search goes on.
        for (const auto& candidate : candidates) {
            if (!std::ranges::equal(candidate.subjectDerBytes(), issuerName)) {
                continue;
            }
            if (signatureVerificationStatus(parts.signatureBytes, parts.tbsCertificateDerBytes, parts.signatureAlgorithm,
                                            candidate.certificate().derBytes()) == SignatureVerificationStatus::verified) {
                return candidate;
            }
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool isSelfIssued(const X509CertificateSummary& certificate) noexcept {
    // Compares names only; it does not show that the certificate signed itself.
    return std::ranges::equal(certificate.subjectDerBytes(), certificate.issuerAndSerialNumber().issuerDerBytes());
}

OcspInstant toEvidenceInstant(std::chrono::system_clock::time_point instant) {
    // Rounds down, also before 1970, so the result is never later than the instant given.
    return std::chrono::floor<std::chrono::milliseconds>(instant);
}

RevocationInquiry RevocationInquiry::ask(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                                         const CertificateRevocationSources& sources, CrlWhen when,
                                         const OcspTransporting& transport, OcspCache& ocspCache, CrlCache& crlCache,
                                         const CmsLimits& limits, OcspInstant at) {
    RevocationInquiry inquiry;
    const auto& policy = OcspCachePolicy::standard;
    if (sources.responderUri) {
        inquiry.ocsp = OcspClient::check(certificate, issuer, *sources.responderUri, std::nullopt,
                                         OcspClient::NoncePolicy::matchIfPresent, transport, ocspCache, policy, limits, at);
    }
    const bool ocspGood = inquiry.ocsp && inquiry.ocsp->outcome.isGood();
    // Without a responder `ocspGood` is false, so under `unlessOcspGood` the CRL is asked then
    // too, as it is after a revoked or failed OCSP answer.
    if (sources.distributionPoint && (when == CrlWhen::always || !ocspGood)) {
        inquiry.crl = CrlClient::check(certificate, issuer, *sources.distributionPoint, transport, crlCache, policy, at);
    }
    inquiry.combined = RevocationCombination::combine(inquiry.ocsp ? std::optional(inquiry.ocsp->outcome) : std::nullopt,
                                                      inquiry.crl ? std::optional(inquiry.crl->outcome) : std::nullopt);
    return inquiry;
}

std::optional<std::vector<std::uint8_t>> RevocationInquiry::goodOcspResponse() const {
    // A revoked answer holds bytes as well, so the outcome has to be tested, not just their
    // presence.
    return ocsp && ocsp->outcome.isGood() ? ocsp->responseDerBytes : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> RevocationInquiry::notListingCrl() const {
    return crl && crl->outcome.isNotListed() ? crl->crlDerBytes : std::nullopt;
}

} // namespace tesk
