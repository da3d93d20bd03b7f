#pragma once

// Finds a chosen card identity again, afresh, just before its key is used; refuses when it is
// gone, changed or ambiguous. Holds nothing between calls.

#include "support/token/TokenIdentityRepository.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace tesk {

// What is needed to find a chosen identity again.
struct TokenIdentityResolutionHints {
    std::string certificateSHA256;
    std::optional<PersistentIdentityHint> persistentReference;

    static TokenIdentityResolutionHints from(const TokenIdentityMetadata& metadata) {
        return {metadata.certificateSHA256, metadata.persistentReferenceHint};
    }
    std::string description() const { return "<token identity resolution hints: redacted>"; }

    friend bool operator==(const TokenIdentityResolutionHints&, const TokenIdentityResolutionHints&) = default;
    friend std::ostream& operator<<(std::ostream& out, const TokenIdentityResolutionHints& hints) {
        return out << hints.description();
    }
};

enum class TokenIdentityResolutionErrorReason {
    securityFailure,
    disappearedToken,
    changedIdentity,
    duplicateMatch,
    accessDenied,
    unavailableMiddleware,
    malformedIdentity,
};

constexpr auto teskRawValueTable(TokenIdentityResolutionErrorReason) {
    using R = TokenIdentityResolutionErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::securityFailure, "resolution-security-failure"},
        {R::disappearedToken, "resolution-disappeared-token"},
        {R::changedIdentity, "resolution-changed-identity"},
        {R::duplicateMatch, "resolution-duplicate-match"},
        {R::accessDenied, "resolution-access-denied"},
        {R::unavailableMiddleware, "resolution-unavailable-middleware"},
        {R::malformedIdentity, "resolution-malformed-identity"},
    });
}

// A resolution failure. The signing core turns it into its own errors by reason.
class TokenIdentityResolutionError final
    : public TeskReasonError<TokenIdentityResolutionErrorReason, TeskErrorDomain::identity> {
public:
    using Reason = TokenIdentityResolutionErrorReason;

    // Every reason but securityFailure.
    explicit TokenIdentityResolutionError(Reason reason);
    // securityFailure with the listing's status.
    TokenIdentityResolutionError(Reason reason, std::int32_t status);

    std::string userMessage() const override;
    std::string errorDescription() const { return userMessage(); }

    friend bool operator==(const TokenIdentityResolutionError& a, const TokenIdentityResolutionError& b) {
        return a.reason == b.reason && a.status == b.status;
    }

    // Present exactly for securityFailure.
    std::optional<std::int32_t> status;
};

std::ostream& operator<<(std::ostream& out, const TokenIdentityResolutionError& error);

// A card identity found just now; exists only for one body call of the resolver.
struct FreshlyResolvedTokenIdentity {
    TokenIdentityMetadata metadata;
    std::vector<std::uint8_t> certificateDerBytes;
    std::shared_ptr<const TokenPrivateKey> privateKey;
    std::shared_ptr<const PlatformPublicKey> certificatePublicKey;
};

class TokenIdentityResolver {
public:
    // The resolver over the live adapter of `card`.
    explicit TokenIdentityResolver(std::shared_ptr<const PlatformTokenModule> card);
    explicit TokenIdentityResolver(std::shared_ptr<const TokenIdentitySecurityAdapter> adapter);

    // The one token-backed candidate with a private key that the hints designate now; throws
    // TokenIdentityResolutionError.
    SecurityIdentityCandidate matchCandidate(const TokenIdentityResolutionHints& hints) const;

    // Resolves afresh and calls `body` once with the identity; what `body` throws reaches the
    // caller unchanged.
    template <typename Body>
    auto resolve(const TokenIdentityResolutionHints& hints, Body&& body) const
        -> decltype(std::forward<Body>(body)(std::declval<const FreshlyResolvedTokenIdentity&>())) {
        const FreshlyResolvedTokenIdentity identity = freshIdentity(hints);
        return std::forward<Body>(body)(identity);
    }

    const std::shared_ptr<const TokenIdentitySecurityAdapter>& adapter() const { return adapter_; }

private:
    FreshlyResolvedTokenIdentity freshIdentity(const TokenIdentityResolutionHints& hints) const;
    std::shared_ptr<const TokenIdentitySecurityAdapter> adapter_;
};

} // namespace tesk
