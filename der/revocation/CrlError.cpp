/*
 * Gives every revocation list fault the same localized text, whatever its reason.
 */
#include "der/revocation/CrlError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string CrlError::userMessage() const {
    return teskLocalizedString("A revocation list could not be used. Status stays unavailable.");
}

} // namespace tesk
