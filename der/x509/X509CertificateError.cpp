/*
 * Gives each certificate reading failure the same localized sentence, whatever its reason.
 */
#include "der/x509/X509CertificateError.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

std::string X509CertificateError::userMessage() const {
    return teskLocalizedString("This certificate is not one Tesk can read.");
}

} // namespace tesk
