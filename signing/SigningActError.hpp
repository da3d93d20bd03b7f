/*
 * Defines the reasons a signing act can fail for, their stable text and the exception that carries
 * one of them. The reason is the single source for both outputs: teskRawValueTable maps it to a
 * fixed string, and userMessage maps it to a localized sentence.
 */
#pragma once

// The error of the signing act. Certificate signature verification raises two of its reasons
// whichever caller asked, so their message and support code stay the signing act's own.

#include "platform/TeskError.hpp"

namespace tesk {

enum class SigningActErrorReason {
    consentRequired,
    consentAlreadyGranted,
    consentNotForThisSigningAct,
    consentAlreadyUsed,
    signingActInvalidated,
    reviewedSettingsChanged,
    documentChangedAfterPreparation,
    messageDigestNotOverPreparedRevision,
    signingIdentityNotTheApprovedOne,
    leafPublicKeyUnavailable,
    signatureValueNotVerified,
    // SignatureValueProviderErrorReason has an enumerator with the same name and raw string. The
    // two enums are distinct types, so a handler for one error class does not catch the other.
    signatureValueOutOfBounds,
    appearanceFontUnavailable,
};

// Chosen by the enum type of its unnamed argument. std::to_array takes the array length from the
// rows, so adding a reason means adding a row and no count.
constexpr auto teskRawValueTable(SigningActErrorReason) {
    using R = SigningActErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::consentRequired, "consent-required"},
        {R::consentAlreadyGranted, "consent-already-granted"},
        {R::consentNotForThisSigningAct, "consent-not-for-this-signing-act"},
        {R::consentAlreadyUsed, "consent-already-used"},
        {R::signingActInvalidated, "signing-act-invalidated"},
        {R::reviewedSettingsChanged, "reviewed-settings-changed"},
        {R::documentChangedAfterPreparation, "document-changed-after-preparation"},
        {R::messageDigestNotOverPreparedRevision, "message-digest-not-over-prepared-revision"},
        {R::signingIdentityNotTheApprovedOne, "signing-identity-not-the-approved-one"},
        {R::leafPublicKeyUnavailable, "leaf-public-key-unavailable"},
        {R::signatureValueNotVerified, "signature-value-not-verified"},
        {R::signatureValueOutOfBounds, "signature-value-out-of-bounds"},
        {R::appearanceFontUnavailable, "appearance-font-unavailable"},
    });
}

// Inherits the constructors of TeskReasonError and adds only the wording; the signing domain is
// fixed by the template argument.
class SigningActError final : public TeskReasonError<SigningActErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SigningActErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
