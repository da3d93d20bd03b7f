#pragma once

// The signing identities of the inserted cards, listed as plain metadata without a login and
// without any dialog. Nothing is cached: every listing asks the cards again.

#include "platform/Token.hpp"
#include "support/RawValue.hpp"
#include "support/token/TokenIdentityMetadata.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

// The failure of a listing. Deliberately not a TeskDiagnosableError: callers turn it into
// their own errors by case.
class TokenIdentityRepositoryError : public std::exception {
public:
    enum class Case { malformedIdentity, securityFailure, accessDenied, authenticationFailed, interactionNotAllowed,
                      middlewareUnavailable };
    enum class Component { certificate, certificateMetadata, identity, privateKey, queryResult };

    static TokenIdentityRepositoryError malformedIdentity(Component component);
    // `status` is the PKCS#11 return value of the failed call, as a signed 32-bit number.
    static TokenIdentityRepositoryError securityFailure(std::int32_t status);
    static TokenIdentityRepositoryError accessDenied() { return TokenIdentityRepositoryError(Case::accessDenied); }
    static TokenIdentityRepositoryError authenticationFailed() {
        return TokenIdentityRepositoryError(Case::authenticationFailed);
    }
    static TokenIdentityRepositoryError interactionNotAllowed() {
        return TokenIdentityRepositoryError(Case::interactionNotAllowed);
    }
    static TokenIdentityRepositoryError middlewareUnavailable() {
        return TokenIdentityRepositoryError(Case::middlewareUnavailable);
    }

    Case errorCase() const noexcept { return case_; }
    // Present exactly for malformedIdentity.
    std::optional<Component> component() const noexcept { return component_; }
    // Present exactly for securityFailure.
    std::optional<std::int32_t> status() const noexcept { return status_; }

    // The localized sentence shown as the listing's failure.
    std::string errorDescription() const;
    const char* what() const noexcept override;

    friend bool operator==(const TokenIdentityRepositoryError& a, const TokenIdentityRepositoryError& b) {
        return a.case_ == b.case_ && a.component_ == b.component_ && a.status_ == b.status_;
    }

private:
    explicit TokenIdentityRepositoryError(Case c) : case_(c) {}
    Case case_;
    std::optional<Component> component_;
    std::optional<std::int32_t> status_;
};

constexpr auto teskRawValueTable(TokenIdentityRepositoryError::Component) {
    using C = TokenIdentityRepositoryError::Component;
    return std::to_array<RawValueEntry<C>>({
        {C::certificate, "certificate"},
        {C::certificateMetadata, "certificateMetadata"},
        {C::identity, "identity"},
        {C::privateKey, "privateKey"},
        {C::queryResult, "queryResult"},
    });
}

std::ostream& operator<<(std::ostream& out, const TokenIdentityRepositoryError& error);

// A card's private key as the identity layer hands it out. Signing asks for the card's PIN
// through the card layer (the token's own PIN path or the PIN dialog); a cancelled PIN dialog
// is TeskCancellationError with origin qpin-entry, other card failures are the card layer's
// PlatformTokenError.
class TokenPrivateKey {
public:
    explicit TokenPrivateKey(std::shared_ptr<const PlatformTokenPrivateKey> key) : key_(std::move(key)) {}

    std::vector<std::uint8_t> signMessage(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest,
                                          std::span<const std::uint8_t> message) const;
    std::vector<std::uint8_t> signDigest(PlatformTokenSignatureScheme scheme, PlatformDigestAlgorithm digest,
                                         std::span<const std::uint8_t> digestValue) const;

    const PlatformTokenPrivateKey& platformKey() const { return *key_; }

private:
    std::shared_ptr<const PlatformTokenPrivateKey> key_;
};

// One identity as the card layer returned it; lives only inside one listing or resolution.
struct SecurityIdentityCandidate {
    TokenIdentityMetadata metadata;
    bool hasPrivateKey = false;
    std::shared_ptr<const TokenPrivateKey> privateKey;
    std::shared_ptr<const PlatformPublicKey> certificatePublicKey;
    std::vector<std::uint8_t> certificateDerBytes;
};

class TokenIdentitySecurityAdapter {
public:
    virtual ~TokenIdentitySecurityAdapter() = default;
    // Every identity the cards offer, in the card layer's order; throws
    // TokenIdentityRepositoryError.
    virtual std::vector<SecurityIdentityCandidate> copyCandidates() const = 0;
};

// The adapter over the process's PKCS#11 module (platform/Token.hpp).
class LiveTokenIdentitySecurityAdapter final : public TokenIdentitySecurityAdapter {
public:
    std::vector<SecurityIdentityCandidate> copyCandidates() const override;
};

class TokenIdentityEnumerating {
public:
    virtual ~TokenIdentityEnumerating() = default;
    // The token-backed identities with a private key, ordered by certificate fingerprint and
    // then subject; throws TokenIdentityRepositoryError.
    virtual std::vector<TokenIdentityMetadata> enumerateIdentities() const = 0;
};

class TokenIdentityRepository final : public TokenIdentityEnumerating {
public:
    TokenIdentityRepository();
    explicit TokenIdentityRepository(std::shared_ptr<const TokenIdentitySecurityAdapter> adapter);

    std::vector<TokenIdentityMetadata> enumerateIdentities() const override;

    const std::shared_ptr<const TokenIdentitySecurityAdapter>& adapter() const { return adapter_; }

private:
    std::shared_ptr<const TokenIdentitySecurityAdapter> adapter_;
};

// The metadata of one certificate read by the card layer; exposed for the adapter's tests.
// Throws TokenIdentityRepositoryError (malformedIdentity) for a certificate it cannot use.
TokenIdentityMetadata makeTokenIdentityMetadata(const std::vector<std::uint8_t>& certificateDer,
                                                const PlatformCertificateFields& fields, bool isTokenBacked,
                                                std::optional<std::int64_t> privateKeySizeInBits,
                                                const std::string& persistentReference);

// The names of the key-usage bits (RFC 5280 numbering, bit 31 = critical) in table order;
// "Unspecified" when none of them is set.
std::vector<std::string> tokenKeyUsageNames(std::uint32_t bits);

} // namespace tesk
