/*
 * Translates failures of saving in two steps: a failed file operation's errno becomes a reason,
 * and the reason becomes the sentence the user reads. The publisher also acts on the reason, so
 * the errno grouping here decides more than the wording.
 */
#include "support/DocumentPublicationError.hpp"

#include "platform/TeskLocalization.hpp"

#include <cerrno>

namespace tesk {

std::string DocumentPublicationError::userMessage() const {
    switch (reason) {
    case Reason::stagedDocumentUnusable:
        return teskLocalizedString("Tesk's finished file is no longer available. Nothing was written.");
    case Reason::destinationNameUnsafe:
        return teskLocalizedString("That file name cannot be used. Nothing was written.");
    case Reason::destinationDirectoryUnusable:
        return teskLocalizedString("Tesk could not open the folder you chose. Nothing was written.");
    case Reason::destinationAlreadyExists:
        return teskLocalizedString("A file with that name already exists. Tesk did not replace it.");
    case Reason::destinationIsTheInput:
        return teskLocalizedString("That is the document you are signing. Tesk never writes over the original.");
    case Reason::destinationNameUnavailable:
        return teskLocalizedString("Tesk could not find an unused name in that folder. Nothing was written.");
    case Reason::destinationNotWritable:
        return teskLocalizedString("Tesk is not allowed to write to that folder. Nothing was written.");
    case Reason::destinationOutOfSpace:
        return teskLocalizedString("There is not enough free space to save the file. Nothing was written.");
    case Reason::publicationFailed:
        return teskLocalizedString("Tesk could not save the file. Nothing was written.");
    }
    teskFatal("unknown document publication error reason");
}

// Takes the number as an argument and never reads errno, so a caller must save it before any
// cleanup call can overwrite it. Even 0 gives publicationFailed.
DocumentPublicationError::Reason DocumentPublicationError::reasonForErrno(int errorNumber) noexcept {
    switch (errorNumber) {
    case EPERM:
    case EACCES:
    case EROFS:
        return Reason::destinationNotWritable;
    case ENOENT:
    case ENOTDIR:
        return Reason::destinationDirectoryUnusable;
    // This reason makes the publisher try the next numbered name under collisionFreeVariant:
    // EEXIST for "a.pdf" leads to "a 2.pdf". A number added here is therefore retried, not just
    // reported.
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
        return Reason::destinationAlreadyExists;
    // A used-up quota and a file too large for the file system are reported as lack of space too.
    case EFBIG:
    case ENOSPC:
    case EDQUOT:
        return Reason::destinationOutOfSpace;
    default:
        return Reason::publicationFailed;
    }
}

} // namespace tesk
