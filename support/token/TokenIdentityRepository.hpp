#pragma once

// The signing identities of the inserted cards, listed as plain metadata without a login and
// without any dialog. Nothing is cached: every listing asks the cards again.

#include "platform/token/PlatformTokenModule.hpp"
#include "platform/TeskError.hpp"
#include "platform/RawValue.hpp"
#include "support/token/TokenIdentityMetadata.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

enum class TokenIdentityRepositoryErrorReason {
    malformedIdentity,
    securityFailure,
    accessDenied,
    authenticationFailed,
    interactionNotAllowed,
    middlewareUnavailable,
};

constexpr auto teskRawValueTable(TokenIdentityRepositoryErrorReason) {
    using R = TokenIdentityRepositoryErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::malformedIdentity, "listing-malformed-identity"},
        {R::securityFailure, "listing-security-failure"},
        {R::accessDenied, "listing-access-denied"},
        {R::authenticationFailed, "listing-authentication-failed"},
        {R::interactionNotAllowed, "listing-interaction-not-allowed"},
        {R::middlewareUnavailable, "listing-middleware-unavailable"},
    });
}

enum class TokenIdentityRepositoryErrorComponent { certificate, certificateMetadata, identity, privateKey, queryResult };

constexpr auto teskRawValueTable(TokenIdentityRepositoryErrorComponent) {
    using C = TokenIdentityRepositoryErrorComponent;
    return std::to_array<RawValueEntry<C>>({
        {C::certificate, "certificate"},
        {C::certificateMetadata, "certificateMetadata"},
        {C::identity, "identity"},
        {C::privateKey, "privateKey"},
        {C::queryResult, "queryResult"},
    });
}

// The failure of a listing. Callers turn it into their own errors by reason.
class TokenIdentityRepositoryError final
    : public TeskReasonError<TokenIdentityRepositoryErrorReason, TeskErrorDomain::identity> {
public:
    using Reason = TokenIdentityRepositoryErrorReason;
    using Component = TokenIdentityRepositoryErrorComponent;

    // Every reason but the two with a payload.
    explicit TokenIdentityRepositoryError(Reason reason);
    // malformedIdentity with the unusable component.
    TokenIdentityRepositoryError(Reason reason, Component component);
    // securityFailure with the PKCS#11 return value of the failed call, as a signed 32-bit
    // number.
    TokenIdentityRepositoryError(Reason reason, std::int32_t status);

    // The localized sentence shown as the listing's failure.
    std::string userMessage() const override;
    std::string errorDescription() const { return userMessage(); }

    friend bool operator==(const TokenIdentityRepositoryError& a, const TokenIdentityRepositoryError& b) {
        return a.reason == b.reason && a.component == b.component && a.status == b.status;
    }

    // Present exactly for malformedIdentity.
    std::optional<Component> component;
    // Present exactly for securityFailure.
    std::optional<std::int32_t> status;
};

std::ostream& operator<<(std::ostream& out, const TokenIdentityRepositoryError& error);

// A status (a PKCS#11 return value kept as a signed 32-bit number) in upper-case hexadecimal
// without leading zeros, as the failure texts show it.
std::string tokenStatusHex(std::int32_t status);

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

// The adapter over a PKCS#11 module (platform/token).
class LiveTokenIdentitySecurityAdapter final : public TokenIdentitySecurityAdapter {
public:
    explicit LiveTokenIdentitySecurityAdapter(std::shared_ptr<const PlatformTokenModule> card);
    std::vector<SecurityIdentityCandidate> copyCandidates() const override;

private:
    std::shared_ptr<const PlatformTokenModule> card_;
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
    // The repository over the live adapter of `card`.
    explicit TokenIdentityRepository(std::shared_ptr<const PlatformTokenModule> card);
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
