#include "support/token/TokenIdentityResolver.hpp"

#include "platform/Checked.hpp"
#include "support/TeskLocalization.hpp"

namespace tesk {

using Case = TokenIdentityResolutionError::Case;

TokenIdentityResolutionError TokenIdentityResolutionError::securityFailure(std::int32_t status) {
    TokenIdentityResolutionError error(Case::securityFailure);
    error.status_ = status;
    return error;
}

std::string TokenIdentityResolutionError::errorDescription() const {
    switch (case_) {
    case Case::securityFailure:
        return teskLocalizedStringWithKey("token-identity.security-failure",
                                          {"Security could not resolve the selected token identity (OSStatus %lld).",
                                           {static_cast<long long>(status_.value_or(0))}});
    case Case::disappearedToken: return teskLocalizedString("The selected token identity is no longer available.");
    case Case::changedIdentity:
        return teskLocalizedString("The token identity associated with the selection has changed.");
    case Case::duplicateMatch: return teskLocalizedString("More than one current token identity matches the selection.");
    case Case::accessDenied: return teskLocalizedString("Access to the selected token identity was denied.");
    case Case::unavailableMiddleware: return teskLocalizedString("Token middleware is unavailable.");
    case Case::malformedIdentity: return teskLocalizedString("Security returned an unusable token identity.");
    }
    teskFatal("unknown token identity resolution error");
}

const char* TokenIdentityResolutionError::what() const noexcept {
    switch (case_) {
    case Case::securityFailure: return "token identity resolution: security failure";
    case Case::disappearedToken: return "token identity resolution: disappeared token";
    case Case::changedIdentity: return "token identity resolution: changed identity";
    case Case::duplicateMatch: return "token identity resolution: duplicate match";
    case Case::accessDenied: return "token identity resolution: access denied";
    case Case::unavailableMiddleware: return "token identity resolution: unavailable middleware";
    case Case::malformedIdentity: return "token identity resolution: malformed identity";
    }
    return "token identity resolution";
}

std::ostream& operator<<(std::ostream& out, const TokenIdentityResolutionError& error) {
    out << error.what();
    if (error.status()) {
        out << " (" << *error.status() << ")";
    }
    return out;
}

TokenIdentityResolver::TokenIdentityResolver() : adapter_(std::make_shared<const LiveTokenIdentitySecurityAdapter>()) {}

TokenIdentityResolver::TokenIdentityResolver(std::shared_ptr<const TokenIdentitySecurityAdapter> adapter)
    : adapter_(std::move(adapter)) {
    teskPrecondition(adapter_ != nullptr, "a resolver needs an adapter");
}

namespace {

TokenIdentityResolutionError resolutionError(const TokenIdentityRepositoryError& error) {
    using R = TokenIdentityRepositoryError::Case;
    switch (error.errorCase()) {
    case R::malformedIdentity: return TokenIdentityResolutionError(Case::malformedIdentity);
    case R::securityFailure: return TokenIdentityResolutionError::securityFailure(error.status().value_or(0));
    case R::accessDenied:
    case R::authenticationFailed:
    case R::interactionNotAllowed: return TokenIdentityResolutionError(Case::accessDenied);
    case R::middlewareUnavailable: return TokenIdentityResolutionError(Case::unavailableMiddleware);
    }
    return TokenIdentityResolutionError(Case::malformedIdentity);
}

} // namespace

SecurityIdentityCandidate TokenIdentityResolver::matchCandidate(const TokenIdentityResolutionHints& hints) const {
    std::vector<SecurityIdentityCandidate> candidates;
    try {
        candidates = adapter_->copyCandidates();
    } catch (const TokenIdentityRepositoryError& error) {
        throw resolutionError(error);
    } catch (const std::exception&) {
        throw TokenIdentityResolutionError(Case::malformedIdentity);
    }
    std::vector<SecurityIdentityCandidate> retained;
    for (auto& candidate : candidates) {
        if (candidate.metadata.isTokenBacked && candidate.hasPrivateKey) {
            retained.push_back(std::move(candidate));
        }
    }

    if (hints.persistentReference) {
        std::vector<const SecurityIdentityCandidate*> byReference;
        for (const auto& candidate : retained) {
            if (candidate.metadata.persistentReferenceHint == hints.persistentReference) {
                byReference.push_back(&candidate);
            }
        }
        if (byReference.size() >= 2) {
            throw TokenIdentityResolutionError(Case::duplicateMatch);
        }
        if (byReference.size() == 1) {
            if (byReference.front()->metadata.certificateSHA256 != hints.certificateSHA256) {
                throw TokenIdentityResolutionError(Case::changedIdentity);
            }
            return *byReference.front();
        }
    }

    const SecurityIdentityCandidate* match = nullptr;
    for (const auto& candidate : retained) {
        if (candidate.metadata.certificateSHA256 == hints.certificateSHA256) {
            if (match != nullptr) {
                throw TokenIdentityResolutionError(Case::duplicateMatch);
            }
            match = &candidate;
        }
    }
    if (match == nullptr) {
        throw TokenIdentityResolutionError(Case::disappearedToken);
    }
    return *match;
}

FreshlyResolvedTokenIdentity TokenIdentityResolver::freshIdentity(const TokenIdentityResolutionHints& hints) const {
    SecurityIdentityCandidate candidate = matchCandidate(hints);
    if (!candidate.privateKey || !candidate.certificatePublicKey) {
        throw TokenIdentityResolutionError(Case::malformedIdentity);
    }
    return {std::move(candidate.metadata), std::move(candidate.certificateDerBytes), std::move(candidate.privateKey),
            std::move(candidate.certificatePublicKey)};
}

} // namespace tesk
