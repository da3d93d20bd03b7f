#pragma once

// The certificate identifier of OCSP (RFC 6960, 4.1.1: CertID), shared by the request writer
// and the response reader.

#include "der/DerHash.hpp"
#include "der/DerNode.hpp"
#include "der/DerWriter.hpp"
#include "der/x509/X509CertificateSummary.hpp"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace tesk {

class OcspCertId {
public:
    enum class HashAlgorithm { sha1, sha256 };

    // Validates: each hash has the algorithm's digest length, the key hash as long as the name
    // hash, and the serial is a positive magnitude (non-empty, no leading 0x00; a lone 0x00 is
    // the non-canonical zero and is refused like the empty one). Throws OcspError
    // malformedCertId.
    OcspCertId(HashAlgorithm hashAlgorithm, std::vector<std::uint8_t> issuerNameHash,
               std::vector<std::uint8_t> issuerKeyHash, std::vector<std::uint8_t> serialNumberMagnitude);

    // The identifier of `certificate` issued by `issuer` (RFC 6960, 4.1.1): the digests of the
    // issuer's subject Name and of its subjectPublicKey bits, and the certificate's serial.
    static OcspCertId forCertificate(const X509CertificateSummary& certificate, const X509CertificateSummary& issuer,
                                     HashAlgorithm hashAlgorithm = HashAlgorithm::sha1);

    // Reads a parsed CertID SEQUENCE of a response; the same rules, plus SHA-1 or SHA-256 only.
    static OcspCertId decode(const DerNode& node);

    // The subjectPublicKey bits of a DER SubjectPublicKeyInfo: what issuerKeyHash hashes.
    static std::vector<std::uint8_t> subjectPublicKeyBits(std::span<const std::uint8_t> subjectPublicKeyInfoDerBytes);

    HashAlgorithm hashAlgorithm() const { return hashAlgorithm_; }
    const std::vector<std::uint8_t>& issuerNameHash() const { return issuerNameHash_; }
    const std::vector<std::uint8_t>& issuerKeyHash() const { return issuerKeyHash_; }
    const std::vector<std::uint8_t>& serialNumberMagnitude() const { return serialNumberMagnitude_; }

    // The CertID SEQUENCE as the request carries it (parameters always NULL).
    void serialize(DerWriter& writer) const;

    friend bool operator==(const OcspCertId&, const OcspCertId&) = default;
    void hashInto(DerHasher& hasher) const;

private:
    HashAlgorithm hashAlgorithm_;
    std::vector<std::uint8_t> issuerNameHash_;
    std::vector<std::uint8_t> issuerKeyHash_;
    std::vector<std::uint8_t> serialNumberMagnitude_;
};

constexpr std::size_t ocspDigestByteCount(OcspCertId::HashAlgorithm algorithm) {
    return algorithm == OcspCertId::HashAlgorithm::sha1 ? 20 : 32;
}

// "OcspCertId(sha1)": the algorithm only, never hashes or the serial.
std::ostream& operator<<(std::ostream& out, const OcspCertId& value);

} // namespace tesk
