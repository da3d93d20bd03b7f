#pragma once

// Where the signing core's policy layer meets the process-wide trust data: the environment a
// listing of identities is judged against, and the rows of the trust-data panel.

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

    // "Trusted-list snapshot", then "Cryptographic policy", both at one reading of the clock.
    std::array<TrustArtifactState, 2> trustArtifactStates() const;

    // The process-wide decoded snapshot; absent when it could not be loaded.
    static std::shared_ptr<const TrustSnapshotPayload> bundledSnapshot();

private:
    std::shared_ptr<const UtcClock> clock_;
    SignatureAlgorithmPolicy algorithmPolicy_;
    SnapshotSource snapshot_;
};

} // namespace tesk
