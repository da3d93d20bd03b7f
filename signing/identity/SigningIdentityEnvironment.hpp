#pragma once

// Everything every offered certificate of one listing is judged against: the document's
// preflight outcome, the evaluated trusted-list snapshot, the cryptographic policy with its
// state, the signature-algorithm policy and the versions of the trust data.

#include "pdf/model/PdfPreflightFinding.hpp"
#include "signing/SignatureAlgorithmPolicy.hpp"
#include "trust/CryptoPolicy.hpp"
#include "trust/TrustSnapshotEvaluation.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tesk {

struct SigningIdentityEnvironment {
    PdfPreflightOutcome documentPreflight;
    TrustSnapshotEvaluation trustSnapshot;
    std::optional<CryptoPolicyPayload> cryptoPolicy;
    TrustSnapshotState cryptoPolicyState;
    std::optional<SignatureAlgorithmPolicy> algorithmPolicy;
    std::optional<std::uint64_t> snapshotVersion;
    std::optional<std::uint64_t> policyVersion;

    // Both the snapshot and the policy valid or expiring.
    bool hasUsableTrustData() const noexcept;
    // The localized sentence shown while planning.
    std::string trustDataSummary() const;

    friend bool operator==(const SigningIdentityEnvironment&, const SigningIdentityEnvironment&) = default;
};

// valid or expiring.
bool isUsableTrustState(TrustSnapshotState state) noexcept;

} // namespace tesk
