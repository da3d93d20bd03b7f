#pragma once

// The revocation verdict of a card certificate before it is offered: good, revoked or unknown,
// from OCSP first and the CRL second, against the issuer established by name and signature.

#include "signing/identity/CertificateCandidateProvider.hpp"
#include "signing/ltv/RevocationCombination.hpp"
#include "trust/CrlCache.hpp"
#include "trust/OcspTransport.hpp"
#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateSummary.hpp"

#include <chrono>
#include <memory>
#include <span>

namespace tesk {

class SigningIdentityRevocationChecking {
public:
    virtual ~SigningIdentityRevocationChecking() = default;
    // Throws only an OcspError for a certificate identifier that cannot be formed, and
    // TeskCancellationError.
    virtual RevocationCombination::Combined revocationStatus(std::span<const std::uint8_t> certificateDer,
                                                             std::chrono::system_clock::time_point at) const = 0;
};

// Unknown for everything, without any network access.
class NoRevocationCheck final : public SigningIdentityRevocationChecking {
public:
    RevocationCombination::Combined revocationStatus(std::span<const std::uint8_t>,
                                                     std::chrono::system_clock::time_point) const override {
        return RevocationCombination::Combined::unknown;
    }
};

// Copies share the transport, the caches and the candidate provider.
class LiveSigningIdentityRevocationChecker final : public SigningIdentityRevocationChecking {
public:
    LiveSigningIdentityRevocationChecker(std::shared_ptr<const OcspTransporting> transport,
                                         std::shared_ptr<OcspCache> ocspCache, std::shared_ptr<CrlCache> crlCache,
                                         std::shared_ptr<const CertificateCandidateProviding> candidates, CmsLimits limits);

    // Unknown when the certificate or its extensions cannot be read, when it names no source
    // (then nothing is asked), when its issuer cannot be established, or when no source answers
    // positively. The CRL is asked only when OCSP did not say good.
    RevocationCombination::Combined revocationStatus(std::span<const std::uint8_t> certificateDer,
                                                     std::chrono::system_clock::time_point at) const override;

private:
    std::shared_ptr<const OcspTransporting> transport_;
    std::shared_ptr<OcspCache> ocspCache_;
    std::shared_ptr<CrlCache> crlCache_;
    std::shared_ptr<const CertificateCandidateProviding> candidates_;
    CmsLimits limits_;
};

// The candidates of the provider read as certificates, unreadable ones left out. A provider
// that fails contributes none; cancellation is passed on.
std::vector<X509CertificateSummary> readCandidateCertificates(const CertificateCandidateProviding& provider,
                                                              std::span<const std::uint8_t> certificateDer,
                                                              const CmsLimits& limits);

} // namespace tesk
