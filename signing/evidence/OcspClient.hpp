#pragma once

// Asks an OCSP responder (RFC 6960) about one certificate and believes the answer only when it
// is a successful basic response about exactly that certificate, signed by its issuer or by a
// responder the issuer delegated OCSP signing to, matching the nonce and fresh. Good and
// revoked answers go into the caller's cache.

#include "der/revocation/OcspCertId.hpp"
#include "der/revocation/OcspResponse.hpp"
#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "trust/OcspCache.hpp"
#include "trust/OcspTransport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct OcspClient {
    OcspClient() = delete;

    enum class NoncePolicy { matchIfPresent, required };

    struct Check {
        OcspOutcome outcome;
        // The OCSPResponse as received or cached; present exactly for good and revoked.
        std::optional<std::vector<std::uint8_t>> responseDerBytes;
        friend bool operator==(const Check&, const Check&) = default;
    };

    // Throws OcspError malformedCertId or the DER reader's error.
    static OcspCertId certId(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                             OcspCertId::HashAlgorithm hashAlgorithm);

    // At most one request. Throws only what certId throws and TeskCancellationError.
    static Check check(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                       const std::string& responderUrl, const std::optional<std::vector<std::uint8_t>>& nonce,
                       NoncePolicy noncePolicy, const OcspTransporting& transport, OcspCache& cache,
                       const OcspCachePolicy& policy, const CmsLimits& limits, OcspInstant at);

    // The judgement of received bytes; never reads or writes a cache.
    static OcspOutcome evaluate(std::span<const std::uint8_t> responseDerBytes, const OcspCertId& asked,
                                const std::optional<std::vector<std::uint8_t>>& nonce, NoncePolicy noncePolicy,
                                const X509CertificateSummary& issuer, const OcspCachePolicy& policy,
                                const CmsLimits& limits, OcspInstant at) noexcept;

    // The DER of the certificate whose key must have signed the response, or nothing. The
    // response's own signature is not verified here.
    static std::optional<std::vector<std::uint8_t>> validateResponder(const OcspBasicResponse& response,
                                                                      const X509CertificateSummary& issuer,
                                                                      const CmsLimits& limits, OcspInstant at) noexcept;
};

// id-kp-OCSPSigning.
inline constexpr std::string_view ocspSigningPurposeOid = "1.3.6.1.5.5.7.3.9";

} // namespace tesk
