/*
 * Defines the failure reasons for publishing a signature, their stable text and the exception that
 * carries them. The first four reasons concern whether a time stamp was requested, approved or
 * given up; the other six concern what the published bytes contain. Both groups travel in one
 * exception type, so a caller tells them apart by reason.
 */
#pragma once

// The error of assembling a signed document and of reading the published bytes back.

#include "platform/TeskError.hpp"

namespace tesk {

enum class SignaturePublicationErrorReason {
    signatureTimestampRequired,
    signatureTimestampNotApproved,
    downgradeNotAcknowledged,
    downgradeNotApplicable,
    publishedBytesChangedOutsideContents,
    publishedContentsPaddingNotZero,
    publishedCmsObjectNotTheAssembledOne,
    publishedSignedAttributesNotTheBytesThatWereSigned,
    publishedSignatureFieldNotFound,
    publishedSignatureNotTheOneThatWasPrepared,
};

constexpr auto teskRawValueTable(SignaturePublicationErrorReason) {
    using R = SignaturePublicationErrorReason;
    // The raw string does not always follow the enumerator name: the two downgrade reasons carry a
    // baseline-b prefix. Take the text from this table rather than deriving it from the name.
    return std::to_array<RawValueEntry<R>>({
        {R::signatureTimestampRequired, "signature-timestamp-required"},
        {R::signatureTimestampNotApproved, "signature-timestamp-not-approved"},
        {R::downgradeNotAcknowledged, "baseline-b-downgrade-not-acknowledged"},
        {R::downgradeNotApplicable, "baseline-b-downgrade-not-applicable"},
        {R::publishedBytesChangedOutsideContents, "published-bytes-changed-outside-contents"},
        {R::publishedContentsPaddingNotZero, "published-contents-padding-not-zero"},
        {R::publishedCmsObjectNotTheAssembledOne, "published-cms-object-not-the-assembled-one"},
        {R::publishedSignedAttributesNotTheBytesThatWereSigned,
         "published-signed-attributes-not-the-bytes-that-were-signed"},
        {R::publishedSignatureFieldNotFound, "published-signature-field-not-found"},
        {R::publishedSignatureNotTheOneThatWasPrepared, "published-signature-not-the-one-that-was-prepared"},
    });
}

// Shares TeskErrorDomain::signing with SigningActError, so the domain alone does not tell which of
// the two classes was thrown.
class SignaturePublicationError final
    : public TeskReasonError<SignaturePublicationErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SignaturePublicationErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
