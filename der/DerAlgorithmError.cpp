/*
 * Gives every refusal reason of DerAlgorithmError the same localized message.
 */
#include "der/DerAlgorithmError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string DerAlgorithmError::userMessage() const {
    return teskLocalizedString("This signature's CMS structure is not one Tesk accepts.");
}

} // namespace tesk
