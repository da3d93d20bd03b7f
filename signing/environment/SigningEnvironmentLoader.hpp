#pragma once

// Where the signing core's policy layer meets the process-wide trust data: the environment a
// listing of identities is judged against, and the rows of the trust-data panel.

#include "signing/evidence/PresetTimestampProvider.hpp"
#include "signing/evidence/SigningIdentityRevocation.hpp"
#include "signing/evidence/ValidationMaterialProvider.hpp"
#include "signing/identity/CertificateCandidateProvider.hpp"
#include "signing/identity/SigningIdentityEnvironment.hpp"
#include "signing/identity/TimestampAuthorityOptions.hpp"
#include "signing/review/DocumentReview.hpp"
#include "support/UtcClock.hpp"
#include "trust/TrustSnapshot.hpp"

#include <array>
#include <functional>
#include <memory>

namespace tesk {

class SigningEnvironmentLoader {
public:
    using SnapshotSource = std::function<std::shared_ptr<const TrustSnapshotPayload>()>;

    // `snapshot` stands for the trusted-list snapshot shipped with the program.
    SigningEnvironmentLoader(std::shared_ptr<const UtcClock> clock, SignatureAlgorithmPolicy algorithmPolicy,
                             SnapshotSource snapshot = bundledSnapshot);

    const std::shared_ptr<const UtcClock>& clock() const noexcept { return clock_; }
    const SignatureAlgorithmPolicy& algorithmPolicy() const noexcept { return algorithmPolicy_; }

    // Never fails: unusable trust data is carried as its state.
    SigningIdentityEnvironment load(PdfPreflightOutcome documentPreflight) const;
    SigningIdentityEnvironment loadForReview(const DocumentReview& review) const;

    // The live services of a signing session. Each call builds new OCSP and CRL caches, so no two
    // services share cached answers. No time-stamp or evidence provider when the environment's
    // cryptographic policy is missing or neither valid nor expiring; no time-stamp provider
    // either when there is no preset authority.
    std::shared_ptr<SignatureTimestampProviding> makeTimestampProvider(
        const SigningIdentityEnvironment& environment, std::shared_ptr<const TimestampCredentialProviding> credentials,
        TeskDiagnosticSink* diagnostics = nullptr) const;
    std::shared_ptr<SignatureValidationMaterialProviding> makeValidationMaterialProvider(
        const SigningIdentityEnvironment& environment,
        std::shared_ptr<const CertificateCandidateProviding> candidates) const;
    // Independent of any environment.
    std::shared_ptr<SigningIdentityRevocationChecking> makeRevocationChecker(
        std::shared_ptr<const CertificateCandidateProviding> candidates) const;

    // The fixed constants of the services.
    static constexpr TspTransport::Configuration timestampTransportConfiguration{15.0, 65536, 2};
    static constexpr double revocationTimeout = 10.0;
    static constexpr std::int64_t revocationMaximumResponseBytes = 65536;
    static constexpr TimestampTokenValidator::Policy timestampValidationPolicy{300.0, 3600.0, 60.0};

    // "Trusted-list snapshot", then "Cryptographic policy", both at one reading of the clock.
    std::array<TrustArtifactState, 2> trustArtifactStates() const;

    // The process-wide decoded snapshot; absent when it could not be loaded.
    static std::shared_ptr<const TrustSnapshotPayload> bundledSnapshot();

    // The same with a given preset table, for tests of the empty table.
    std::shared_ptr<SignatureTimestampProviding> makeTimestampProvider(
        const SigningIdentityEnvironment& environment, std::shared_ptr<const TimestampCredentialProviding> credentials,
        TeskDiagnosticSink* diagnostics, const std::vector<TsaPreset>& presets) const;

private:
    std::shared_ptr<const UtcClock> clock_;
    SignatureAlgorithmPolicy algorithmPolicy_;
    SnapshotSource snapshot_;
};

} // namespace tesk
