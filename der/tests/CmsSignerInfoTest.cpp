/*
 * Tests building, writing and reading one CMS SignerInfo. The builder takes a signature algorithm
 * and derives the digest and both algorithm identifiers from it, so they cannot disagree. The
 * reader gets them as separate fields and has to check that the algorithms match and that the
 * version fits the form of the signer identifier. Round trips tie the two sides together: a
 * written value must read back as equal, and bytes that were read must be written back unchanged.
 */
#include "der/cms/CmsSignerInfo.hpp"
#include "der/tests/CmsTestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using P = CmsProfileError::Reason;
using R = DerCanonicalError::Reason;
using S = DerSignatureAlgorithm;

// Fixes the signer and the signed attributes, so that callers vary only the algorithm, the
// signature and the unsigned attributes.
CmsSignerInfo build(S algorithm, Bytes signature, std::optional<CmsAttributeSet> unsignedAttributes = std::nullopt) {
    return CmsSignerInfo(testIssuerAndSerial(), testSignedAttributes(), algorithm, std::move(signature),
                         std::move(unsignedAttributes), CmsLimits::standard);
}

TEST(CmsSignerInfo, BuilderChecksOnlyTheSignatureValue) {
    EXPECT_EQ(outcome([] { build(S::ecdsaWithSha256, {}); }), code(P::emptySignatureValue));
    // The limit of 1024 bytes is inclusive. The length is not compared with what the algorithm
    // would produce: the round trip below gives ECDSA 256 bytes.
    EXPECT_EQ(outcome([] { build(S::rsaPkcs1WithSha256, Bytes(1025, 1)); }), code(P::signatureTooLarge));
    EXPECT_EQ(outcome([] { build(S::rsaPkcs1WithSha256, Bytes(1024, 1)); }), std::nullopt);
}

TEST(CmsSignerInfo, BuiltValuesAndRoundTrip) {
    const auto pss = build(S::rsaPssWithSha512, Bytes(512, 3));
    EXPECT_EQ(pss.version(), 1);
    // The digest was never passed in; it follows from the signature algorithm. The salt length of
    // 64 octets below is likewise the SHA-512 output length.
    EXPECT_EQ(pss.digestAlgorithm(), DerDigestAlgorithm::sha512);
    EXPECT_EQ(pss.digestAlgorithmIdentifier(), DerAlgorithmIdentifier(DerDigestAlgorithm::sha512));
    EXPECT_EQ(std::get<RsaSsaPssParameters>(pss.signatureAlgorithmIdentifier().parameters).saltLengthOctets, 64);

    const auto ecdsa = build(S::ecdsaWithSha256, Bytes(64, 0x22));
    DerWriter writer;
    ecdsa.serialize(writer);
    EXPECT_EQ(writer.bytes(), SignerInfoParts{}.encode()); // only the SHA-256 OID; ECDSA without parameters
    std::ostringstream text;
    text << ecdsa;
    EXPECT_EQ(text.str(), "CmsSignerInfo(version: 1, digest: sha-256, signature: ecdsa-sha-256, signer: redacted, value: redacted)");

    // The value is just a SEQUENCE holding NULL. It survives the round trip below, so unsigned
    // attribute values are carried through without being interpreted by type.
    const auto unsignedSet = CmsAttributeSet({CmsAttribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 14}),
                                                           {tlv(0x30, hex("05 00"))}, CmsLimits::standard)},
                                             CmsLimits::standard);
    for (const auto algorithm : allCases<S>()) {
        SCOPED_TRACE(rawValue(algorithm));
        const auto built = build(algorithm, Bytes(256, 9), unsignedSet);
        DerWriter w;
        built.serialize(w);
        const auto read = CmsSignerInfo::decodeSequence(derParseRoot(w.bytes()), CmsLimits::standard);
        EXPECT_EQ(read, built);
        EXPECT_EQ(std::hash<CmsSignerInfo>{}(read), std::hash<CmsSignerInfo>{}(built));
    }
}

