/*
 * Tests how a reference to the signing certificate is written as DER, read back and compared with
 * a certificate. The helpers put elements together by hand, so expected bytes and malformed inputs
 * do not depend on the writer under test. The first test writes and reads back, the second
 * compares the decoder's reason for refusing each row of a table, and the last compares a
 * reference with other certificates.
 */
#include "der/pades/EssSigningCertificateV2.hpp"
#include "der/pades/tests/PadesTestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using D = DerCanonicalError::Reason;
using P = PadesAttributeError::Reason;

const Bytes issuer = nameElement("Tesk Test CA");
// Arbitrary bytes will do as the hash: the decoder is given no certificate to compare it with, so
// the row with this value is accepted.
const Bytes hash32 = tlv(0x04, Bytes(32, 0xAB));
// GeneralNames with a single directoryName ([4], tag A4) around the issuer, then the serial
// 0x0101. Both can be replaced, so that a table row spoils one and keeps the other valid.
Bytes issuerSerial(const Bytes& names = sequence({tlv(0xA4, issuer)}), const Bytes& serial = hex("02 02 01 01")) {
    return sequence({names, serial});
}
Bytes signingCertificate(std::initializer_list<Bytes> certId) { return sequence({sequence({sequence(certId)})}); }

// Empty when the value is accepted, otherwise the code of the failure. Parsing runs inside the
// lambda too, so a DER error is reported like a refusal by the decoder.
std::optional<std::string> readValue(const Bytes& value) {
    return outcome([&] { EssSigningCertificateV2::decode(derParseRoot(value), 65536, 16384, 64); });
}

TEST(EssSigningCertificateV2, WrittenBytesAndLongIssuer) {
    // A 150-byte issuer Name: [4] gets the two-byte length 81 96 and every enclosing length grows.
    const Bytes longIssuer = sequence({tlv(0x31, sequence({oidElement("2.5.4.3"), tlv(0x0C, Bytes(133, 'n'))}))});
    // 133 bytes of text become 136 with the header 0C 81 85 and 141 with the OID; the inner
    // SEQUENCE makes 144, the SET 147 and the outer SEQUENCE 150. The hex checks below rest on
    // this size.
    ASSERT_EQ(longIssuer.size(), 150u);
    // The 64-byte serial starts with 7F, so its top bit is clear and the INTEGER needs no 00 byte
    // in front.
    const auto summary = certificateSummary(longIssuer, tlv(0x02, concat({hex("7F"), Bytes(63, 0x22)})));
    const EssSigningCertificateV2 value{EssCertIdV2(summary)};
    DerWriter writer;
    value.serialize(writer);
    // No algorithm is expected in front of the hash: SHA-256 is the DEFAULT, and DER leaves out
    // default values.
    const Bytes expected = signingCertificate(
        {tlv(0x04, Bytes(summary.fingerprint().rawBytes().begin(), summary.fingerprint().rawBytes().end())),
         sequence({sequence({tlv(0xA4, longIssuer)}), tlv(0x02, concat({hex("7F"), Bytes(63, 0x22)}))})});
    EXPECT_EQ(writer.bytes(), expected);
    // The hash takes 34 bytes and the IssuerSerial 225, together 259. The ESSCertIDv2 header makes
    // that 263 (0107) for the list, and the list's own header makes 267 (010b) for the whole
    // value.
    EXPECT_EQ(toHex(writer.bytes()).substr(0, 16), "3082010b30820107");
    EXPECT_NE(toHex(writer.bytes()).find("308199a48196"), std::string::npos);
    const auto read = EssSigningCertificateV2::decode(derParseRoot(writer.bytes()), 65536, 16384, 64);
    EXPECT_EQ(read, value.signingCertificate);
    EXPECT_TRUE(read.matches(summary));
    EXPECT_EQ(read.issuerAndSerialNumber.serialNumberMagnitude().size(), 64u);
}

