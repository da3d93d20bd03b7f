#pragma once

// What a signature-value provider (the card signer or a software-key signer) can fail with, and
// the facts about a signing key that the signature-algorithm policy judges.

#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "platform/TeskError.hpp"
#include "platform/token/PlatformTokenError.hpp"

#include <chrono>
#include <optional>

namespace tesk {

enum class SignatureValueProviderErrorReason {
    signingIdentityUnavailable,
    signingIdentityChanged,
    ambiguousSigningIdentity,
    tokenAccessDenied,
    middlewareUnavailable,
    signingIdentityUnreadable,
    keyOperationFailed,
    signatureValueOutOfBounds,
    pinNotAccepted,
    pinNotAcceptedFewTriesLeft,
    pinLocked,
    pinEntryMissing,
    pinNotEntered,
    pinEntryNotShown,
};

constexpr auto teskRawValueTable(SignatureValueProviderErrorReason) {
    using R = SignatureValueProviderErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::signingIdentityUnavailable, "signing-identity-unavailable"},
        {R::signingIdentityChanged, "signing-identity-changed"},
        {R::ambiguousSigningIdentity, "ambiguous-signing-identity"},
        {R::tokenAccessDenied, "token-access-denied"},
        {R::middlewareUnavailable, "middleware-unavailable"},
        {R::signingIdentityUnreadable, "signing-identity-unreadable"},
        {R::keyOperationFailed, "key-operation-failed"},
        {R::signatureValueOutOfBounds, "signature-value-out-of-bounds"},
        {R::pinNotAccepted, "pin-not-accepted"},
        {R::pinNotAcceptedFewTriesLeft, "pin-not-accepted-few-tries-left"},
        {R::pinLocked, "pin-locked"},
        {R::pinEntryMissing, "pin-entry-missing"},
        {R::pinNotEntered, "pin-not-entered"},
        {R::pinEntryNotShown, "pin-entry-not-shown"},
    });
}

class SignatureValueProviderError final
    : public TeskReasonError<SignatureValueProviderErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SignatureValueProviderErrorReason;
    using TeskReasonError::TeskReasonError;
    // The card's PIN refused or locked, no PIN dialog program installed or able to show, or no
    // PIN entered: the message is the card layer's account of it.
    SignatureValueProviderError(Reason reason, PlatformTokenError card) : TeskReasonError(reason), card(std::move(card)) {}

    std::string userMessage() const override;

    std::optional<PlatformTokenError> card;
};

// Filled from the signing certificate: its subject public key and its notBefore.
struct SigningKeyProfile {
    X509SubjectPublicKeyInfo subjectPublicKey;
    std::chrono::system_clock::time_point certificateIssuedAt;

    friend bool operator==(const SigningKeyProfile&, const SigningKeyProfile&) = default;
};

} // namespace tesk