TEST(CmsSignerInfo, ReaderTable) {
    const auto with = [](auto change) {
        SignerInfoParts parts;
        change(parts);
        return parts.encode();
    };
    const Bytes skid = hex("80 04 01 02 03 04");
    // Version 1 goes with issuer and serial number, version 3 with a key identifier, and 2 with
    // neither. The row with a 65-byte key identifier keeps version 1, which is also wrong, and
    // expects the size reason, so the identifier is decoded before the version is compared.
    // Missing signed attributes are accepted here, as refusing them is left to the profile check
    // on the signed data.
    const struct {
        const char* name;
        Bytes input;
        std::optional<std::string> expected;
    } cases[] = {
        {"valid", SignerInfoParts{}.encode(), std::nullopt},
        {"version 3 with issuer and serial", with([](auto& p) { p.version = hex("02 01 03"); }), code(P::unexpectedCmsVersion)},
        {"version 2 with issuer and serial", with([](auto& p) { p.version = hex("02 01 02"); }), code(P::unexpectedCmsVersion)},
        {"version 1 with a key identifier", with([&](auto& p) { p.sid = skid; }), code(P::unexpectedCmsVersion)},
        {"version 2 with a key identifier", with([&](auto& p) { p.version = hex("02 01 02"); p.sid = skid; }), code(P::unexpectedCmsVersion)},
        {"version 3 with a key identifier", with([&](auto& p) { p.version = hex("02 01 03"); p.sid = skid; }), std::nullopt},
        {"65-byte key identifier before the version", with([](auto& p) { p.sid = tlv(0x80, Bytes(65, 1)); }), code(P::keyIdentifierTooLarge)},
        {"version not an INTEGER", with([](auto& p) { p.version = hex("04 01 01"); }), code(R::unexpectedTag)},
        {"signature algorithm with another digest", with([](auto& p) { p.signatureAlgorithm = ecdsaSha384Identifier(); }), code(P::digestAlgorithmMismatch)},
        {"a digest as signature algorithm", with([](auto& p) { p.signatureAlgorithm = sha256Identifier(); }), code(P::unsupportedAlgorithm)},
        {"rsaEncryption as digest algorithm", with([](auto& p) { p.digest = rsaEncryptionIdentifier(); }), code(P::unsupportedAlgorithm)},
        {"a signature algorithm as digest algorithm", with([](auto& p) { p.digest = ecdsaSha256Identifier(); }), code(P::unsupportedAlgorithm)},
        {"an unknown digest", with([](auto& p) { p.digest = hex("30 07 06 05 2B 0E 03 02 1A"); }), code(P::unsupportedAlgorithm)},
        {"1024-byte signature", with([](auto& p) { p.signature = tlv(0x04, Bytes(1024, 1)); }), std::nullopt},
        {"1025-byte signature", with([](auto& p) { p.signature = tlv(0x04, Bytes(1025, 1)); }), code(P::signatureTooLarge)},
        {"empty signature", with([](auto& p) { p.signature = hex("04 00"); }), code(P::emptySignatureValue)},
        {"signature a BIT STRING", with([](auto& p) { p.signature = hex("03 02 00 01"); }), code(R::unexpectedTag)},
        {"no signature", with([](auto& p) { p.signature = {}; }), code(R::malformedValue)},
        {"no signed attributes", with([](auto& p) { p.signedAttributes = {}; }), std::nullopt},
        {"signed attributes out of order", with([](auto& p) {
             // Moves the first 26 bytes behind the rest. Byte 26 has to be a boundary between two
             // attributes, otherwise the row would fail for a broken element instead of the order.
             const Bytes m = testAttributeMembers();
             p.signedAttributes = tlv(0xA0, concat({Bytes(m.begin() + 26, m.end()), Bytes(m.begin(), m.begin() + 26)}));
         }), code(R::malformedValue)},
        {"primitive [0] signed attributes", with([](auto& p) { p.signedAttributes = hex("80 00"); }), code(R::unexpectedTag)},
        {"unsigned attributes", with([](auto& p) { p.unsignedAttributes = tlv(0xA1, testAttributeMembers()); }), std::nullopt},
        {"two unsigned attribute sets", with([](auto& p) { p.unsignedAttributes = concat({tlv(0xA1, testAttributeMembers()), tlv(0xA1, testAttributeMembers())}); }), code(R::malformedValue)},
        {"a [0] after the signature algorithm", with([](auto& p) { p.extra = tlv(0xA0, testAttributeMembers()); }), code(R::malformedValue)},
        {"a [2] element", with([](auto& p) { p.extra = hex("A2 00"); }), code(R::malformedValue)},
        {"no digest algorithm and beyond", tlv(0x30, concat({hex("02 01 01"), SignerInfoParts{}.sid})), code(R::malformedValue)},
        {"only a version", hex("30 03 02 01 01"), code(R::malformedValue)},
        {"not a SEQUENCE", tlv(0x31, hex("02 01 01")), code(R::unexpectedTag)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { CmsSignerInfo::decodeSequence(derParseRoot(c.input), CmsLimits::standard); }), c.expected);
    }
}

TEST(CmsSignerInfo, RsaEncryptionAsSignatureAlgorithmReadsAsPkcs1) {
    SignerInfoParts parts;
    parts.digest = sha384Identifier();
    // This identifier names no digest, so the reader takes it from the digest algorithm field:
    // SHA-384 there gives PKCS #1 with SHA-384.
    parts.signatureAlgorithm = rsaEncryptionIdentifier();
    parts.signature = tlv(0x04, Bytes(256, 5));
    const Bytes input = parts.encode();
    const auto read = CmsSignerInfo::decodeSequence(derParseRoot(input), CmsLimits::standard);
    EXPECT_EQ(read.signatureAlgorithm(), S::rsaPkcs1WithSha384);
    // The identifier is kept as it was read, beside the algorithm derived from it. Writing the
    // derived algorithm's own identifier instead would change the bytes compared at the end.
    EXPECT_TRUE(read.signatureAlgorithmIdentifier().isBareRsaEncryption());
    DerWriter writer;
    read.serialize(writer);
    EXPECT_EQ(writer.bytes(), input);
}

} // namespace
} // namespace tesk
