/*
 * Defines four families of PDF errors on one pattern: an enum of reasons, a table pairing each
 * reason with a text code, and a final error class built on TeskReasonError in the pdf domain.
 * Code that fails constructs the class from a reason alone, and a handler reads that reason back
 * or asks userMessage for a sentence. The reason is therefore the precise cause, while the
 * sentence is shared by many reasons. A new reason has to be added to both its enum and its table,
 * and its sentence checked in userMessage.
 */
#pragma once

// The errors of reading the document model: the page tree, the interactive form, the existing
// signatures, and the permission refusals that certification and field locks carry.

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

namespace tesk {

// Only the depth and page limit reasons here mean a bound was passed; userMessage words the others
// as a syntax problem.
enum class PdfPageTreeErrorReason {
    missingPageTree,
    notAPageTreeNode,
    cyclicPageTree,
    pageTreeDepthExceeded,
    pageLimitExceeded,
    emptyPageTree,
    invalidParentLink,
    pageCountMismatch,
    missingMediaBox,
    invalidBox,
    cropBoxOutsideMediaBox,
    invalidRotation,
};

// The unnamed parameter serves only to select this overload by enum type; its value is not read.
// std::to_array takes its length from the rows, so a forgotten enumerator still compiles here and
// has to be caught by hand.
constexpr auto teskRawValueTable(PdfPageTreeErrorReason) {
    using R = PdfPageTreeErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::missingPageTree, "missing-page-tree"},
        {R::notAPageTreeNode, "not-a-page-tree-node"},
        {R::cyclicPageTree, "cyclic-page-tree"},
        {R::pageTreeDepthExceeded, "page-tree-depth-exceeded"},
        {R::pageLimitExceeded, "page-limit-exceeded"},
        {R::emptyPageTree, "empty-page-tree"},
        {R::invalidParentLink, "invalid-page-parent"},
        {R::pageCountMismatch, "page-count-mismatch"},
        {R::missingMediaBox, "missing-media-box"},
        {R::invalidBox, "invalid-page-box"},
        {R::cropBoxOutsideMediaBox, "crop-box-outside-media-box"},
        {R::invalidRotation, "invalid-page-rotation"},
    });
}

// The inherited constructors let a caller build the error directly from a Reason.
class PdfPageTreeError final : public TeskReasonError<PdfPageTreeErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfPageTreeErrorReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// Of these reasons only fieldTreeDepthExceeded is worded as a limit, so a new bound on the form
// needs its own case in PdfAcroFormError::userMessage.
enum class PdfAcroFormErrorReason {
    missingFormFields,
    notAFormField,
    notAnAnnotation,
    cyclicFieldTree,
    fieldTreeDepthExceeded,
    invalidFieldParent,
    unusableFieldName,
    duplicateFieldName,
    unknownFieldType,
    missingAnnotationRectangle,
    widgetNotOnAnyPage,
    ambiguousAnnotationPage,
};

// Each code is unique within this table, which a lookup from text back to a reason depends on.
constexpr auto teskRawValueTable(PdfAcroFormErrorReason) {
    using R = PdfAcroFormErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::missingFormFields, "missing-form-fields"},
        {R::notAFormField, "not-a-form-field"},
        {R::notAnAnnotation, "not-an-annotation"},
        {R::cyclicFieldTree, "cyclic-field-tree"},
        {R::fieldTreeDepthExceeded, "field-tree-depth-exceeded"},
        {R::invalidFieldParent, "invalid-field-parent"},
        {R::unusableFieldName, "unusable-field-name"},
        {R::duplicateFieldName, "duplicate-field-name"},
        {R::unknownFieldType, "unknown-field-type"},
        {R::missingAnnotationRectangle, "missing-annotation-rectangle"},
        {R::widgetNotOnAnyPage, "widget-not-on-any-page"},
        {R::ambiguousAnnotationPage, "ambiguous-annotation-page"},
    });
}

