/*
 * Defines the reasons for which a produced signed file is refused, the stable text of each, and
 * the error that carries one. The verifier throws the error with a reason; the table supplies the
 * text, and userMessage the wording for the user.
 */
#pragma once

// The refusal of the self-verifier that re-reads a produced signed file as a stranger would.

#include "platform/TeskError.hpp"

namespace tesk {

// A new reason needs a row in the table below as well, and a case in userMessage if the general
// wording doesn't fit.
enum class PadesSelfVerificationErrorReason {
    // Used both when the file is shorter than the base document and when the digests of the shared
    // prefix differ.
    inputNotAnExactPrefix,
    moreThanOneRevisionAppended,
    // Also covers a field of the right name that is no signature field or has no signature in the
    // inventory.
    signatureFieldNotFound,
    signatureFieldNameNotUnique,
    signatureNotInTheNewestRevision,
    byteRangeNotTheWholeFile,
    // Covers a changed number of signatures as well as an earlier one that is missing, moved or
    // altered.
    existingSignatureChanged,
    notAnApprovalSignature,
    containerNotPadesDetached,
    claimedTimeNotTheApprovedOne,
    // Judged on the base document, whereas the next reason is judged on the produced file.
    appendWasNotPermitted,
    signatureRestrictsLaterChanges,
    contentsNotHexadecimal,
    contentsPaddingNotZero,
    // Applies to the baseline B profile only; the other profiles need an unsigned attribute for
    // the time stamp.
    unsignedAttributesPresent,
    algorithmNotTheIntendedOne,
    signingCertificateNotEmbedded,
    identityNotTheIntendedOne,
    certificatesNotTheIntendedSet,
    messageDigestNotOverTheFile,
    signatureValueNotVerified,
    publicKeyUnavailable,
    // Raised before the file is looked at, when the profile calls for a time stamp but no evidence
    // was supplied.
    signatureTimestampNotVerified,
    signatureTimestampNotExpected,
    // Also raised when there are no unsigned attributes at all.
    signatureTimestampNotTheOnlyUnsignedAttribute,
    signatureTimestampInvalid,
    validationDataChangedTheDocument,
    validationDataNotReadBack,
    validationDataNotTheDecidedStatus,
};

// The unnamed argument only selects the overload by its type. The array takes its size from the
// rows, so nothing in this function notices a forgotten reason.
constexpr auto teskRawValueTable(PadesSelfVerificationErrorReason) {
    using R = PadesSelfVerificationErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::inputNotAnExactPrefix, "self-check-input-not-an-exact-prefix"},
        {R::moreThanOneRevisionAppended, "self-check-more-than-one-revision-appended"},
        {R::signatureFieldNotFound, "self-check-signature-field-not-found"},
        {R::signatureFieldNameNotUnique, "self-check-signature-field-name-not-unique"},
        {R::signatureNotInTheNewestRevision, "self-check-signature-not-in-the-newest-revision"},
        {R::byteRangeNotTheWholeFile, "self-check-byte-range-not-the-whole-file"},
        {R::existingSignatureChanged, "self-check-existing-signature-changed"},
        {R::notAnApprovalSignature, "self-check-not-an-approval-signature"},
        {R::containerNotPadesDetached, "self-check-container-not-pades-detached"},
        {R::claimedTimeNotTheApprovedOne, "self-check-claimed-time-not-the-approved-one"},
        {R::appendWasNotPermitted, "self-check-append-was-not-permitted"},
        {R::signatureRestrictsLaterChanges, "self-check-signature-restricts-later-changes"},
        {R::contentsNotHexadecimal, "self-check-contents-not-hexadecimal"},
        {R::contentsPaddingNotZero, "self-check-contents-padding-not-zero"},
        {R::unsignedAttributesPresent, "self-check-unsigned-attributes-present"},
        {R::algorithmNotTheIntendedOne, "self-check-algorithm-not-the-intended-one"},
        {R::signingCertificateNotEmbedded, "self-check-signing-certificate-not-embedded"},
        {R::identityNotTheIntendedOne, "self-check-identity-not-the-intended-one"},
        {R::certificatesNotTheIntendedSet, "self-check-certificates-not-the-intended-set"},
        {R::messageDigestNotOverTheFile, "self-check-message-digest-not-over-the-file"},
        {R::signatureValueNotVerified, "self-check-signature-value-not-verified"},
        {R::publicKeyUnavailable, "self-check-public-key-unavailable"},
        {R::signatureTimestampNotVerified, "self-check-signature-timestamp-not-verified"},
        {R::signatureTimestampNotExpected, "self-check-signature-timestamp-not-expected"},
        {R::signatureTimestampNotTheOnlyUnsignedAttribute,
         "self-check-signature-timestamp-not-the-only-unsigned-attribute"},
        {R::signatureTimestampInvalid, "self-check-signature-timestamp-invalid"},
        {R::validationDataChangedTheDocument, "self-check-validation-data-changed-the-document"},
        {R::validationDataNotReadBack, "self-check-validation-data-not-read-back"},
        {R::validationDataNotTheDecidedStatus, "self-check-validation-data-not-the-decided-status"},
    });
}

// Adds only the user's wording; construction from a reason is inherited from the base class.
class PadesSelfVerificationError final
    : public TeskReasonError<PadesSelfVerificationErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = PadesSelfVerificationErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
