/*
 * Sorts the writer's reasons into limits and other refusals, and picks one of two localized
 * messages by that split.
 */
#include "pdf/write/PdfWriterError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

bool PdfWriterError::reportsLimit() const noexcept {
    switch (reason) {
    case Reason::nestingLimitExceeded:
    case Reason::collectionLimitExceeded:
    case Reason::objectLimitExceeded:
    case Reason::stagedOutputLimitExceeded:
    case Reason::outputLimitExceeded:
    case Reason::crossReferenceOffsetTooLarge:
        return true;
    // A limit reason added to the enum counts as an ordinary refusal, with the general message,
    // until it is listed above.
    default:
        return false;
    }
}

std::string PdfWriterError::userMessage() const {
    if (reportsLimit()) {
        return teskLocalizedString("This file is larger or more deeply structured than Tesk will process.");
    }
    return teskLocalizedString("Tesk could not append a revision to this file. Nothing was written.");
}

} // namespace tesk
