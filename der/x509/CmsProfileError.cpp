/*
 * Gives each CMS profile failure the same localized sentence, whatever its reason.
 */
#include "der/x509/CmsProfileError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string CmsProfileError::userMessage() const {
    return teskLocalizedString("This signature's CMS structure is not one Tesk accepts.");
}

} // namespace tesk
