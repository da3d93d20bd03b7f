/*
 * Supplies the one localized message of DerCanonicalError, whichever reason it carries.
 */
#include "der/DerCanonicalError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string DerCanonicalError::userMessage() const {
    return teskLocalizedString("This signature's data is not valid DER.");
}

} // namespace tesk