// Kept as a separate type from the page tree error, so a handler can catch form failures without
// also catching page failures.
class PdfAcroFormError final : public TeskReasonError<PdfAcroFormErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfAcroFormErrorReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// Several reasons concern the byte range alone, so a failure tells apart a range that is absent,
// malformed, overlapping or not covering.
enum class PdfSignatureErrorReason {
    signatureValueNotAnObject,
    notASignatureDictionary,
    compressedSignatureDictionary,
    missingSignatureFilter,
    unusableSignatureContents,
    missingByteRange,
    malformedByteRange,
    overlappingByteRange,
    excludedSpanIsNotContents,
    multipleExcludedSpans,
    byteRangeNotCovering,
    ambiguousSignatureRevision,
    missingTransformMethod,
};

// The codes for byte range reasons add the word "signature", which the enumerators leave out:
// missingByteRange becomes "missing-signature-byte-range".
constexpr auto teskRawValueTable(PdfSignatureErrorReason) {
    using R = PdfSignatureErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::signatureValueNotAnObject, "signature-value-not-an-object"},
        {R::notASignatureDictionary, "not-a-signature-dictionary"},
        {R::compressedSignatureDictionary, "compressed-signature-dictionary"},
        {R::missingSignatureFilter, "missing-signature-filter"},
        {R::unusableSignatureContents, "unusable-signature-contents"},
        {R::missingByteRange, "missing-signature-byte-range"},
        {R::malformedByteRange, "malformed-signature-byte-range"},
        {R::overlappingByteRange, "overlapping-signature-byte-range"},
        {R::excludedSpanIsNotContents, "excluded-span-is-not-signature-contents"},
        {R::multipleExcludedSpans, "multiple-excluded-signature-spans"},
        {R::byteRangeNotCovering, "signature-byte-range-not-covering"},
        {R::ambiguousSignatureRevision, "ambiguous-signature-revision"},
        {R::missingTransformMethod, "missing-transform-method"},
    });
}

// All reasons of this class give the same user sentence, so only the reason distinguishes one
// failure from another.
class PdfSignatureError final : public TeskReasonError<PdfSignatureErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfSignatureErrorReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// The first two reasons are verdicts on a readable document whose rules forbid the new field. The
// rest report a certification or lock that is inconsistent or cannot be interpreted, which blocks
// the addition as well.
enum class PdfPermissionErrorReason {
    docmdpForbidsFurtherChange,
    fieldLockForbidsNewSignatureField,
    malformedCertificationTransform,
    duplicateCertificationTransform,
    certificationSignatureNotFirst,
    certificationTransformNotInPerms,
    missingCertificationTransform,
    certificationSignatureNotInDocument,
    unknownTransformMethod,
    unsupportedTransformVersion,
    malformedFieldLock,
};

// These codes follow the enumerator names word for word, unlike some in the page tree and
// signature tables.
constexpr auto teskRawValueTable(PdfPermissionErrorReason) {
    using R = PdfPermissionErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::docmdpForbidsFurtherChange, "docmdp-forbids-further-change"},
        {R::fieldLockForbidsNewSignatureField, "field-lock-forbids-new-signature-field"},
        {R::malformedCertificationTransform, "malformed-certification-transform"},
        {R::duplicateCertificationTransform, "duplicate-certification-transform"},
        {R::certificationSignatureNotFirst, "certification-signature-not-first"},
        {R::certificationTransformNotInPerms, "certification-transform-not-in-perms"},
        {R::missingCertificationTransform, "missing-certification-transform"},
        {R::certificationSignatureNotInDocument, "certification-signature-not-in-document"},
        {R::unknownTransformMethod, "unknown-transform-method"},
        {R::unsupportedTransformVersion, "unsupported-transform-version"},
        {R::malformedFieldLock, "malformed-field-lock"},
    });
}

// A refusal to add a signature field. Carried as a value by the permission evaluation, thrown
// only by the certification reader.
class PdfPermissionError final : public TeskReasonError<PdfPermissionErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfPermissionErrorReason;
    using TeskReasonError::TeskReasonError;
    // Gives one sentence for every reason, whether the document forbids the change or its rules
    // could not be read.
    std::string userMessage() const override;
};

} // namespace tesk
