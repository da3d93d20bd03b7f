#pragma once

#include "platform/TeskDiagnostics.hpp" // diagnosticFields() returns its field type
#include "platform/TeskError.hpp"

namespace tesk {

enum class DocumentPublicationErrorReason {
    stagedDocumentUnusable,
    destinationNameUnsafe,
    destinationDirectoryUnusable,
    destinationAlreadyExists,
    destinationIsTheInput,
    destinationNameUnavailable,
    destinationNotWritable,
    destinationOutOfSpace,
    publicationFailed,
};

constexpr auto teskRawValueTable(DocumentPublicationErrorReason) {
    using R = DocumentPublicationErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::stagedDocumentUnusable, "staged-document-unusable"},
        {R::destinationNameUnsafe, "destination-name-unsafe"},
        {R::destinationDirectoryUnusable, "destination-directory-unusable"},
        {R::destinationAlreadyExists, "destination-already-exists"},
        {R::destinationIsTheInput, "destination-is-the-input"},
        {R::destinationNameUnavailable, "destination-name-unavailable"},
        {R::destinationNotWritable, "destination-not-writable"},
        {R::destinationOutOfSpace, "destination-out-of-space"},
        {R::publicationFailed, "publication-failed"},
    });
}

// The error of everything that writes a signed document out: staging in the workspace and
// publication into the folder the user chose. Every message says nothing was written (or
// nothing was replaced).
class DocumentPublicationError final
    : public TeskReasonError<DocumentPublicationErrorReason, TeskErrorDomain::io> {
public:
    using Reason = DocumentPublicationErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;

    // The reason of a failed file operation's error number (a name taken, no space, no
    // permission ...); unlisted numbers, cross-device ones included, give publicationFailed.
    static Reason reasonForErrno(int errorNumber) noexcept;
};

} // namespace tesk
