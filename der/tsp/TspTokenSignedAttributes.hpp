#pragma once

// The three signed attributes of a time-stamp token's signer that token validation relies on:
// content-type, message-digest and the ESS reference to the authority's certificate
// (signing-certificate-v2 of RFC 5035, or signing-certificate of RFC 2634 with SHA-1).
// Shapes and lengths only; comparing them is the validator's business.

#include "der/cms/CmsAttribute.hpp"
#include "der/DerAlgorithmIdentifier.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <variant>
#include <vector>

namespace tesk {

struct TspSigningCertificateReference {
    struct Sha2 {
        DerDigestAlgorithm digest;
        friend bool operator==(const Sha2&, const Sha2&) = default;
    };
    struct Sha1EssCertIdV1 {
        friend bool operator==(const Sha1EssCertIdV1&, const Sha1EssCertIdV1&) = default;
    };
    // sha2 (ESSCertIDv2), then sha1EssCertIdV1 (ESSCertID), in this order.
    using CertificateHashAlgorithm = std::variant<Sha2, Sha1EssCertIdV1>;

    CertificateHashAlgorithm hashAlgorithm;
    std::vector<std::uint8_t> certificateHash; // 32, 48 or 64 bytes for sha2; 20 for SHA-1
    std::optional<std::vector<std::uint8_t>> serialNumberMagnitude; // of issuerSerial, when present

    friend bool operator==(const TspSigningCertificateReference&, const TspSigningCertificateReference&) = default;
    void hashInto(DerHasher& hasher) const;
};

// "TspSigningCertificateReference(algorithm: sha-256, redacted)"
std::ostream& operator<<(std::ostream& out, const TspSigningCertificateReference& reference);

class TspTokenSignedAttributes {
public:
    // Reads the attributes of a SignerInfo whose digest algorithm is `digestAlgorithm`;
    // throws PadesAttributeError.
    TspTokenSignedAttributes(CmsAttributeSet attributes, DerDigestAlgorithm digestAlgorithm, const CmsLimits& limits);

    // The whole set as given, attributes not read here included.
    const CmsAttributeSet& attributes() const { return attributes_; }
    DerDigestAlgorithm digestAlgorithm() const { return digestAlgorithm_; }
    const std::vector<std::uint8_t>& messageDigest() const { return messageDigest_; }
    // The first reference of the signing-certificate attribute.
    const TspSigningCertificateReference& signingCertificate() const { return signingCertificate_; }

    friend bool operator==(const TspTokenSignedAttributes&, const TspTokenSignedAttributes&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    CmsAttributeSet attributes_;
    DerDigestAlgorithm digestAlgorithm_;
    std::vector<std::uint8_t> messageDigest_;
    TspSigningCertificateReference signingCertificate_;
};

// "TspTokenSignedAttributes(digest: sha-256, values: redacted)"
std::ostream& operator<<(std::ostream& out, const TspTokenSignedAttributes& attributes);

} // namespace tesk
