#pragma once

// Which certificate issued a certificate, by name and by signature, and the one way every
// caller asks about a certificate's revocation: OCSP first, then the CRL.

#include "signing/identity/CertificateRevocationSources.hpp"
#include "signing/evidence/CrlClient.hpp"
#include "signing/evidence/OcspClient.hpp"
#include "signing/ltv/RevocationCombination.hpp"

#include <optional>
#include <vector>

namespace tesk {

// The first candidate whose subject name equals the certificate's issuer name, byte for byte,
// and whose key verifies the certificate's signature. Nothing else of the candidate is judged.
std::optional<X509CertificateSummary> establishIssuer(const X509CertificateSummary& certificate,
                                                      const std::vector<X509CertificateSummary>& candidates) noexcept;

// True when the certificate's subject name equals its issuer name.
bool isSelfIssued(const X509CertificateSummary& certificate) noexcept;

struct RevocationInquiry {
    enum class CrlWhen { unlessOcspGood, always };

    std::optional<OcspClient::Check> ocsp;
    std::optional<CrlClient::Check> crl;
    RevocationCombination::Combined combined = RevocationCombination::Combined::unknown;

    // OCSP (no nonce) when a responder is named, then the CRL when a distribution point is
    // named and `when` allows it. Throws what the clients throw: an OcspError for a certificate
    // identifier that cannot be formed, and cancellation.
    static RevocationInquiry ask(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                                 const CertificateRevocationSources& sources, CrlWhen when,
                                 const OcspTransporting& transport, OcspCache& ocspCache, CrlCache& crlCache,
                                 const CmsLimits& limits, OcspInstant at);

    // The OCSP response when OCSP said good, and the CRL when it did not list the certificate.
    std::optional<std::vector<std::uint8_t>> goodOcspResponse() const;
    std::optional<std::vector<std::uint8_t>> notListingCrl() const;
};

OcspInstant toEvidenceInstant(std::chrono::system_clock::time_point instant);

} // namespace tesk
