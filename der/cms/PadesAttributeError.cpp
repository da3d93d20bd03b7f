/*
 * Supplies one localized message for the user, the same whichever reason was thrown.
 */
#include "der/cms/PadesAttributeError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string PadesAttributeError::userMessage() const {
    return teskLocalizedString("This signature's signed attributes are not the ones Tesk accepts.");
}

} // namespace tesk
