/*
 * Maps the reasons of the two signing errors to localized text for the user; each method tests for
 * one reason that has its own message and gives the others a shared one.
 */
#include "pdf/write/PdfSignaturePreparationError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string PdfFieldAppendError::userMessage() const {
    if (reason == Reason::documentRefusedByPreflight) {
        return teskLocalizedString("Tesk cannot sign this document safely and will not add a signature to it.");
    }
    // A reason added to the enum later gets this text too, until it is tested for above.
    return teskLocalizedString("Tesk could not add a signature field to this file. Nothing was written.");
}

std::string PdfSignaturePreparationError::userMessage() const {
    if (reason == Reason::signatureValueLargerThanReservation) {
        return teskLocalizedString("The signature did not fit the space reserved for it in this file. Nothing was "
                                   "signed; sign again with a larger reservation.");
    }
    return teskLocalizedString("Tesk could not prepare this file for signing. Nothing was signed.");
}

} // namespace tesk
