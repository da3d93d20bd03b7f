/*
 * Gives every time-stamp error the same localized message, whatever its reason.
 */
#include "der/tsp/TspError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string TspError::userMessage() const {
    return teskLocalizedString("A time-stamp answer could not be used. The signature stays without trusted time.");
}

} // namespace tesk
