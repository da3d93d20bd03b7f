/*
 * Picks the localized sentence for a failed import from the reason alone; reasons that leave the
 * user in the same position share a text.
 */
#include "support/DocumentImportError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

// The error number does not enter the text, so a caller that wants to show the system's cause has
// to read it from the error.
std::string DocumentImportError::userMessage() const {
    switch (reason) {
    case Reason::workRootUnusable:
    case Reason::workDirectoryUnusable:
    case Reason::workspaceClosed:
        return teskLocalizedString(
            "Tesk could not prepare its private working folder, so the document was not opened.");
    case Reason::sourceUnreadable:
        return teskLocalizedString("Tesk could not read this file.");
    case Reason::sourceNotRegularFile:
        return teskLocalizedString("This is not a file Tesk can open.");
    case Reason::sourceTooLarge:
        return teskLocalizedString("This file is larger than Tesk will process.");
    case Reason::sourceChangedDuringImport:
        return teskLocalizedString("The file changed while Tesk was copying it. Nothing was opened or signed.");
    case Reason::snapshotWriteFailed:
    case Reason::snapshotReadbackMismatch:
        return teskLocalizedString("Tesk could not make its own copy of this file, so the document was not opened.");
    }
    // There is no default case, so a compiler that checks switches over enums can point out a
    // reason added without a text.
    teskFatal("unknown document import error reason");
}

} // namespace tesk
