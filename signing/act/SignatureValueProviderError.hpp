/*
 * Defines why no signature value came back, with a stable string per reason and the exception that
 * carries it. The reasons range from finding the identity, through access to it, to the key
 * operation and the bounds of its result. The providers throw this type for both card and software
 * keys.
 */
#pragma once

// Why a signature-value provider (the card, or a software key) made no signature value.

#include "support/RawValue.hpp"
#include "support/TeskError.hpp"

#include <array>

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
};

// Selected by argument type alone. The strings are separate from the enumerator names, so renaming
// an enumerator leaves its text unchanged unless the row is edited too.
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
    });
}

class SignatureValueProviderError final
    : public TeskReasonError<SignatureValueProviderErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SignatureValueProviderErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
