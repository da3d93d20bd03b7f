#pragma once

// What the system keeps of an X.509 certificate (RFC 5280, 4.1), read strictly from its DER.

#include "der/DerFieldReaders.hpp"
#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/x509/CmsIssuerAndSerialNumber.hpp"
#include "der/x509/CmsLimits.hpp"
#include "der/x509/DerEncodedCertificate.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace tesk {

// The six TBSCertificate elements the summary needs; they point into the parsed certificate.
struct TbsCertificateFields {
    const DerNode* serialNumber = nullptr;
    const DerNode* issuer = nullptr;
    const DerNode* notBefore = nullptr;
    const DerNode* notAfter = nullptr;
    const DerNode* subject = nullptr;
    const DerNode* publicKey = nullptr;

    // Reads the TBSCertificate's elements from the cursor, leaving what it does not take.
    // Unmapped: DER reader failures stay DerFailure for the caller's mapping.
    static TbsCertificateFields decode(DerElementCursor& in);
};

// The TBSCertificate SEQUENCE read by TbsCertificateFields::decode; an element left over is
// DerCanonicalError malformedValue.
TbsCertificateFields derDecodeTbsCertificateFields(const DerNode& node);

// Certificate validity instants have whole seconds and may lie in year 9999 (RFC 5280,
// 4.1.2.5), beyond what a nanosecond time_point holds: compare them with
// std::chrono::floor<std::chrono::seconds>(now), never with a nanosecond instant.
using X509Instant = std::chrono::sys_seconds;

class X509CertificateSummary {
public:
    // Reads a certificate. Throws DerCanonicalError, CmsProfileError or X509CertificateError.
    // Uses maximumEncodedBytes, maximumElementBytes and maximumSerialNumberBytes of `limits`.
    X509CertificateSummary(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);
    static X509CertificateSummary fromCertificate(const DerEncodedCertificate& certificate, const CmsLimits& limits);

    const DerEncodedCertificate& certificate() const { return certificate_; }
    const Sha256Fingerprint& fingerprint() const { return fingerprint_; }
    const CmsIssuerAndSerialNumber& issuerAndSerialNumber() const { return issuerAndSerialNumber_; }
    const std::vector<std::uint8_t>& subjectDerBytes() const { return subjectDerBytes_; }
    const std::vector<std::uint8_t>& subjectPublicKeyInfoDerBytes() const { return subjectPublicKeyInfoDerBytes_; }
    X509Instant notValidBefore() const { return notValidBefore_; }
    X509Instant notValidAfter() const { return notValidAfter_; }

    // Subject and issuer Names are equal as encoded (no RFC 5280 name matching).
    bool isSelfIssued() const;
    // This certificate's subject is, as encoded, the issuer of `other`.
    bool subjectMatchesIssuer(const X509CertificateSummary& other) const;

    // notBefore or notAfter: UTCTime or whole-second GeneralizedTime, no leap second.
    static X509Instant parseTime(const DerNode& node);

    friend bool operator==(const X509CertificateSummary&, const X509CertificateSummary&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    X509CertificateSummary(DerEncodedCertificate certificate, Sha256Fingerprint fingerprint,
                           CmsIssuerAndSerialNumber issuerAndSerialNumber, std::vector<std::uint8_t> subject,
                           std::vector<std::uint8_t> subjectPublicKeyInfo, X509Instant notValidBefore,
                           X509Instant notValidAfter);
    static X509CertificateSummary read(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    DerEncodedCertificate certificate_;
    Sha256Fingerprint fingerprint_;
    CmsIssuerAndSerialNumber issuerAndSerialNumber_;
    std::vector<std::uint8_t> subjectDerBytes_;
    std::vector<std::uint8_t> subjectPublicKeyInfoDerBytes_;
    X509Instant notValidBefore_;
    X509Instant notValidAfter_;
};

// "X509CertificateSummary(redacted)"
std::ostream& operator<<(std::ostream& out, const X509CertificateSummary& summary);

} // namespace tesk
