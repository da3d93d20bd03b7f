#pragma once

// The signers of the signing core: the card signer, which finds the chosen card identity
// afresh at every call, and a signer over a private key held in software. Each hands the
// identity it is about to sign with to the caller's approval before the key is used.

#include "der/x509/CmsLimits.hpp"
#include "signing/identity/ResolvedSigningIdentity.hpp"
#include "support/token/TokenIdentityResolver.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tesk {

class SignatureValueProviding {
public:
    // Throws to refuse the identity; nothing is signed then.
    using Approve = std::function<void(const ResolvedSigningIdentity&)>;
    // Told once, on the signing thread, when the key begins to make the value: for a card, once
    // it is asked for the value, past its PIN and past the last point where anything stops the
    // signature. Never told for a signature refused or stopped before.
    using Begins = std::function<void()>;

    virtual ~SignatureValueProviding() = default;

    // The identity this signer signs with now. May block while the card works.
    virtual ResolvedSigningIdentity resolveIdentity() const = 0;
    // Calls `approve` exactly once with the identity it is about to sign with, then signs
    // `message` (the whole message; the key hashes it) with `algorithm`, telling `begins` (when
    // given) as the key begins.
    virtual std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                                     const Approve& approve, const Begins& begins) const = 0;
};

class TokenSignatureValueProvider final : public SignatureValueProviding {
public:
    TokenSignatureValueProvider(TokenIdentityResolutionHints hints, TokenIdentityResolver resolver,
                                const CmsLimits& limits);

    const TokenIdentityResolutionHints& hints() const { return hints_; }
    std::int64_t maximumSignatureBytes() const { return maximumSignatureBytes_; }

    // Resolution failures become SignatureValueProviderError by reason; an identity without
    // certificate bytes is signingIdentityUnreadable.
    ResolvedSigningIdentity resolveIdentity() const override;
    std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const Approve& approve, const Begins& begins) const override;

private:
    TokenIdentityResolutionHints hints_;
    TokenIdentityResolver resolver_;
    std::int64_t maximumSignatureBytes_;
};

class SoftwareKeySignatureValueProvider final : public SignatureValueProviding {
public:
    // `privateKey` in PEM or DER (PKCS #8 or the key type's own form). Throws
    // SignatureValueProviderError(signingIdentityUnreadable) when the key or the certificate
    // cannot be read, or when the certificate's public key is not the private key's.
    SoftwareKeySignatureValueProvider(std::span<const std::uint8_t> privateKey,
                                      std::vector<std::uint8_t> certificateDerBytes, const CmsLimits& limits);

    const std::vector<std::uint8_t>& certificateDerBytes() const { return certificateDerBytes_; }
    std::int64_t maximumSignatureBytes() const { return maximumSignatureBytes_; }

    // Never token-backed.
    ResolvedSigningIdentity resolveIdentity() const override;
    std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const Approve& approve, const Begins& begins) const override;

    struct Key;

private:
    std::shared_ptr<const Key> privateKey_;
    std::shared_ptr<const Key> certificatePublicKey_;
    std::vector<std::uint8_t> certificateDerBytes_;
    std::int64_t maximumSignatureBytes_;
};

} // namespace tesk
