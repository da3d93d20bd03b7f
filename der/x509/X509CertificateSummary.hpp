#pragma once

#include "der/x509/CmsIssuerAndSerialNumber.hpp"
#include "support/Sha256Fingerprint.hpp"

namespace tesk {

// What the system keeps of a certificate. Only the fields the CMS layer matches a signer with
// are here; the certificate reader fills them and adds the rest.
struct X509CertificateSummary {
    // SHA-256 of the certificate's DER encoding.
    Sha256Fingerprint fingerprint;
    // The issuer Name exactly as encoded in the certificate and the positive serial number.
    CmsIssuerAndSerialNumber issuerAndSerialNumber;

    friend bool operator==(const X509CertificateSummary&, const X509CertificateSummary&) = default;
};

} // namespace tesk
