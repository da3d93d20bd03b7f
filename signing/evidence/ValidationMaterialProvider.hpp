#pragma once

// Gathers the validation material of a B-LT signature: the certificates of its chain and the
// certificate above it, and for every chain certificate that is not self-issued an OCSP
// response or CRL that shows it was not revoked.

#include "signing/ltv/SignatureValidationMaterial.hpp"
#include "signing/identity/CertificateCandidateProvider.hpp"
#include "signing/ltv/SigningCertificateChain.hpp"
#include "support/UtcClock.hpp"
#include "trust/CrlCache.hpp"
#include "trust/OcspTransport.hpp"

#include <memory>

namespace tesk {

class SignatureValidationMaterialProviding {
public:
    virtual ~SignatureValidationMaterialProviding() = default;
    virtual SignatureValidationMaterial validationMaterial(const SigningCertificateChain& chain,
                                                           const CmsLimits& limits) const = 0;
};

// Copies share the transport, the caches, the candidate provider and the clock.
class LiveValidationMaterialProvider final : public SignatureValidationMaterialProviding {
public:
    LiveValidationMaterialProvider(std::shared_ptr<const OcspTransporting> transport,
                                   std::shared_ptr<OcspCache> ocspCache, std::shared_ptr<CrlCache> crlCache,
                                   std::shared_ptr<const CertificateCandidateProviding> candidates,
                                   std::shared_ptr<const UtcClock> clock);

    // Throws ValidationMaterialError (issuerNotEstablished for any chain certificate that is not
    // self-issued and whose issuer cannot be established; revocationSourceNotNamed;
    // revocationNotAffirmed), the extension reader's error, an OcspError for a certificate
    // identifier that cannot be formed, and TeskCancellationError. Nothing is returned on failure.
    SignatureValidationMaterial validationMaterial(const SigningCertificateChain& chain,
                                                   const CmsLimits& limits) const override;

    // The evidence of one certificate against its issuer, judged at `at`.
    CertificateRevocationEvidence gatherEvidence(const X509CertificateSummary& certificate,
                                                 const X509CertificateSummary& issuer, const CmsLimits& limits,
                                                 std::chrono::system_clock::time_point at) const;

private:
    std::shared_ptr<const OcspTransporting> transport_;
    std::shared_ptr<OcspCache> ocspCache_;
    std::shared_ptr<CrlCache> crlCache_;
    std::shared_ptr<const CertificateCandidateProviding> candidates_;
    std::shared_ptr<const UtcClock> clock_;
};

} // namespace tesk
