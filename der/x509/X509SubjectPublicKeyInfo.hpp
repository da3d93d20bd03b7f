#pragma once

// A certificate's SubjectPublicKeyInfo (RFC 5280, 4.1.2.7) read into the key's family and size:
// RSA (RFC 8017) or EC on a named curve (RFC 5480). Every other key is refused.

#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerFieldReaders.hpp"
#include "der/DerHash.hpp"
#include "der/DerOid.hpp"
#include "der/x509/CmsLimits.hpp"
#include "platform/RawValue.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tesk {

enum class X509NamedCurve { p256, p384, p521 };

constexpr auto teskRawValueTable(X509NamedCurve) {
    using C = X509NamedCurve;
    return std::to_array<RawValueEntry<C>>({{C::p256, "p-256"}, {C::p384, "p-384"}, {C::p521, "p-521"}});
}

// The first curve whose identifier equals `oid`, in case order.
std::optional<X509NamedCurve> x509NamedCurve(const DerOid& oid);
// 1.2.840.10045.3.1.7, 1.3.132.0.34, 1.3.132.0.35
const DerOid& derObjectIdentifier(X509NamedCurve curve);
constexpr int x509KeySizeInBits(X509NamedCurve curve) {
    constexpr int sizes[] = {256, 384, 521};
    return sizes[static_cast<int>(curve)];
}
// 0x04, then both coordinates of 32, 48 or 66 bytes.
constexpr int x509UncompressedPointByteCount(X509NamedCurve curve) {
    constexpr int coordinates[] = {32, 48, 66};
    return 1 + 2 * coordinates[static_cast<int>(curve)];
}

class X509SubjectPublicKeyInfo {
public:
    struct Rsa {
        std::int64_t modulusBitCount = 0;
        friend bool operator==(const Rsa&, const Rsa&) = default;
    };
    // rsa or ellipticCurve, in this order.
    using PublicKey = std::variant<Rsa, X509NamedCurve>;

    explicit X509SubjectPublicKeyInfo(PublicKey publicKey) : publicKey(publicKey) {}
    // Reads the DER of one SubjectPublicKeyInfo; uses maximumEncodedBytes and
    // maximumElementBytes. Throws DerCanonicalError, CmsProfileError or X509CertificateError.
    X509SubjectPublicKeyInfo(std::span<const std::uint8_t> derBytes, const CmsLimits& limits);

    struct Fields {
        DerAlgorithmIdentifier::RawFields algorithm;
        DerBitString subjectPublicKey;
    };
    // The algorithm and subjectPublicKey elements from the cursor; unmapped.
    static Fields decodeFields(DerElementCursor& in);

    std::optional<std::int64_t> rsaModulusBitCount() const;
    std::optional<X509NamedCurve> namedCurve() const;

    // "X509SubjectPublicKeyInfo(rsa-2048)", "X509SubjectPublicKeyInfo(p-256)"
    std::string description() const;

    friend bool operator==(const X509SubjectPublicKeyInfo&, const X509SubjectPublicKeyInfo&) = default;
    void hashInto(DerHasher& hasher) const;

    PublicKey publicKey;
};

std::ostream& operator<<(std::ostream& out, const X509SubjectPublicKeyInfo& info);

// A SubjectPublicKeyInfo SEQUENCE read by decodeFields, nothing left over.
X509SubjectPublicKeyInfo::Fields derDecodeSubjectPublicKeyInfo(const DerNode& node);

} // namespace tesk
