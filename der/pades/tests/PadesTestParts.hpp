#pragma once

#include "der/cms/PadesAttributeError.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "der/x509/tests/X509TestParts.hpp"

namespace tesk::test {

inline std::string code(PadesAttributeError::Reason r) { return "asn1." + std::string(rawValue(r)); }

// A certificate summary whose issuer Name is `issuer` and whose serial INTEGER is `serial`.
inline X509CertificateSummary certificateSummary(const Bytes& issuer = nameElement("Tesk Test CA"),
                                                 const Bytes& serial = hex("02 02 01 01")) {
    CertificateParts parts;
    parts.issuer = issuer;
    parts.serialNumber = serial;
    return X509CertificateSummary(parts.build(), CmsLimits::standard);
}

} // namespace tesk::test
