/*
 * Gives the user one localized message for a failed time-stamp acquisition, whatever its reason.
 */
#include "signing/evidence/TimestampAcquisitionError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string TimestampAcquisitionError::userMessage() const {
    return teskLocalizedString("The time-stamp service could not be used. The signature was not completed.");
}

} // namespace tesk
