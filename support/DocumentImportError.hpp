#pragma once

#include "platform/TeskDiagnostics.hpp" // diagnosticFields() returns its field type
#include "platform/TeskError.hpp"

namespace tesk {

enum class DocumentImportErrorReason {
    workRootUnusable,
    workDirectoryUnusable,
    sourceUnreadable,
    sourceNotRegularFile,
    sourceTooLarge,
    sourceChangedDuringImport,
    snapshotWriteFailed,
    snapshotReadbackMismatch,
    workspaceClosed,
};

constexpr auto teskRawValueTable(DocumentImportErrorReason) {
    using R = DocumentImportErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::workRootUnusable, "work-root-unusable"},
        {R::workDirectoryUnusable, "work-directory-unusable"},
        {R::sourceUnreadable, "source-unreadable"},
        {R::sourceNotRegularFile, "source-not-a-regular-file"},
        {R::sourceTooLarge, "source-too-large"},
        {R::sourceChangedDuringImport, "source-changed-during-import"},
        {R::snapshotWriteFailed, "snapshot-write-failed"},
        {R::snapshotReadbackMismatch, "snapshot-readback-mismatch"},
        {R::workspaceClosed, "workspace-closed"},
    });
}

// The error of preparing the private workspace and of importing a document into it.
class DocumentImportError final : public TeskReasonError<DocumentImportErrorReason, TeskErrorDomain::io> {
public:
    using Reason = DocumentImportErrorReason;
    using TeskReasonError::TeskReasonError;
    DocumentImportError(Reason reason, int errorNumber) : TeskReasonError(reason), errorNumber(errorNumber) {}

    std::string userMessage() const override;

    // The system's error number behind the reason (EACCES ...), for the window to say why; 0
    // when none stands behind it.
    int errorNumber = 0;
};

} // namespace tesk
