/*
 * Gives adding a signature field and preparing a signature revision an error type each, built from
 * an enum of reasons, a table of raw texts and an exception class. The class takes its
 * constructors and its reason from TeskReasonError and adds the user's message. The table is a
 * free function overloaded on the enum, so an enum, its table and its class belong together and
 * change together.
 */
#pragma once

#include "platform/TeskError.hpp"

#include <string>

namespace tesk {

// Refusals of adding a signature field (and of writing its claimed signing time).
enum class PdfFieldAppendErrorReason {
    documentRefusedByPreflight,
    fieldNameAlreadyInUse,
    pageNotInDocument,
    annotationsArraySharedByPages,
    formFieldsArrayIsPageAnnotations,
    unusableClaimedTime,
    unusableContentsReservation,
};

// The parameter has no name because only its type matters: it picks this overload among the tables
// of the other enums.
constexpr auto teskRawValueTable(PdfFieldAppendErrorReason) {
    using R = PdfFieldAppendErrorReason;
    // The texts are spelled out, not derived from the enumerators: fieldNameAlreadyInUse, for one,
    // reads "signature-field-name-already-in-use". Renaming an enumerator therefore leaves its
    // text as it was.
    return std::to_array<RawValueEntry<R>>({
        {R::documentRefusedByPreflight, "document-refused-by-preflight"},
        {R::fieldNameAlreadyInUse, "signature-field-name-already-in-use"},
        {R::pageNotInDocument, "page-not-in-document"},
        {R::annotationsArraySharedByPages, "annotations-array-shared-by-two-pages"},
        {R::formFieldsArrayIsPageAnnotations, "fields-array-is-also-page-annotations"},
        {R::unusableClaimedTime, "claimed-signing-time-not-writable"},
        {R::unusableContentsReservation, "contents-reservation-not-usable"},
    });
}

class PdfFieldAppendError final : public TeskReasonError<PdfFieldAppendErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfFieldAppendErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// Refusals of preparing, filling and embedding a signature revision.
enum class PdfSignaturePreparationErrorReason {
    byteRangeSlotNotWritable,
    byteRangePlaceholderNotAsWritten,
    contentsPlaceholderNotAsWritten,
    preparedRevisionNotAsWritten,
    // userMessage singles this one out because the user can act on it by signing again with a
    // larger reservation; the other five share one text.
    signatureValueLargerThanReservation,
    preparedBytesChanged,
};

// to_array takes its length from the rows, so a new reason needs its row added here by hand.
constexpr auto teskRawValueTable(PdfSignaturePreparationErrorReason) {
    using R = PdfSignaturePreparationErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::byteRangeSlotNotWritable, "byte-range-slot-not-writable"},
        {R::byteRangePlaceholderNotAsWritten, "byte-range-placeholder-not-as-written"},
        {R::contentsPlaceholderNotAsWritten, "contents-placeholder-not-as-written"},
        {R::preparedRevisionNotAsWritten, "prepared-revision-not-as-written"},
        {R::signatureValueLargerThanReservation, "signature-value-larger-than-reservation"},
        {R::preparedBytesChanged, "prepared-bytes-changed-outside-contents"},
    });
}

class PdfSignaturePreparationError final
    : public TeskReasonError<PdfSignaturePreparationErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfSignaturePreparationErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

} // namespace tesk
