#pragma once

// Turns the identities found on the cards into the options the certificate chooser offers, each
// judged against one signing environment at one instant. Listings never fail on a bad
// certificate: the option stays in the list, degraded, with reasons that say what was missing.

#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "signing/identity/CertificateCandidateProvider.hpp"
#include "signing/identity/SigningDeviceCapabilities.hpp"
#include "signing/identity/SigningIdentityEnvironment.hpp"
#include "signing/identity/SigningIdentityOption.hpp"
#include "signing/ltv/RevocationCombination.hpp"
#include "signing/ltv/SigningCertificateChain.hpp"
#include "support/token/TokenIdentityMetadata.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

// What is known of the card's signing device for one identity.
struct SigningIdentityDeviceFacts {
    // Absent: the device was not probed.
    std::optional<SigningDeviceCapabilities> capabilities;

    static const SigningIdentityDeviceFacts unknown;

    friend bool operator==(const SigningIdentityDeviceFacts&, const SigningIdentityDeviceFacts&) = default;
};

class SigningIdentityCatalog {
public:
    using DeviceFacts = std::function<SigningIdentityDeviceFacts(const TokenIdentityMetadata&)>;
    // Answers at once.
    using Revocation = std::function<RevocationCombination::Combined(const TokenIdentityMetadata&)>;
    // May consult the network and may throw; its error ends the listing.
    using RevocationCheck = std::function<RevocationCombination::Combined(const TokenIdentityMetadata&)>;
    using Instant = std::chrono::system_clock::time_point;

    SigningIdentityCatalog(std::shared_ptr<const CertificateCandidateProviding> candidateProvider, CmsLimits limits);

    const std::shared_ptr<const CertificateCandidateProviding>& candidateProvider() const noexcept {
        return candidateProvider_;
    }
    // Carried for whoever builds chains under the same limits; the listings do not use it.
    const SigningCertificateChainBuilder& chainBuilder() const noexcept { return chainBuilder_; }
    const CmsLimits& limits() const noexcept { return limits_; }

    // One option per identity, sorted. Per identity the device facts, then the revocation status,
    // each asked once before the certificate is read. Never fails.
    std::vector<SigningIdentityOption> options(const std::vector<TokenIdentityMetadata>& identities,
                                               const SigningIdentityEnvironment& environment,
                                               const DeviceFacts& deviceFacts, const Revocation& revocation,
                                               Instant instant) const;

    // Checks the identities one at a time, in order, skipping those that would be blocked even
    // with a good status; the first error of `revocation` ends the listing and is thrown
    // unchanged. Then builds every option with its recorded status (unknown when none).
    std::vector<SigningIdentityOption> loadOptions(const std::vector<TokenIdentityMetadata>& identities,
                                                   const SigningIdentityEnvironment& environment,
                                                   const DeviceFacts& deviceFacts, Instant instant,
                                                   const RevocationCheck& revocation) const;

    // Statuses by the identity's certificateSHA256; a missing entry counts as unknown.
    std::vector<SigningIdentityOption> optionsWithRecordedRevocation(
        const std::vector<TokenIdentityMetadata>& identities, const SigningIdentityEnvironment& environment,
        const DeviceFacts& deviceFacts, Instant instant,
        const std::map<std::string, RevocationCombination::Combined>& recorded) const;

    SigningIdentityOption makeOption(const TokenIdentityMetadata& identity, const SigningIdentityEnvironment& environment,
                                     const SigningIdentityDeviceFacts& deviceFacts,
                                     RevocationCombination::Combined revocation, Instant instant) const;

    // The option built with a good status would not be blocked.
    bool needsRevocationCheck(const TokenIdentityMetadata& identity, const SigningIdentityEnvironment& environment,
                              const SigningIdentityDeviceFacts& deviceFacts, Instant instant) const;

    // The algorithm the card would sign with: the first policy entry that fits the key and that
    // the device can both sign and verify with; absent when anything needed is missing.
    std::optional<DerSignatureAlgorithm> selectAlgorithm(const std::optional<X509CertificateSummary>& summary,
                                                         const SigningIdentityDeviceFacts& deviceFacts,
                                                         const SigningIdentityEnvironment& environment,
                                                         Instant instant) const;

    // Qualification of the certificate against the environment's snapshot, with the candidate
    // provider's certificates; unknown ("certificate-not-readable") without summary or facts.
    TrustQualificationOutcome qualify(const std::optional<X509CertificateSummary>& summary,
                                      const std::optional<CertificateProfileFacts>& facts,
                                      const CertificateProfileDecision& decision,
                                      const SigningIdentityEnvironment& environment, Instant instant) const;

private:
    std::shared_ptr<const CertificateCandidateProviding> candidateProvider_;
    SigningCertificateChainBuilder chainBuilder_;
    CmsLimits limits_;
};

// Sorted by SigningIdentityOption::precedes, stable.
void sortSigningIdentityOptions(std::vector<SigningIdentityOption>& options);

} // namespace tesk
