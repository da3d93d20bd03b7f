/*
 * Holds the decoded extensions of one certificate as plain values that can be compared and hashed.
 * Reading fills the fields once from the DER bytes, and the query methods then only scan what was
 * stored. An unset optional means the extension was not in the certificate, while identifiers with
 * no decoder land in a list of their own. Nothing here judges whether the certificate is
 * acceptable; that is left to callers.
 */
#pragma once

// The extensions of an X.509 certificate (RFC 5280, 4.2; qcStatements of ETSI EN 319 412-5):
// eight are decoded, every other one is kept by its identifier and criticality.

#include "der/DerHash.hpp"
#include "der/x509/CmsLimits.hpp"
#include "der/x509/DerEncodedCertificate.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// All members are public and own their data, so a copy is independent of the certificate's bytes.
struct X509CertificateExtensions {
    // Dotted text, to be compared directly with the identifiers the reader stores.
    static constexpr std::string_view anyPolicyOid = "2.5.29.32.0";
    static constexpr std::string_view qcComplianceOid = "0.4.0.1862.1.1";
    static constexpr std::string_view qcSscdOid = "0.4.0.1862.1.4";
    // Also steers the reader: only a statement with this identifier has its info decoded.
    static constexpr std::string_view qcTypeOid = "0.4.0.1862.1.6";
    static constexpr std::string_view qcTypeESignOid = "0.4.0.1862.1.6.1";
    static constexpr std::string_view ocspAccessMethodOid = "1.3.6.1.5.5.7.48.1";
    static constexpr std::string_view caIssuersAccessMethodOid = "1.3.6.1.5.5.7.48.2";

    // An encoded but empty usage leaves setBits empty, which differs from keyUsage being unset.
    struct KeyUsage {
        bool critical = false;
        // Positions of the set bits, 0 (digitalSignature) to 8 (decipherOnly).
        std::set<std::uint8_t> setBits;
        // Bit 0 is the top bit of the first octet, so 0x80 sets this one and 0x40 the next.
        bool includesDigitalSignature() const { return setBits.contains(0); }
        bool includesNonRepudiation() const { return setBits.contains(1); }
        friend bool operator==(const KeyUsage&, const KeyUsage&) = default;
    };
    // Purposes stay in encoded order and may be empty.
    struct ExtendedKeyUsage {
        bool critical = false;
        std::vector<std::string> purposeOids;
        friend bool operator==(const ExtendedKeyUsage&, const ExtendedKeyUsage&) = default;
    };
    // Qualifiers are dropped, so two certificates differing only there compare equal in this
    // field.
    struct CertificatePolicies {
        bool critical = false;
        std::vector<std::string> policyOids;
        friend bool operator==(const CertificatePolicies&, const CertificatePolicies&) = default;
    };
    struct QcStatement {
        std::string statementOid;
        std::vector<std::string> qcTypeOids; // only for a QcType statement
        friend bool operator==(const QcStatement&, const QcStatement&) = default;
    };
    // The claims test for a statement's presence; they do not check who made it.
    struct QcStatements {
        bool critical = false;
        std::vector<QcStatement> statements;
        bool claimsQcCompliance() const;
        bool claimsQcSscd() const;
        std::vector<std::string> allQcTypeOids() const;
        friend bool operator==(const QcStatements&, const QcStatements&) = default;
    };
    struct BasicConstraints {
        bool critical = false;
        // False both when the flag is absent and when FALSE is encoded.
        bool isCertificateAuthority = false;
        // Unset means no limit was stated, which is not the same as 0.
        std::optional<std::int64_t> pathLengthConstraint;
        friend bool operator==(const BasicConstraints&, const BasicConstraints&) = default;
    };
    // Stored only when the location is an ASCII URI.
    struct AccessDescription {
        std::string methodOid;
        std::string uri;
        friend bool operator==(const AccessDescription&, const AccessDescription&) = default;
    };
    struct OtherExtension {
        std::string oid;
        bool critical = false;
        friend bool operator==(const OtherExtension&, const OtherExtension&) = default;
    };

    // One field for each decoded extension. The last three optionals and vectors before
    // otherExtensions have no criticality recorded.
    std::optional<KeyUsage> keyUsage;
    std::optional<ExtendedKeyUsage> extendedKeyUsage;
    std::optional<CertificatePolicies> certificatePolicies;
    std::optional<QcStatements> qcStatements;
    std::optional<BasicConstraints> basicConstraints;
    std::optional<std::vector<std::uint8_t>> subjectKeyIdentifier;
    // Empty when the extension is absent and also when it holds no usable URI; the two can't be
    // told apart. The same goes for the URIs below.
    std::vector<AccessDescription> authorityInfoAccess;
    std::vector<std::string> crlDistributionPointUris;
    std::vector<OtherExtension> otherExtensions;

    // Reads the extensions of a whole certificate's DER; uses maximumSetMemberCount only.
    // Throws DerCanonicalError or X509CertificateError.
    static X509CertificateExtensions read(std::span<const std::uint8_t> certificateDerBytes, const CmsLimits& limits);
    // Same as read, on bytes whose outer shape was already checked.
    static X509CertificateExtensions fromCertificate(const DerEncodedCertificate& certificate, const CmsLimits& limits);

    // The identifiers of the critical extensions that are not decoded, in certificate order.
    std::vector<std::string> unknownCriticalExtensionOids() const;

    // Order counts in the vectors: the same entries in another order are not equal.
    friend bool operator==(const X509CertificateExtensions&, const X509CertificateExtensions&) = default;
    void hashInto(DerHasher& hasher) const;
};

} // namespace tesk
