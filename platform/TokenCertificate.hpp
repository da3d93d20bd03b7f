#pragma once

// What the program reads of a card's certificate itself, with OpenSSL; everything else it
// reads with its own DER reader above this layer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

enum class PlatformKeyType { rsa, ellipticCurve, other };

// A certificate's public key, held by OpenSSL.
class PlatformPublicKey {
public:
    struct Handle;
    explicit PlatformPublicKey(std::shared_ptr<Handle> handle);

    PlatformKeyType type() const;
    std::optional<std::int64_t> sizeInBits() const;
    // The DER SubjectPublicKeyInfo.
    std::vector<std::uint8_t> subjectPublicKeyInfo() const;

private:
    std::shared_ptr<Handle> handle_;
};

struct PlatformCertificateFields {
    // The serial number's DER content octets (two's complement, as encoded).
    std::vector<std::uint8_t> serialNumber;
    // The subject's common name, else its e-mail address, else its organisation.
    std::optional<std::string> subjectSummary;
    // The issuer name's attribute values, in the certificate's order.
    std::vector<std::string> issuerValues;
    std::optional<std::chrono::system_clock::time_point> notValidBefore;
    std::optional<std::chrono::system_clock::time_point> notValidAfter;
    // Bit n of the KeyUsage BIT STRING (RFC 5280 numbering) as 1 << n, and 1 << 31 when the
    // extension is critical; absent without the extension.
    std::optional<std::uint32_t> keyUsage;
    // Basic constraints with cA set.
    bool basicConstraintsCA = false;
    // Absent when OpenSSL cannot read the key.
    std::shared_ptr<const PlatformPublicKey> publicKey;
};

// A certificate that issues certificates rather than signs documents: basic constraints cA,
// or a key usage with keyCertSign but neither digitalSignature nor nonRepudiation.
bool platformIsCertificateAuthority(const PlatformCertificateFields& fields);

enum class PlatformCertificateReadFailure { notACertificate, malformedField };

// Reads exactly one DER certificate; bytes that are not one certificate, or whose key usage
// extension is present but unreadable, give the failure instead.
struct PlatformCertificateReadResult {
    std::optional<PlatformCertificateFields> fields;
    std::optional<PlatformCertificateReadFailure> failure;
};
PlatformCertificateReadResult platformReadCertificate(std::span<const std::uint8_t> der);

} // namespace tesk
