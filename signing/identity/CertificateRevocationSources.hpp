#pragma once

// Where a certificate's revocation status can be asked: the one OCSP responder and the one CRL
// distribution point that the certificate itself names.

#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509CertificateSummary.hpp"

#include <optional>
#include <string>

namespace tesk {

struct CertificateRevocationSources {
    // The first id-ad-ocsp access location that the revocation transport can fetch.
    std::optional<std::string> responderUri;
    // The first CRL distribution point URI that the revocation transport can fetch.
    std::optional<std::string> distributionPoint;

    // Reads the certificate's extensions; throws what the extension reader throws.
    static CertificateRevocationSources of(const X509CertificateSummary& certificate, const CmsLimits& limits);
    static CertificateRevocationSources of(const X509CertificateExtensions& extensions);

    bool hasSource() const noexcept { return responderUri.has_value() || distributionPoint.has_value(); }
};

// An absolute http or https URL with a host and no user information: what the revocation
// transport fetches. An ldap:// or unparsable address listed first therefore does not hide an
// http one listed after it.
bool isFetchableRevocationUrl(const std::string& text);

} // namespace tesk
