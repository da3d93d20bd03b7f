/*
 * Checks how X509SubjectPublicKeyInfo reads RSA and elliptic curve keys, and what it refuses.
 * Small builders assemble the DER from an algorithm part and a key part, so that a case can spoil
 * one and keep the other intact. readKey folds both results into one text, the key's description
 * or the refusal's support code, which lets a single table cover them. The later tests cover the
 * size caps, value equality and hashing, and the mapping between curves, object identifiers and
 * sizes.
 */
#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "der/x509/tests/X509TestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using D = DerCanonicalError::Reason;
using P = CmsProfileError::Reason;
using X = X509CertificateError::Reason;

const Bytes rsaAlgorithm = sequence({oidElement("1.2.840.113549.1.1.1"), hex("05 00")});
// The content 01 00 01 is 0x010001, or 65537.
const Bytes exponent65537 = hex("02 03 01 00 01");

// The 00 is the sign octet, needed because 0x80 has its top bit set. It does not count towards the
// size: 0x80 and 255 more octets make 256 octets, or 2048 bits.
Bytes modulus2048() { return tlv(0x02, concat({hex("00 80"), Bytes(255, 0x01)})); }

// The 00 in front of the key is the BIT STRING's count of unused bits. The algorithm is a
// parameter so that a case can vary it around an intact key.
Bytes rsaInfo(const Bytes& algorithm, const Bytes& rsaPublicKey) {
    return sequence({algorithm, tlv(0x03, concat({hex("00"), rsaPublicKey}))});
}
Bytes rsaKey(const Bytes& modulus, const Bytes& exponent) { return rsaInfo(rsaAlgorithm, sequence({modulus, exponent})); }

// The point goes into the BIT STRING as it is, whereas an RSA key is wrapped there as a further
// DER SEQUENCE.
Bytes ecInfo(std::string_view curve, const Bytes& point) {
    return sequence({sequence({oidElement("1.2.840.10045.2.1"), oidElement(curve)}), tlv(0x03, concat({hex("00"), point}))});
}
// The size includes the 04 prefix, so 65 means two coordinates of 32 octets. The coordinates are
// filler; what matters to these cases is the prefix and the length.
Bytes uncompressed(std::size_t size) { return concat({hex("04"), Bytes(size - 1, 0x77)}); }

// The key's text form, or the support code of the refusal.
std::optional<std::string> readKey(const Bytes& der, const CmsLimits& limits = CmsLimits::standard) {
    // Stays empty when the constructor throws, and is then not used, because the failure is
    // returned first.
    std::string text;
    auto failure = outcome([&] { text = X509SubjectPublicKeyInfo(der, limits).description(); });
    return failure ? failure : std::optional(text);
}

std::optional<std::string> key(const char* description) {
    return std::string("X509SubjectPublicKeyInfo(") + description + ")";
}