// Rows with two faults pin the order of the checks: policies are reported before the malformed
// certs, and a bad name before the extra third element. Two equal references still count as two.
TEST(EssSigningCertificateV2, ReadingTable) {
    const Bytes sha256 = hex("30 0B 06 09 60 86 48 01 65 03 04 02 01");
    const Bytes sha256Null = hex("30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00");
    const Bytes sha384 = hex("30 0B 06 09 60 86 48 01 65 03 04 02 02");
    const struct {
        const char* name;
        Bytes value;
        std::optional<std::string> expected;
    } cases[] = {
        {"the written shape", signingCertificate({hash32, issuerSerial()}), std::nullopt},
        {"not a SEQUENCE", tlv(0x31, sequence({})), code(D::unexpectedTag)},
        {"empty", hex("30 00"), code(P::malformedAttributeValue)},
        {"policies beside a malformed certs", sequence({hex("05 00"), sequence({})}), code(P::certificatePoliciesPresent)},
        {"certs not a SEQUENCE", sequence({hex("31 00")}), code(D::unexpectedTag)},
        {"no reference", sequence({hex("30 00")}), code(P::notExactlyOneCertificateReference)},
        {"two equal references",
         sequence({sequence({sequence({hash32, issuerSerial()}), sequence({hash32, issuerSerial()})})}),
         code(P::notExactlyOneCertificateReference)},
        {"empty ESSCertIDv2", signingCertificate({}), code(P::malformedAttributeValue)},
        {"SHA-256 written out", signingCertificate({sha256, hash32, issuerSerial()}), code(P::explicitDefaultHashAlgorithm)},
        {"SHA-256 with NULL written out", signingCertificate({sha256Null, hash32, issuerSerial()}),
         code(P::explicitDefaultHashAlgorithm)},
        {"SHA-384", signingCertificate({sha384, tlv(0x04, Bytes(48, 1)), issuerSerial()}),
         code(P::unsupportedCertificateHashAlgorithm)},
        {"unreadable algorithm", signingCertificate({hex("30 03 02 01 01"), hash32, issuerSerial()}),
         code(P::unsupportedCertificateHashAlgorithm)},
        {"SHA-1 sized hash", signingCertificate({tlv(0x04, Bytes(20, 1)), issuerSerial()}),
         code(P::unsupportedCertificateHashAlgorithm)},
        {"hash as an INTEGER", signingCertificate({hex("02 01 01"), issuerSerial()}), code(D::unexpectedTag)},
        {"only the hash", signingCertificate({hash32}), code(P::missingIssuerSerial)},
        {"third element after a malformed IssuerSerial", signingCertificate({hash32, sequence({}), hex("05 00")}),
         code(P::malformedAttributeValue)},
        {"third element after a bad name",
         signingCertificate({hash32, issuerSerial(sequence({tlv(0x86, text("x"))})), hex("05 00")}),
         code(P::unsupportedGeneralName)},
        {"third element", signingCertificate({hash32, issuerSerial(), hex("05 00")}), code(P::malformedAttributeValue)},
        {"IssuerSerial of one", signingCertificate({hash32, sequence({sequence({tlv(0xA4, issuer)})})}),
         code(P::malformedAttributeValue)},
        {"GeneralNames as a SET", signingCertificate({hash32, issuerSerial(tlv(0x31, tlv(0xA4, issuer)))}),
         code(D::unexpectedTag)},
        {"uniformResourceIdentifier", signingCertificate({hash32, issuerSerial(sequence({tlv(0x86, text("http://ca"))}))}),
         code(P::unsupportedGeneralName)},
        {"two directory names", signingCertificate({hash32, issuerSerial(sequence({tlv(0xA4, issuer), tlv(0xA4, issuer)}))}),
         code(P::unsupportedGeneralName)},
        {"primitive [4]", signingCertificate({hash32, issuerSerial(sequence({tlv(0x84, text("x"))}))}),
         code(D::unexpectedTag)},
        {"[4] holding two names", signingCertificate({hash32, issuerSerial(sequence({tlv(0xA4, concat({issuer, issuer}))}))}),
         code(P::unsupportedGeneralName)},
        {"serial zero", signingCertificate({hash32, issuerSerial(sequence({tlv(0xA4, issuer)}), hex("02 01 00"))}),
         code(CmsProfileError::Reason::nonPositiveSerialNumber)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readValue(c.value), c.expected);
    }
}

TEST(EssSigningCertificateV2, MatchingAndTextForms) {
    const auto summary = certificateSummary();
    const EssCertIdV2 reference(summary);
    EXPECT_TRUE(reference.matches(summary));
    // Another serial also changes the certificate bytes, so the hash and the IssuerSerial both
    // differ here. Where matches answers false, requireMatch throws.
    const auto otherSerial = certificateSummary(nameElement("Tesk Test CA"), hex("02 02 01 02"));
    EXPECT_FALSE(reference.matches(otherSerial));
    EXPECT_EQ(outcome([&] { reference.requireMatch(otherSerial); }), code(P::signingCertificateMismatch));
    // Same issuer and serial, different certificate bytes: the hash decides.
    CertificateParts resigned;
    // A BIT STRING with no unused bits (00) and 64 replaced signature bytes; the signed part of
    // the certificate stays as it was.
    resigned.signatureValue = tlv(0x03, concat({hex("00"), Bytes(64, 0x44)}));
    EXPECT_FALSE(reference.matches(X509CertificateSummary(resigned.build(), CmsLimits::standard)));
    EXPECT_EQ(derHashValue(reference), derHashValue(EssCertIdV2(summary)));
    std::ostringstream text;
    text << reference << " " << EssSigningCertificateV2{reference};
    EXPECT_EQ(text.str(), "EssCertIdV2(redacted) EssSigningCertificateV2(redacted)");
}

} // namespace
} // namespace tesk
