/*
 * Tests the parts of a CMS message that name a signer, the encapsulated content, and the
 * certificate summary that carries the same issuer and serial number. Helpers build Name encodings
 * by hand, and table rows feed them to the readers and constructors under set limits. Accepted
 * identifiers are written out again and compared, since reader and writer must agree. Names are
 * compared as encoded bytes, and the stream output hides the identifying values.
 */
#include "der/DerFieldReaders.hpp"
#include "der/DerObjectIdentifier.hpp"
#include "der/cms/CmsSignerIdentifier.hpp"
#include "der/tests/DerTestSupport.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "der/x509/tests/X509TestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using P = CmsProfileError::Reason;
using R = DerCanonicalError::Reason;

// Name ::= SEQUENCE OF RelativeDistinguishedName, here one CN in the given string type.
Bytes name(std::uint8_t stringTag, const std::string& text) {
    // The nesting is SEQUENCE, SET, then a pair of the commonName OID and the string. Callers pass
    // 0x13 for PrintableString or 0x0C for UTF8String to encode the same text differently.
    return tlv(0x30, tlv(0x31, tlv(0x30, concat({hex("06 03 55 04 03"), tlv(stringTag, Bytes(text.begin(), text.end()))}))));
}
// A Name of exactly `size` bytes.
Bytes nameOfSize(std::size_t size) {
    // 30 82 LL LL 04 82 LL LL <filler>
    const std::size_t fill = size - 8;
    // For a size of 16384 the inner length is 16376 and the outer one 16380, as the inner header
    // adds four. The 82 form is minimal only from length 256, so sizes below 264 would not be
    // valid DER. The contents are an OCTET STRING, not name parts, and the readers below accept
    // that.
    const auto be16 = [](std::size_t n) { return Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; };
    return concat({hex("30 82"), be16(fill + 4), hex("04 82"), be16(fill), Bytes(fill, 0x41)});
}

TEST(CmsIssuerAndSerialNumber, ReaderTable) {
    const Bytes issuer = name(0x13, "Tesk CA");
    // A serial is held as its magnitude without the sign octet, so 00 80 gives 80, while 00 7F is
    // refused as redundant. The 64-byte cap applies to the magnitude: 65 content octets pass when
    // the first is a zero sign octet and fail when it is 11. Tag 10 has the SEQUENCE number but
    // lacks the constructed bit.
    const struct {
        const char* name;
        Bytes issuer;
        Bytes serial;
        std::optional<std::string> expected;
        Bytes magnitude;
    } cases[] = {
        {"serial 00 80", issuer, hex("02 02 00 80"), std::nullopt, hex("80")},
        {"serial 7F", issuer, hex("02 01 7F"), std::nullopt, hex("7F")},
        {"zero", issuer, hex("02 01 00"), code(P::nonPositiveSerialNumber), {}},
        {"minus one", issuer, hex("02 01 FF"), code(P::nonPositiveSerialNumber), {}},
        {"negative, two octets", issuer, hex("02 02 80 01"), code(P::nonPositiveSerialNumber), {}},
        {"redundant leading zero", issuer, hex("02 02 00 7F"), code(R::nonMinimalInteger), {}},
        {"empty INTEGER", issuer, hex("02 00"), code(R::nonMinimalInteger), {}},
        {"constructed INTEGER", issuer, hex("22 03 02 01 01"), code(R::malformedValue), {}},
        {"serial an OCTET STRING", issuer, hex("04 01 01"), code(R::unexpectedTag), {}},
        {"64-byte magnitude", issuer, concat({hex("02 41 00"), Bytes(64, 0xFF)}), std::nullopt, Bytes(64, 0xFF)},
        {"65-byte magnitude", issuer, concat({hex("02 41"), Bytes(65, 0x11)}), code(P::serialNumberTooLarge), {}},
        {"issuer a SET", tlv(0x31, hex("05 00")), hex("02 01 01"), code(R::unexpectedTag), {}},
        {"issuer a primitive tag 16", hex("10 00"), hex("02 01 01"), code(R::unexpectedTag), {}},
        {"issuer of 16384 bytes", nameOfSize(16384), hex("02 01 01"), std::nullopt, hex("01")},
        {"issuer of 16385 bytes", nameOfSize(16385), hex("02 01 01"), code(P::elementTooLarge), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes sequence = tlv(0x30, concat({c.issuer, c.serial}));
        // Stays empty when a row fails, so the value checks below run only for accepted rows.
        std::optional<CmsIssuerAndSerialNumber> read;
        EXPECT_EQ(outcome([&] {
                      const DerNode root = derParseRoot(sequence);
                      const auto [i, s] = derDecodePairSequence(root);
                      read = CmsIssuerAndSerialNumber::decode(*i, *s, 65536, 16384, 64);
                  }),
                  c.expected);
        if (read) {
            EXPECT_EQ(read->serialNumberMagnitude(), c.magnitude);
            EXPECT_EQ(read->issuerDerBytes(), c.issuer);
            DerWriter writer;
            read->serialize(writer);
            EXPECT_EQ(writer.bytes(), sequence); // writes back as it was read
        }
    }
}

TEST(CmsIssuerAndSerialNumber, ConstructorTable) {
    const Bytes issuer = name(0x0C, "Tesk CA");
    // The constructor takes the magnitude, not INTEGER contents, so a leading zero is an error
    // here although the reader accepts 00 80. The issuer must be exactly one SEQUENCE element. The
    // row with custom limits raises the element cap, so its 2000-byte issuer can exceed only the
    // encoded cap of 1000.
    const struct {
        const char* name;
        Bytes issuer;
        Bytes magnitude;
        CmsLimits limits;
        std::optional<std::string> expected;
    } cases[] = {
        {"valid", issuer, hex("01 02"), {}, std::nullopt},
        {"empty magnitude", issuer, {}, {}, code(P::nonPositiveSerialNumber)},
        {"leading zero byte", issuer, hex("00 80"), {}, code(P::nonPositiveSerialNumber)},
        {"extra byte after the Name", concat({issuer, hex("00")}), hex("01"), {}, code(R::malformedValue)},
        {"issuer over the element cap", nameOfSize(16385), hex("01"), {}, code(P::elementTooLarge)},
        {"issuer over the encoded cap", nameOfSize(2000), hex("01"),
         CmsLimits{.maximumEncodedBytes = 1000, .maximumElementBytes = 100000}, code(R::inputTooLarge)},
        {"issuer an INTEGER", hex("02 01 01"), hex("01"), {}, code(R::unexpectedTag)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { CmsIssuerAndSerialNumber(c.issuer, c.magnitude, c.limits); }), c.expected);
    }
}

