#pragma once

// The ESS signing-certificate-v2 attribute value (RFC 5035) in the one shape Tesk writes and
// reads: one certificate reference, SHA-256 by default, the issuer as one directoryName, no
// policies.

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/DerWriter.hpp"
#include "der/x509/CmsIssuerAndSerialNumber.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <cstdint>
#include <iosfwd>

namespace tesk {

class EssCertIdV2 {
public:
    EssCertIdV2(Sha256Fingerprint certificateHash, CmsIssuerAndSerialNumber issuerAndSerialNumber)
        : certificateHash(certificateHash), issuerAndSerialNumber(std::move(issuerAndSerialNumber)) {}
    // The reference to a signing certificate: its fingerprint, issuer and serial as read.
    explicit EssCertIdV2(const X509CertificateSummary& certificate)
        : EssCertIdV2(certificate.fingerprint(), certificate.issuerAndSerialNumber()) {}

    bool matches(const X509CertificateSummary& certificate) const;
    // Throws PadesAttributeError signingCertificateMismatch unless it matches.
    void requireMatch(const X509CertificateSummary& certificate) const;

    // ESSCertIDv2 { certHash, issuerSerial }
    void serialize(DerWriter& writer) const;
    // Throw PadesAttributeError, DerCanonicalError or CmsProfileError.
    static EssCertIdV2 decode(const DerNode& node, std::int64_t maximumEncodedBytes, std::int64_t maximumElementBytes,
                              std::int64_t maximumSerialNumberBytes);
    static CmsIssuerAndSerialNumber decodeIssuerSerial(const DerNode& node, std::int64_t maximumEncodedBytes,
                                                       std::int64_t maximumElementBytes,
                                                       std::int64_t maximumSerialNumberBytes);

    friend bool operator==(const EssCertIdV2&, const EssCertIdV2&) = default;
    void hashInto(DerHasher& hasher) const;

    Sha256Fingerprint certificateHash;
    CmsIssuerAndSerialNumber issuerAndSerialNumber;
};

struct EssSigningCertificateV2 {
    EssCertIdV2 signingCertificate;

    // SigningCertificateV2 { certs SEQUENCE OF ESSCertIDv2 (one) }
    void serialize(DerWriter& writer) const;
    // The single certificate reference of a SigningCertificateV2 node.
    static EssCertIdV2 decode(const DerNode& node, std::int64_t maximumEncodedBytes, std::int64_t maximumElementBytes,
                              std::int64_t maximumSerialNumberBytes);

    friend bool operator==(const EssSigningCertificateV2&, const EssSigningCertificateV2&) = default;
    void hashInto(DerHasher& hasher) const { signingCertificate.hashInto(hasher); }
};

// "EssCertIdV2(redacted)", "EssSigningCertificateV2(redacted)"
std::ostream& operator<<(std::ostream& out, const EssCertIdV2& value);
std::ostream& operator<<(std::ostream& out, const EssSigningCertificateV2& value);

} // namespace tesk
