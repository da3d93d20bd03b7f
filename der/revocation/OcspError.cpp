/*
 * Answers every OcspError with one localized text, whatever reason the error carries.
 */
#include "der/revocation/OcspError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string OcspError::userMessage() const {
    return teskLocalizedString("A certificate status answer could not be used. Status stays unavailable.");
}

} // namespace tesk
