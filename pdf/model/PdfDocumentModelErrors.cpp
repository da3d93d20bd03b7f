/*
 * Turns the reason an error carries into a localized sentence for the user. Many reasons share one
 * sentence, so the exact cause stays readable only from the reason itself.
 */
#include "pdf/model/PdfDocumentModelErrors.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {
namespace {

std::string syntaxMessage() { return teskLocalizedString("This file's PDF syntax is not one Tesk accepts."); }
std::string limitMessage() {
    return teskLocalizedString("This file is larger or more deeply structured than Tesk will process.");
}

} // namespace

std::string PdfPageTreeError::userMessage() const {
    // Passing a depth or page bound gets the size wording; every other reason is reported as
    // unaccepted syntax.
    const bool limit = reason == Reason::pageTreeDepthExceeded || reason == Reason::pageLimitExceeded;
    return limit ? limitMessage() : syntaxMessage();
}

std::string PdfAcroFormError::userMessage() const {
    return reason == Reason::fieldTreeDepthExceeded ? limitMessage() : syntaxMessage();
}

std::string PdfSignatureError::userMessage() const { return syntaxMessage(); }

std::string PdfPermissionError::userMessage() const {
    return teskLocalizedString("This document's permissions do not allow another signature to be added.");
}

} // namespace tesk
