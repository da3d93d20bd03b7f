/*
 * Reduces the DER of a public key to what later code compares and prints: an RSA modulus length in
 * bits, or one of three curves. The constructor bounds the input, splits it into algorithm and key
 * bits through decodeFields, then branches on the algorithm identifier. The RSA branch parses the
 * key bits as a DER document of their own, while the EC branch checks only the point's form and
 * length. The modulus and the point are not kept, so equality, hashing and the description rest on
 * the publicKey variant alone.
 */
#include "der/x509/X509SubjectPublicKeyInfo.hpp"

#include "der/DerObjectIdentifier.hpp"
#include "der/x509/CmsProfileError.hpp"
#include "der/x509/X509CertificateError.hpp"

#include <bit>
#include <ostream>

namespace tesk {

namespace {

using R = X509CertificateError::Reason;

// Being noreturn, it lets the code after a check rely on the refused condition being false, as the
// constructor does when it dereferences curve.
[[noreturn]] void refuse(R reason) { throw X509CertificateError(reason); }

const DerOid& ecPublicKey() {
    static const DerOid value = DerOid::fromArcs({1, 2, 840, 10045, 2, 1});
    return value;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER } (RFC 8017, A.1.1)
std::int64_t readRsaModulusBitCount(const std::vector<std::uint8_t>& key, const CmsLimits& limits) {
    // The order of the two limit checks decides the error: a key over both limits is reported as
    // elementTooLarge.
    if (cmsExceeds(key.size(), limits.maximumElementBytes)) {
        throw CmsProfileError(CmsProfileError::Reason::elementTooLarge);
    }
    if (cmsExceeds(key.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    const DerNode root = derParseRoot(key);
    const auto [modulus, exponent] = derDecodePairSequence(root);
    // The top bit of the first content byte is an INTEGER's sign, so a positive value with that
    // bit set needs a leading 00. The empty test must come before content[0] is read.
    for (const DerNode* integer : {modulus, exponent}) {
        // A negative modulus or exponent is a bad key, not bad DER.
        if (integer->constructed || integer->content.empty() || integer->content[0] >= 0x80) {
            refuse(R::malformedPublicKey);
        }
    }
    const auto modulusMagnitude = derDecodeIntegerBytes(*modulus);
    const auto exponentMagnitude = derDecodeIntegerBytes(*exponent);
    // An odd exponent above 1 (RFC 8017, 3.1)
    if (exponentMagnitude.empty() || exponentMagnitude.front() == 0 || (exponentMagnitude.back() & 1) == 0 ||
        exponentMagnitude == std::vector<std::uint8_t>{0x01}) {
        // Exponent 65537 has the bytes 01 00 01 and passes; 02 fails as even and 01 fails the last
        // test.
        refuse(R::malformedPublicKey);
    }
    // The count below is exact only when the top byte is nonzero: 00 01 would give 8 bits instead
    // of 1.
    if (modulusMagnitude.empty() || modulusMagnitude.front() == 0) {
        refuse(R::malformedPublicKey);
    }
    // Whole bytes below the top one, plus the bits used in the top byte. 256 bytes starting with
    // 0x80 give 8 * 255 + 8 = 2048; starting with 0x01 they give 2041.
    return 8 * (static_cast<std::int64_t>(modulusMagnitude.size()) - 1) + std::bit_width(modulusMagnitude.front());
}

} // namespace

// Searches through derObjectIdentifier, so each curve's identifier is written down only once.
std::optional<X509NamedCurve> x509NamedCurve(const DerOid& oid) {
    for (const auto curve : allCases<X509NamedCurve>()) {
        if (derObjectIdentifier(curve) == oid) {
            return curve;
        }
    }
    return std::nullopt;
}

const DerOid& derObjectIdentifier(X509NamedCurve curve) {
    static const DerOid p256 = DerOid::fromArcs({1, 2, 840, 10045, 3, 1, 7});
    static const DerOid p384 = DerOid::fromArcs({1, 3, 132, 0, 34});
    static const DerOid p521 = DerOid::fromArcs({1, 3, 132, 0, 35});
    // There is no default case, so a value that is no enumerator reaches teskFatal. A new curve
    // needs a case here and entries in the header's tables, which are indexed by the enumerator's
    // value.
    switch (curve) {
    case X509NamedCurve::p256: return p256;
    case X509NamedCurve::p384: return p384;
    case X509NamedCurve::p521: return p521;
    }
    teskFatal("named curve outside the enumeration");
}

X509SubjectPublicKeyInfo::Fields X509SubjectPublicKeyInfo::decodeFields(DerElementCursor& in) {
    //  algorithm  AlgorithmIdentifier,
    auto algorithm = DerAlgorithmIdentifier::readRawFields(in.nextRequired(), DerTags::sequence);
    //  subjectPublicKey  BIT STRING
    auto key = derReadBitString(in.nextRequired());
    return {algorithm, std::move(key)};
}

X509SubjectPublicKeyInfo::Fields derDecodeSubjectPublicKeyInfo(const DerNode& node) {
    return derDecodeSequence(node, [](DerElementCursor& in) { return X509SubjectPublicKeyInfo::decodeFields(in); });
}

// publicKey starts as a zero-bit Rsa and is replaced in the branch that accepts the key; the other
// paths throw, so that value never leaves the constructor.
X509SubjectPublicKeyInfo::X509SubjectPublicKeyInfo(std::span<const std::uint8_t> derBytes, const CmsLimits& limits)
    : publicKey(Rsa{}) {
    if (cmsExceeds(derBytes.size(), limits.maximumEncodedBytes)) {
        throw DerCanonicalError(DerCanonicalError::Reason::inputTooLarge);
    }
    const DerNode root = derParseRoot(derBytes);
    const auto fields = derDecodeSubjectPublicKeyInfo(root);
    // Tested before the algorithm, so a key with unused bits is malformedPublicKey even when its
    // algorithm is unsupported too.
    if (fields.subjectPublicKey.unusedBits != 0) {
        refuse(R::malformedPublicKey);
    }
    const DerNode* parameters = fields.algorithm.parameters;
    if (fields.algorithm.algorithm == DerObjectIdentifier::Signature::rsaEncryption()) {
        // RSA parameters may be absent or NULL. Another tag is a bad key, while the content of a
        // NULL element is left to derDecodeNull.
        if (parameters != nullptr) {
            if (parameters->tag != DerTags::null) {
                refuse(R::malformedPublicKey);
            }
            derDecodeNull(*parameters);
        }
        publicKey = Rsa{readRsaModulusBitCount(fields.subjectPublicKey.bytes, limits)};
        return;
    }
    if (fields.algorithm.algorithm == ecPublicKey()) {
        // Only the namedCurve form of ECParameters (RFC 5480, 2.1.1)
        if (parameters == nullptr || parameters->tag != DerTags::objectIdentifier) {
            refuse(R::malformedPublicKey);
        }
        const auto curve = x509NamedCurve(derDecodeObjectIdentifier(*parameters));
        if (!curve) {
            refuse(R::unsupportedPublicKeyAlgorithm);
        }
        const auto& point = fields.subjectPublicKey.bytes;
        // Uncompressed points only (SEC 1, 2.3.3); whether it lies on the curve is not tested.
        if (point.empty() || point.front() != 0x04 ||
            point.size() != static_cast<std::size_t>(x509UncompressedPointByteCount(*curve))) {
            // A p-256 point must have 1 + 2 * 32 = 65 bytes; compressed points, which start with
            // 02 or 03, are refused here.
            refuse(R::malformedPublicKey);
        }
        publicKey = *curve;
        return;
    }
    refuse(R::unsupportedPublicKeyAlgorithm);
}

std::optional<std::int64_t> X509SubjectPublicKeyInfo::rsaModulusBitCount() const {
    if (const auto* rsa = std::get_if<Rsa>(&publicKey)) {
        return rsa->modulusBitCount;
    }
    return std::nullopt;
}

std::optional<X509NamedCurve> X509SubjectPublicKeyInfo::namedCurve() const {
    if (const auto* curve = std::get_if<X509NamedCurve>(&publicKey)) {
        return *curve;
    }
    return std::nullopt;
}

// With no RSA count the variant must hold a curve, so namedCurve is dereferenced unchecked here
// and in hashInto. A third alternative in PublicKey would break both.
std::string X509SubjectPublicKeyInfo::description() const {
    if (const auto bits = rsaModulusBitCount()) {
        return "X509SubjectPublicKeyInfo(rsa-" + std::to_string(*bits) + ")";
    }
    return "X509SubjectPublicKeyInfo(" + std::string(rawValue(*namedCurve())) + ")";
}

void X509SubjectPublicKeyInfo::hashInto(DerHasher& hasher) const {
    // The index goes in first to keep the two key families apart in the hash input.
    hasher.add(publicKey.index());
    if (const auto bits = rsaModulusBitCount()) {
        hasher.add(static_cast<std::uint64_t>(*bits));
    } else {
        hasher.addText(rawValue(*namedCurve()));
    }
}

std::ostream& operator<<(std::ostream& out, const X509SubjectPublicKeyInfo& info) { return out << info.description(); }

} // namespace tesk
