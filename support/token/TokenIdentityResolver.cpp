/*
 * Turns stored hints back into one live card identity by listing the cards again on each call and
 * comparing the answers with the hints. The adapter supplies raw candidates, matchCandidate
 * filters them and picks one, and freshIdentity adds the demand for both keys before the header's
 * resolve hands the result to its body. Listing failures are translated into this class's own
 * reasons on the way. The adapter pointer is the sole state, so an identity found by one call says
 * nothing about the next.
 */
#include "support/token/TokenIdentityResolver.hpp"

#include "platform/Checked.hpp"
#include "platform/TeskLocalization.hpp"

namespace tesk {

using Reason = TokenIdentityResolutionError::Reason;

// The two constructors divide the reasons between them, so a status exists exactly when the reason
// is securityFailure. Comparison, printing and the user's text build on that pairing.
TokenIdentityResolutionError::TokenIdentityResolutionError(Reason r) : TeskReasonError(r) {
    teskPrecondition(r != Reason::securityFailure, "a security failure without its status");
}

TokenIdentityResolutionError::TokenIdentityResolutionError(Reason r, std::int32_t s) : TeskReasonError(r), status(s) {
    teskPrecondition(r == Reason::securityFailure, "a status only for a security failure");
}

std::string TokenIdentityResolutionError::userMessage() const {
    switch (reason) {
    case Reason::securityFailure:
        return teskLocalizedStringWithKey(
            "token-identity.security-failure",
            {"The card middleware could not resolve the selected token identity (PKCS#11 error 0x%@).",
             {tokenStatusHex(status.value_or(0))}});
    case Reason::disappearedToken: return teskLocalizedString("The selected token identity is no longer available.");
    case Reason::changedIdentity:
        return teskLocalizedString("The token identity associated with the selection has changed.");
    case Reason::duplicateMatch:
        return teskLocalizedString("More than one current token identity matches the selection.");
    case Reason::accessDenied: return teskLocalizedString("Access to the selected token identity was denied.");
    case Reason::unavailableMiddleware: return teskLocalizedString("Token middleware is unavailable.");
    case Reason::malformedIdentity:
        return teskLocalizedString("The card middleware returned an unusable token identity.");
    }
    // The switch has no default label, so a compiler can warn when a new reason has no sentence.
    // This point is reached just for a value outside the enumeration.
    teskFatal("unknown token identity resolution error");
}

std::ostream& operator<<(std::ostream& out, const TokenIdentityResolutionError& error) {
    out << error.what();
    if (error.status) {
        out << " (" << *error.status << ")";
    }
    return out;
}

TokenIdentityResolver::TokenIdentityResolver(std::shared_ptr<const PlatformTokenModule> card)
    : adapter_(std::make_shared<const LiveTokenIdentitySecurityAdapter>(std::move(card))) {}

TokenIdentityResolver::TokenIdentityResolver(std::shared_ptr<const TokenIdentitySecurityAdapter> adapter)
    : adapter_(std::move(adapter)) {
    teskPrecondition(adapter_ != nullptr, "a resolver needs an adapter");
}

namespace {

// Six listing reasons become four: denied access, failed authentication and forbidden interaction
// all end as accessDenied. The component of a malformed identity is dropped, while the status of a
// security failure is carried over.
TokenIdentityResolutionError resolutionError(const TokenIdentityRepositoryError& error) {
    using R = TokenIdentityRepositoryError::Reason;
    switch (error.reason) {
    case R::malformedIdentity: return TokenIdentityResolutionError(Reason::malformedIdentity);
    case R::securityFailure: return TokenIdentityResolutionError(Reason::securityFailure, error.status.value_or(0));
    case R::accessDenied:
    case R::authenticationFailed:
    case R::interactionNotAllowed: return TokenIdentityResolutionError(Reason::accessDenied);
    case R::middlewareUnavailable: return TokenIdentityResolutionError(Reason::unavailableMiddleware);
    }
    return TokenIdentityResolutionError(Reason::malformedIdentity);
}

} // namespace

SecurityIdentityCandidate TokenIdentityResolver::matchCandidate(const TokenIdentityResolutionHints& hints) const {
    std::vector<SecurityIdentityCandidate> candidates;
    try {
        candidates = adapter_->copyCandidates();
    } catch (const TokenIdentityRepositoryError& error) {
        throw resolutionError(error);
    } catch (const std::exception&) {
        throw TokenIdentityResolutionError(Reason::malformedIdentity);
    }
    // Filtering comes before any matching, so a certificate without a private key can neither be
    // chosen nor count as a duplicate of a usable one.
    std::vector<SecurityIdentityCandidate> retained;
    for (auto& candidate : candidates) {
        if (candidate.metadata.isTokenBacked && candidate.hasPrivateKey) {
            retained.push_back(std::move(candidate));
        }
    }

    // The reference is tried first because it is the narrower hint. When no candidate carries it,
    // the search falls through to the fingerprint, so an identity whose reference is different now
    // can still be found by its certificate.
    if (hints.persistentReference) {
        std::vector<const SecurityIdentityCandidate*> byReference;
        for (const auto& candidate : retained) {
            if (candidate.metadata.persistentReferenceHint == hints.persistentReference) {
                byReference.push_back(&candidate);
            }
        }
        if (byReference.size() >= 2) {
            throw TokenIdentityResolutionError(Reason::duplicateMatch);
        }
        if (byReference.size() == 1) {
            // A known reference with another certificate is refused at once. The fingerprint
            // search is not tried, even if a further candidate would match it.
            if (byReference.front()->metadata.certificateSHA256 != hints.certificateSHA256) {
                throw TokenIdentityResolutionError(Reason::changedIdentity);
            }
            return *byReference.front();
        }
    }

    const SecurityIdentityCandidate* match = nullptr;
    for (const auto& candidate : retained) {
        if (candidate.metadata.certificateSHA256 == hints.certificateSHA256) {
            // The loop goes on after the first hit to notice a second one. The same certificate
            // offered twice is ambiguous, so neither is picked.
            if (match != nullptr) {
                throw TokenIdentityResolutionError(Reason::duplicateMatch);
            }
            match = &candidate;
        }
    }
    if (match == nullptr) {
        throw TokenIdentityResolutionError(Reason::disappearedToken);
    }
    return *match;
}

FreshlyResolvedTokenIdentity TokenIdentityResolver::freshIdentity(const TokenIdentityResolutionHints& hints) const {
    SecurityIdentityCandidate candidate = matchCandidate(hints);
    // matchCandidate looked at the hasPrivateKey flag, not at the pointers. Both are checked here
    // because the body receives them for use.
    if (!candidate.privateKey || !candidate.certificatePublicKey) {
        throw TokenIdentityResolutionError(Reason::malformedIdentity);
    }
    return {std::move(candidate.metadata), std::move(candidate.certificateDerBytes), std::move(candidate.privateKey),
            std::move(candidate.certificatePublicKey)};
}

} // namespace tesk
