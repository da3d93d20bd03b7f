#pragma once

// Finds out from a CRL (RFC 5280) whether one certificate was revoked: the list must be able to
// answer for the certificate, come from its issuer, be signed by it and be fresh. Downloads that
// answered are cached by the caller and judged again, signature included, on every use.

#include "der/x509/X509CertificateSummary.hpp"
#include "trust/CrlCache.hpp"
#include "trust/OcspTransport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct CrlClient {
    CrlClient() = delete;

    struct Check {
        CrlOutcome outcome;
        // The CRL as downloaded or cached; present exactly for notListed and revoked.
        std::optional<std::vector<std::uint8_t>> crlDerBytes;
        friend bool operator==(const Check&, const Check&) = default;
    };

    // At most one download. Throws only TeskCancellationError.
    static Check check(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                       const std::string& distributionPointUrl, const OcspTransporting& transport, CrlCache& cache,
                       const OcspCachePolicy& policy, OcspInstant at);

    static CrlOutcome outcome(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                              const std::string& distributionPointUrl, const OcspTransporting& transport,
                              CrlCache& cache, const OcspCachePolicy& policy, OcspInstant at);

    // The judgement of CRL bytes at hand about `certificate`. Without a distribution point URL the
    // list's own distribution points are not compared.
    static CrlOutcome evaluate(std::span<const std::uint8_t> crlDerBytes, const X509CertificateSummary& certificate,
                               const X509CertificateSummary& issuer, const std::optional<std::string>& distributionPointUrl,
                               OcspInstant at, const OcspCachePolicy& policy) noexcept;
};

} // namespace tesk
