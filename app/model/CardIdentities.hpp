#pragma once

// The identity model's parts over a card object: its identities listed by the token repository,
// cards watched for insertion and removal, certificate chains from the card and the system,
// each identity's key probed on its card.

#include "app/model/SigningIdentityModel.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include <chrono>
#include <memory>

namespace tesk::app {

struct CardWatching {
    // How often the cards present are asked for, and how long a change settles before a listing.
    std::chrono::milliseconds pollInterval{1000};
    std::chrono::milliseconds refreshDelay{150};
};

// Everything but the review, the revocation check and the clock, which the caller adds.
SigningIdentityModel::Parts cardIdentityParts(const std::shared_ptr<const PlatformTokenModule>& card, CardWatching watching = {});

// The revocation check the program uses: OCSP, then the CRL, from the certificate's own sources,
// issuers found as the chains are.
std::shared_ptr<const SigningIdentityRevocationChecking> liveRevocationCheck(const std::shared_ptr<const PlatformTokenModule>& card);

} // namespace tesk::app