TEST(CmsIssuerAndSerialNumber, EqualityIsOverTheEncodedName) {
    // Same text under two string tags. The names are compared as bytes, without the string
    // matching that could treat them as one name, so they count as different issuers.
    const CmsIssuerAndSerialNumber printable(name(0x13, "Tesk CA"), hex("01"), CmsLimits::standard);
    const CmsIssuerAndSerialNumber utf8(name(0x0C, "Tesk CA"), hex("01"), CmsLimits::standard);
    EXPECT_NE(printable, utf8);
    EXPECT_EQ(printable, CmsIssuerAndSerialNumber(name(0x13, "Tesk CA"), hex("01"), CmsLimits::standard));
    EXPECT_EQ(std::hash<CmsIssuerAndSerialNumber>{}(printable),
              std::hash<CmsIssuerAndSerialNumber>{}(CmsIssuerAndSerialNumber(name(0x13, "Tesk CA"), hex("01"), CmsLimits::standard)));
    std::ostringstream text;
    text << printable << " " << CmsSignerIdentifier(printable);
    EXPECT_EQ(text.str(), "CmsIssuerAndSerialNumber(redacted) CmsSignerIdentifier(redacted)");
}

TEST(CmsSignerIdentifier, ReadingRule) {
    const CmsLimits limits;
    // An empty key identifier is accepted: the reader sets an upper bound of 64 bytes and no lower
    // one. The accessor returns a pointer, so the ASSERT guards the dereference after it.
    const auto keyIdentifier = CmsSignerIdentifier::decode(derParseRoot(hex("80 00")), limits);
    ASSERT_NE(keyIdentifier.subjectKeyIdentifier(), nullptr);
    EXPECT_TRUE(keyIdentifier.subjectKeyIdentifier()->bytes.empty());
    EXPECT_EQ(keyIdentifier.signerInfoVersion(), 3);
    EXPECT_EQ(CmsSignerIdentifier::decode(derParseRoot(tlv(0x80, Bytes(64, 1))), limits).subjectKeyIdentifier()->bytes.size(), 64u);
    EXPECT_EQ(outcome([&] { CmsSignerIdentifier::decode(derParseRoot(tlv(0x80, Bytes(65, 1))), limits); }),
              code(P::keyIdentifierTooLarge));
    // The tag picks the form, and the [0] form must be primitive, so A0 is malformed and not an
    // unexpected tag. The SEQUENCE in the next check holds one element where issuer and serial
    // number need two.
    EXPECT_EQ(outcome([&] { CmsSignerIdentifier::decode(derParseRoot(hex("A0 00")), limits); }), code(R::malformedValue));
    EXPECT_EQ(outcome([&] { CmsSignerIdentifier::decode(derParseRoot(tlv(0x30, name(0x13, "x"))), limits); }),
              code(R::malformedValue));

    const Bytes issuerAndSerial = tlv(0x30, concat({name(0x13, "Tesk CA"), hex("02 01 05")}));
    const auto byIssuer = CmsSignerIdentifier::decode(derParseRoot(issuerAndSerial), limits);
    ASSERT_NE(byIssuer.issuerAndSerialNumber(), nullptr);
    EXPECT_EQ(byIssuer.signerInfoVersion(), 1);
    for (const auto& identifier : {byIssuer, CmsSignerIdentifier(CmsSubjectKeyIdentifier{hex("01 02")})}) {
        DerWriter writer;
        identifier.serialize(writer);
        EXPECT_EQ(CmsSignerIdentifier::decode(derParseRoot(writer.bytes()), limits), identifier);
    }
}

