#pragma once

// Finds a chosen card identity again, afresh, just before its key is used; refuses when it is
// gone, changed or ambiguous. Holds nothing between calls.

#include "support/token/TokenIdentityRepository.hpp"

#include <exception>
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

// A resolution failure. Deliberately not a TeskDiagnosableError: the signing core turns it
// into its own errors by case.
class TokenIdentityResolutionError : public std::exception {
public:
    enum class Case { securityFailure, disappearedToken, changedIdentity, duplicateMatch, accessDenied,
                      unavailableMiddleware, malformedIdentity };

    explicit TokenIdentityResolutionError(Case c) : case_(c) {}
    static TokenIdentityResolutionError securityFailure(std::int32_t status);

    Case errorCase() const noexcept { return case_; }
    // Present exactly for securityFailure.
    std::optional<std::int32_t> status() const noexcept { return status_; }

    std::string errorDescription() const;
    const char* what() const noexcept override;

    friend bool operator==(const TokenIdentityResolutionError& a, const TokenIdentityResolutionError& b) {
        return a.case_ == b.case_ && a.status_ == b.status_;
    }

private:
    Case case_;
    std::optional<std::int32_t> status_;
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
    TokenIdentityResolver();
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