TEST(X509SubjectPublicKeyInfo, ReadingTable) {
    // The 2041-bit modulus is 01 followed by 255 octets, so 255 * 8 + 1 bits. Point lengths are 1
    // + 2 * 32, 1 + 2 * 48 and 1 + 2 * 66, as 521 bits need 66 octets. secp256k1 also has 65-octet
    // points, so only its identifier can cause that refusal. The row with one unused bit uses 0x08
    // octets, whose last bit is zero, so the padding is valid; it expects malformedPublicKey
    // although its algorithm is unsupported, so the bit count must be judged first.
    const struct {
        const char* name;
        Bytes input;
        std::optional<std::string> expected;
    } cases[] = {
        {"rsa 2048 with NULL", rsaKey(modulus2048(), exponent65537), key("rsa-2048")},
        {"rsa without parameters",
         rsaInfo(sequence({oidElement("1.2.840.113549.1.1.1")}), sequence({modulus2048(), exponent65537})), key("rsa-2048")},
        {"rsa 2041 bits", rsaKey(tlv(0x02, concat({hex("01"), Bytes(255, 0xFF)})), exponent65537), key("rsa-2041")},
        {"exponent 3", rsaKey(modulus2048(), hex("02 01 03")), key("rsa-2048")},
        {"exponent 1", rsaKey(modulus2048(), hex("02 01 01")), code(X::malformedPublicKey)},
        {"exponent 2", rsaKey(modulus2048(), hex("02 01 02")), code(X::malformedPublicKey)},
        {"exponent 0", rsaKey(modulus2048(), hex("02 01 00")), code(X::malformedPublicKey)},
        {"negative exponent", rsaKey(modulus2048(), hex("02 01 81")), code(X::malformedPublicKey)},
        {"modulus zero", rsaKey(hex("02 01 00"), exponent65537), code(X::malformedPublicKey)},
        {"negative modulus", rsaKey(hex("02 02 80 01"), exponent65537), code(X::malformedPublicKey)},
        {"non-minimal modulus", rsaKey(hex("02 02 00 05"), exponent65537), code(D::nonMinimalInteger)},
        {"modulus as an OCTET STRING", rsaKey(hex("04 01 05"), exponent65537), code(D::unexpectedTag)},
        {"RSAPublicKey of three", rsaInfo(rsaAlgorithm, sequence({modulus2048(), exponent65537, exponent65537})),
         code(D::malformedValue)},
        {"RSAPublicKey as a SET", rsaInfo(rsaAlgorithm, tlv(0x31, concat({modulus2048(), exponent65537}))), code(D::unexpectedTag)},
        {"RSAPublicKey not DER", rsaInfo(rsaAlgorithm, hex("30 05 02 01")), code(D::truncatedValue)},
        {"rsa with INTEGER parameters", rsaInfo(sequence({oidElement("1.2.840.113549.1.1.1"), hex("02 01 00")}),
                                                sequence({modulus2048(), exponent65537})),
         code(X::malformedPublicKey)},
        {"rsa with a NULL holding content", rsaInfo(sequence({oidElement("1.2.840.113549.1.1.1"), hex("05 01 00")}),
                                                    sequence({modulus2048(), exponent65537})),
         code(D::malformedValue)},
        {"p-256", ecInfo("1.2.840.10045.3.1.7", uncompressed(65)), key("p-256")},
        {"p-384", ecInfo("1.3.132.0.34", uncompressed(97)), key("p-384")},
        {"p-521", ecInfo("1.3.132.0.35", uncompressed(133)), key("p-521")},
        {"p-256 compressed", ecInfo("1.2.840.10045.3.1.7", concat({hex("02"), Bytes(32, 1)})), code(X::malformedPublicKey)},
        {"p-256 without 04", ecInfo("1.2.840.10045.3.1.7", Bytes(64, 1)), code(X::malformedPublicKey)},
        {"p-256 with a p-384 point", ecInfo("1.2.840.10045.3.1.7", uncompressed(97)), code(X::malformedPublicKey)},
        {"empty point", ecInfo("1.2.840.10045.3.1.7", {}), code(X::malformedPublicKey)},
        {"secp256k1", ecInfo("1.3.132.0.10", uncompressed(65)), code(X::unsupportedPublicKeyAlgorithm)},
        {"brainpoolP256r1", ecInfo("1.3.36.3.3.2.8.1.1.7", uncompressed(65)), code(X::unsupportedPublicKeyAlgorithm)},
        {"ec without parameters", sequence({sequence({oidElement("1.2.840.10045.2.1")}), tlv(0x03, concat({hex("00"), uncompressed(65)}))}),
         code(X::malformedPublicKey)},
        {"ec with NULL parameters",
         sequence({sequence({oidElement("1.2.840.10045.2.1"), hex("05 00")}), tlv(0x03, concat({hex("00"), uncompressed(65)}))}),
         code(X::malformedPublicKey)},
        {"ec with specified curve parameters",
         sequence({sequence({oidElement("1.2.840.10045.2.1"), hex("30 00")}), tlv(0x03, concat({hex("00"), uncompressed(65)}))}),
         code(X::malformedPublicKey)},
        {"ed25519", sequence({sequence({oidElement("1.3.101.112")}), tlv(0x03, concat({hex("00"), Bytes(32, 9)}))}),
         code(X::unsupportedPublicKeyAlgorithm)},
        {"one unused bit, whatever the algorithm",
         sequence({sequence({oidElement("1.3.101.112")}), tlv(0x03, concat({hex("01"), Bytes(32, 8)}))}), code(X::malformedPublicKey)},
        {"no BIT STRING", sequence({rsaAlgorithm}), code(D::malformedValue)},
        {"no algorithm", hex("30 00"), code(D::malformedValue)},
        {"element after the key",
         sequence({rsaAlgorithm, tlv(0x03, concat({hex("00"), sequence({modulus2048(), exponent65537})})), hex("05 00")}),
         code(D::malformedValue)},
        {"key as an OCTET STRING", sequence({rsaAlgorithm, tlv(0x04, Bytes(3, 0))}), code(D::unexpectedTag)},
        {"algorithm with three elements", rsaInfo(sequence({oidElement("1.2.840.113549.1.1.1"), hex("05 00 05 00")}),
                                                  sequence({modulus2048(), exponent65537})),
         code(D::malformedValue)},
    };
    // The expected text is compared whole, so a key that is accepted with another size or curve
    // fails just as a refusal does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readKey(c.input), c.expected);
    }
}