TEST(CmsEncapsulatedContentInfo, ReadWriteAndDetachedData) {
    const auto& detached = CmsEncapsulatedContentInfo::detachedData();
    DerWriter writer;
    detached.serialize(writer);
    // Absent content writes nothing after the OID, so the SEQUENCE holds only the OID's 11 bytes
    // (0B).
    EXPECT_EQ(writer.bytes(), hex("30 0B 06 09 2A 86 48 86 F7 0D 01 07 01"));
    EXPECT_EQ(CmsEncapsulatedContentInfo::decode(derParseRoot(writer.bytes()), 16384), detached);
    EXPECT_TRUE(detached.isDetachedData());
    // Content that is present but empty is still attached, and another content type is not
    // detached data even with no content. The extra parentheses keep the commas within the braces
    // from splitting the macro argument.
    EXPECT_FALSE((CmsEncapsulatedContentInfo{DerObjectIdentifier::ContentType::data(), Bytes{}}.isDetachedData()));
    EXPECT_FALSE((CmsEncapsulatedContentInfo{DerObjectIdentifier::ContentType::tstInfo(), std::nullopt}.isDetachedData()));
    std::ostringstream text;
    text << detached << " " << CmsEncapsulatedContentInfo{DerObjectIdentifier::ContentType::data(), Bytes{1}};
    EXPECT_EQ(text.str(), "CmsEncapsulatedContentInfo(contentType: 1.2.840.113549.1.7.1, content: absent) "
                          "CmsEncapsulatedContentInfo(contentType: 1.2.840.113549.1.7.1, content: redacted)");

    const auto withContent = [](std::size_t n) {
        return tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 07 01"), tlv(0xA0, tlv(0x04, Bytes(n, 7)))}));
    };
    // The cap counts the content octets alone: 100 of them pass a cap of 100 although their OCTET
    // STRING takes 102 bytes.
    EXPECT_EQ(CmsEncapsulatedContentInfo::decode(derParseRoot(withContent(100)), 100).content, Bytes(100, 7));
    EXPECT_EQ(outcome([&] { CmsEncapsulatedContentInfo::decode(derParseRoot(withContent(101)), 100); }), code(P::elementTooLarge));
    // The explicit [0] must be constructed and hold exactly one primitive OCTET STRING, with
    // nothing after it. Each row breaks one of these rules.
    const struct {
        const char* name;
        Bytes input;
    } malformed[] = {
        {"primitive [0]", hex("30 0E 06 09 2A 86 48 86 F7 0D 01 07 01 80 01 00")},
        {"empty [0]", hex("30 0D 06 09 2A 86 48 86 F7 0D 01 07 01 A0 00")},
        {"[0] with two", hex("30 13 06 09 2A 86 48 86 F7 0D 01 07 01 A0 06 04 01 00 04 01 00")},
        {"constructed OCTET STRING", hex("30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A0 04 24 02 04 00")},
        {"element after [0]", hex("30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 04 00 05 00")},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { CmsEncapsulatedContentInfo::decode(derParseRoot(c.input), 16384); }), code(R::malformedValue));
    }
}

// The summary's matching fields: summaries differ with the fingerprint and with the issuer and
// serial number.
TEST(X509CertificateSummary, MatchesByFingerprintAndIssuerAndSerial) {
    using namespace tesk::test;
    const auto read = [](const CertificateParts& parts) { return X509CertificateSummary(parts.build(), CmsLimits::standard); };
    const CertificateParts base;
    CertificateParts otherSerial;
    otherSerial.serialNumber = hex("02 01 02");
    CertificateParts otherIssuer;
    otherIssuer.issuer = nameElement("Tesk Other CA");
    CertificateParts otherSignature; // the same TBSCertificate, so only the fingerprint differs
    otherSignature.signatureValue = tlv(0x03, concat({hex("00"), Bytes(64, 0x44)}));
    EXPECT_EQ(read(base), read(base));
    EXPECT_EQ(read(base).issuerAndSerialNumber(), CmsIssuerAndSerialNumber(base.issuer, hex("01 01"), CmsLimits::standard));
    EXPECT_NE(read(base), read(otherSerial));
    EXPECT_NE(read(base), read(otherIssuer));
    // Issuer and serial number do not tell these two certificates apart. The fingerprint does,
    // since it covers the signature as well, and summary equality includes it.
    EXPECT_EQ(read(base).issuerAndSerialNumber(), read(otherSignature).issuerAndSerialNumber());
    EXPECT_NE(read(base).fingerprint(), read(otherSignature).fingerprint());
    EXPECT_NE(read(base), read(otherSignature));
}

} // namespace
} // namespace tesk
