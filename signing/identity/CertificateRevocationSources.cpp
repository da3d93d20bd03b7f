/*
 * Picks from a certificate's extensions one OCSP responder and one CRL address that the transport
 * accepts.
 */
#include "signing/identity/CertificateRevocationSources.hpp"

#include "trust/OcspTransport.hpp"

namespace tesk {

// The answer is whether validateUrl throws; exceptions other than OcspTransportError pass through.
bool isFetchableRevocationUrl(const std::string& text) {
    try {
        OcspTransport::validateUrl(text);
        return true;
    } catch (const OcspTransportError&) {
        return false;
    }
}

// The first acceptable address in certificate order wins: if the first is refused and the second
// accepted, the second is used. Without one, the field keeps its initial value.
CertificateRevocationSources CertificateRevocationSources::of(const X509CertificateExtensions& extensions) {
    CertificateRevocationSources sources;
    for (const auto& access : extensions.authorityInfoAccess) {
        if (access.methodOid == X509CertificateExtensions::ocspAccessMethodOid && isFetchableRevocationUrl(access.uri)) {
            sources.responderUri = access.uri;
            break;
        }
    }
    for (const auto& uri : extensions.crlDistributionPointUris) {
        if (isFetchableRevocationUrl(uri)) {
            sources.distributionPoint = uri;
            break;
        }
    }
    return sources;
}

// Errors from reading the extensions reach the caller.
CertificateRevocationSources CertificateRevocationSources::of(const X509CertificateSummary& certificate,
                                                              const CmsLimits& limits) {
    return of(X509CertificateExtensions::fromCertificate(certificate.certificate(), limits));
}

} // namespace tesk
