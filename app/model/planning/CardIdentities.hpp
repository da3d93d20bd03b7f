#pragma once

// The identity model's parts over a card object: its identities listed by the token repository,
// cards watched for insertion and removal, certificate chains from the card and the system,
// each identity's key probed on its card.

#include "app/model/planning/SigningIdentityModel.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace tesk::app {

struct CardWatching {
    // How often the cards present are asked for, and how long a change settles before a listing.
    std::chrono::milliseconds pollInterval{1000};
    std::chrono::milliseconds refreshDelay{150};
};

// The certificates an issuer or a chain is looked for among: the card's, those shipped with the
// trusted list, and the system store's.
struct CardCertificateCandidates {
    std::shared_ptr<const CertificateCandidateProviding> provider;
    // Reads the shipped certificates and the system store now, on the calling thread; otherwise
    // the first search that needs them reads them, in the middle of a signature.
    std::function<void()> readStores;
};
CardCertificateCandidates candidatesOf(const std::shared_ptr<const PlatformTokenModule>& card);

// Everything but the review, the revocation check and the clock, which the caller adds. The
// catalog looks for chains among `candidates`, which the revocation check and the plan's signing
// sessions share, so that the stores are read once for them all.
SigningIdentityModel::Parts cardIdentityParts(const std::shared_ptr<const PlatformTokenModule>& card,
                                              std::shared_ptr<const CertificateCandidateProviding> candidates,
                                              CardWatching watching = {});

// The revocation check the program uses: OCSP, then the CRL, from the certificate's own sources,
// issuers found among the given candidates.
std::shared_ptr<const SigningIdentityRevocationChecking> liveRevocationCheck(
    std::shared_ptr<const CertificateCandidateProviding> candidates);

} // namespace tesk::app