TEST(X509SubjectPublicKeyInfo, Limits) {
    const Bytes info = rsaKey(modulus2048(), exponent65537);
    CmsLimits limits;
    // The cap equals the input's size and must admit it; one byte less must not.
    limits.maximumEncodedBytes = static_cast<std::int64_t>(info.size());
    EXPECT_EQ(readKey(info, limits), key("rsa-2048"));
    limits.maximumEncodedBytes -= 1;
    EXPECT_EQ(readKey(info, limits), code(D::inputTooLarge));
    // The RSAPublicKey inside is held to the element cap, then to the encoded cap.
    CmsLimits element;
    // The RSAPublicKey takes 270 bytes: 261 for the modulus, 5 for the exponent and 4 for its own
    // header. A cap of 200 is therefore too small, while the encoded-bytes cap stays at its
    // default and cannot be the cause.
    element.maximumElementBytes = 200;
    EXPECT_EQ(readKey(info, element), code(P::elementTooLarge));
}

TEST(X509SubjectPublicKeyInfo, ValuesAndCurves) {
    const X509SubjectPublicKeyInfo rsa(rsaKey(modulus2048(), exponent65537), CmsLimits::standard);
    EXPECT_EQ(rsa.rsaModulusBitCount(), 2048);
    EXPECT_EQ(rsa.namedCurve(), std::nullopt);
    // A value made from the bit count alone equals the one read from DER, so equality covers the
    // kind and size of a key and not its modulus. To tell two keys apart, compare their encoded
    // bytes.
    EXPECT_EQ(rsa, X509SubjectPublicKeyInfo(X509SubjectPublicKeyInfo::Rsa{2048}));
    const X509SubjectPublicKeyInfo ec(ecInfo("1.3.132.0.34", uncompressed(97)), CmsLimits::standard);
    EXPECT_EQ(ec.namedCurve(), X509NamedCurve::p384);
    // Each accessor answers nullopt for the other kind of key, so callers can ask without checking
    // the kind first.
    EXPECT_EQ(ec.rsaModulusBitCount(), std::nullopt);
    EXPECT_NE(derHashValue(rsa), derHashValue(ec));
    std::ostringstream text;
    text << X509SubjectPublicKeyInfo(X509SubjectPublicKeyInfo::Rsa{3072}) << " " << ec;
    EXPECT_EQ(text.str(), "X509SubjectPublicKeyInfo(rsa-3072) X509SubjectPublicKeyInfo(p-384)");

    EXPECT_EQ(fromRawValue<X509NamedCurve>("p-521"), X509NamedCurve::p521);
    // The lookup is case-sensitive and accepts only the exact lower-case text.
    EXPECT_EQ(fromRawValue<X509NamedCurve>("P-256"), std::nullopt);
    // Running over allCases means that a curve added later is checked here without a change: its
    // identifier must lead back to the same curve.
    for (const auto curve : allCases<X509NamedCurve>()) {
        EXPECT_EQ(x509NamedCurve(derObjectIdentifier(curve)), curve);
    }
    EXPECT_EQ(derObjectIdentifier(X509NamedCurve::p256).dottedDecimal(), "1.2.840.10045.3.1.7");
    EXPECT_EQ(x509KeySizeInBits(X509NamedCurve::p521), 521);
    // One prefix octet and two coordinates of 384 / 8 = 48 octets give 97.
    EXPECT_EQ(x509UncompressedPointByteCount(X509NamedCurve::p384), 97);
    // An identifier outside the supported curves gives nullopt here, not an exception; the
    // reader's table expects unsupportedPublicKeyAlgorithm for the same curve.
    EXPECT_EQ(x509NamedCurve(DerOid::fromArcs({1, 3, 132, 0, 10})), std::nullopt);
}

} // namespace
} // namespace tesk
