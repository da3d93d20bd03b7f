/*
 * Defines the error thrown while a revision is written: an enum of reasons, a table that gives
 * each a raw text, and the exception class that carries one. The class inherits its constructors
 * from TeskReasonError, so it is thrown with just a reason. reportsLimit then splits the reasons
 * into two groups, and userMessage chooses its text by that group, not by the single reason.
 */
#pragma once

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

#include <array>
#include <string>

namespace tesk {

enum class PdfWriterErrorReason {
    sourceDoesNotEndAtRevisionBoundary,
    encryptedSource,
    nothingStaged,
    objectNumberNotReserved,
    objectStagedTwice,
    reservedObjectNumberNotWritten,
    replacedObjectNotInDocument,
    unresolvedReference,
    unwritableName,
    unwritableInteger,
    unwritableRealNumber,
    streamLengthWrittenByCaller,
    // Thrown both by the copy of a parsed stream without a source and by the check made ahead of
    // it, so a caller sees the same reason either way.
    streamBodyNotCopyable,
    // From here to crossReferenceOffsetTooLarge stand the six reasons for which reportsLimit
    // returns true. It names them one by one, so standing in this group is not enough: a new limit
    // must be added there as well.
    nestingLimitExceeded,
    collectionLimitExceeded,
    objectLimitExceeded,
    stagedOutputLimitExceeded,
    outputLimitExceeded,
    crossReferenceOffsetTooLarge,
    unsupportedTrailerEntry,
    updateAlreadyFinished,
};

// Chosen by the type of its unnamed argument, whose value is not used.
constexpr auto teskRawValueTable(PdfWriterErrorReason) {
    using R = PdfWriterErrorReason;
    // Some texts say more than the enumerator, such as "written-nesting-limit-exceeded" for
    // nestingLimitExceeded, so they cannot be worked out from the names.
    return std::to_array<RawValueEntry<R>>({
        {R::sourceDoesNotEndAtRevisionBoundary, "source-does-not-end-at-a-revision-boundary"},
        {R::encryptedSource, "encrypted-source-document"},
        {R::nothingStaged, "nothing-staged-to-append"},
        {R::objectNumberNotReserved, "object-number-not-reserved"},
        {R::objectStagedTwice, "object-staged-twice"},
        {R::reservedObjectNumberNotWritten, "reserved-object-number-not-written"},
        {R::replacedObjectNotInDocument, "replaced-object-not-in-document"},
        {R::unresolvedReference, "staged-reference-does-not-resolve"},
        {R::unwritableName, "unwritable-name"},
        {R::unwritableInteger, "unwritable-integer"},
        {R::unwritableRealNumber, "unwritable-real-number"},
        {R::streamLengthWrittenByCaller, "stream-length-written-by-caller"},
        {R::streamBodyNotCopyable, "stream-body-not-copyable"},
        {R::nestingLimitExceeded, "written-nesting-limit-exceeded"},
        {R::collectionLimitExceeded, "written-collection-limit-exceeded"},
        {R::objectLimitExceeded, "staged-object-limit-exceeded"},
        {R::stagedOutputLimitExceeded, "staged-output-limit-exceeded"},
        {R::outputLimitExceeded, "output-size-limit-exceeded"},
        {R::crossReferenceOffsetTooLarge, "cross-reference-offset-too-large"},
        {R::unsupportedTrailerEntry, "unsupported-trailer-entry"},
        {R::updateAlreadyFinished, "update-already-finished"},
    });
}

// The one error of writing: serializer, incremental writer and the copy of parsed objects.
class PdfWriterError final : public TeskReasonError<PdfWriterErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfWriterErrorReason;
    using TeskReasonError::TeskReasonError;

    // True for the reasons that report a limit rather than a refusal of the document.
    bool reportsLimit() const noexcept;
    std::string userMessage() const override;
};

} // namespace tesk
