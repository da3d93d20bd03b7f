#pragma once

// Reads the facts the signing-certificate profile judges out of a card certificate. It judges
// nothing itself.

#include "der/x509/CmsLimits.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "trust/CertificateSigningProfile.hpp"
#include "trust/TrustQualification.hpp"

namespace tesk {

// Throws what reading the certificate's extensions throws. A public key that cannot be read
// is no error: publicKeySupported is then false.
CertificateProfileFacts assessCertificateProfileFacts(const X509CertificateSummary& summary, const CmsLimits& limits);

// A trust-path entry from the summary's certificate and SubjectPublicKeyInfo.
TrustPathCertificate trustPathCertificate(const X509CertificateSummary& summary);

} // namespace tesk
