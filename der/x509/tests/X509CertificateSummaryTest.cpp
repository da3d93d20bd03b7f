/*
 * Checks which certificate encodings X509CertificateSummary accepts, which support code a refusal
 * carries, and which values an accepted certificate yields. The tests start from CertificateParts,
 * whose default fields build a valid version 3 certificate, replace some fields and hand the built
 * bytes to the constructor. Where only acceptance matters, readCertificate turns the attempt into
 * an optional text: nullopt for success, otherwise the code, which is compared with code(reason).
 * The aliases D, P and X name three separate reason types, so an expectation also fixes which kind
 * of rule must object. The tests share no mutable state and can run in any order.
 */
#include "der/x509/X509CertificateSummary.hpp"
#include "der/x509/tests/X509TestParts.hpp"

#include <functional>
#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using namespace std::chrono;
using D = DerCanonicalError::Reason;
using P = CmsProfileError::Reason;
using X = X509CertificateError::Reason;

// The summary is built only to see whether its constructor throws; the object is dropped at once,
// and nullopt means the bytes were accepted.
std::optional<std::string> readCertificate(const Bytes& der, const CmsLimits& limits = CmsLimits::standard) {
    return outcome([&] { X509CertificateSummary(der, limits); });
}

// Goes through sys_days, which counts UTC days, so the machine's time zone has no part in the
// expected value. Dates before 1970, such as at(1950, 1, 1), are negative counts.
X509Instant at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days(year(y) / m / d) + hours(hh) + minutes(mm) + seconds(ss);
}

// Every case changes one part of a valid certificate.
TEST(X509CertificateSummary, MutationTable) {
    using Change = std::function<void(CertificateParts&)>;
    // The rows sit on both sides of a rule where they can. In the version field A0 03 02 01 02 the
    // last octet is the value, and 2 means version 3; 3 and FF (-1) are unsupported, while an
    // explicit 0 is malformed because DER leaves a default out. The nine-octet version is 2^64,
    // too wide for 64 bits. A fraction of .50 breaks DER by its trailing zero, but .5 is valid DER
    // and is refused by the certificate's time rule. A serial may have 64 octets, not 65.
    const struct {
        const char* name;
        Change change;
        std::optional<std::string> expected;
    } cases[] = {
        {"version 3", [](CertificateParts&) {}, std::nullopt},
        {"version 1 without [0]", [](CertificateParts& c) { c.version = {}; }, std::nullopt},
        {"version 2 with both unique identifiers",
         [](CertificateParts& c) { c.version = hex("A0 03 02 01 01"), c.trailing = hex("81 02 00 FF A2 00"); }, std::nullopt},
        {"unique identifiers and extensions with version 1",
         [](CertificateParts& c) { c.version = {}, c.trailing = concat({hex("82 01 00"), extensionsField({})}); }, std::nullopt},
        {"[0] encoding the default 0", [](CertificateParts& c) { c.version = hex("A0 03 02 01 00"); }, code(D::malformedValue)},
        {"version 3 (value 3)", [](CertificateParts& c) { c.version = hex("A0 03 02 01 03"); }, code(X::unsupportedCertificateVersion)},
        {"version -1", [](CertificateParts& c) { c.version = hex("A0 03 02 01 FF"); }, code(X::unsupportedCertificateVersion)},
        {"primitive [0]", [](CertificateParts& c) { c.version = hex("80 01 02"); }, code(D::malformedValue)},
        {"[0] holding two integers", [](CertificateParts& c) { c.version = hex("A0 06 02 01 02 02 01 02"); }, code(D::malformedValue)},
        {"version of nine octets", [](CertificateParts& c) { c.version = hex("A0 0B 02 09 01 00 00 00 00 00 00 00 00"); }, code(D::malformedValue)},
        {"no subjectPublicKeyInfo", [](CertificateParts& c) { c.publicKey = {}; }, code(X::malformedTbsCertificate)},
        {"primitive signature algorithm", [](CertificateParts& c) { c.signature = hex("04 00"); }, code(X::malformedTbsCertificate)},
        {"subjectPublicKeyInfo as a SET", [](CertificateParts& c) { c.publicKey = hex("31 00"); }, code(X::malformedTbsCertificate)},
        {"primitive subject", [](CertificateParts& c) { c.subject = hex("04 00"); }, code(D::unexpectedTag)},
        {"validity as a SET", [](CertificateParts& c) { c.validity = tlv(0x31, concat({c.notBefore, c.notAfter})); }, code(D::unexpectedTag)},
        {"validity of one time", [](CertificateParts& c) { c.validity = sequence({c.notBefore}); }, code(X::malformedTbsCertificate)},
        {"validity of three times", [](CertificateParts& c) { c.validity = sequence({c.notBefore, c.notAfter, c.notAfter}); }, code(X::malformedTbsCertificate)},
        {"primitive issuer", [](CertificateParts& c) { c.issuer = hex("04 00"); }, code(D::unexpectedTag)},
        {"element after the extensions", [](CertificateParts& c) { c.trailing = concat({extensionsField({}), hex("05 00")}); }, code(D::malformedValue)},
        {"[2] before [1]", [](CertificateParts& c) { c.trailing = hex("82 01 00 81 01 00"); }, code(D::malformedValue)},
        {"[3] twice", [](CertificateParts& c) { c.trailing = concat({extensionsField({}), extensionsField({})}); }, code(D::malformedValue)},
        {"primitive [3]", [](CertificateParts& c) { c.trailing = hex("83 00"); }, code(D::malformedValue)},
        {"empty [3]", [](CertificateParts& c) { c.trailing = hex("A3 00"); }, code(D::malformedValue)},
        {"[3] of any inner type", [](CertificateParts& c) { c.trailing = hex("A3 02 05 00"); }, std::nullopt},
        {"UTCTime with an offset", [](CertificateParts& c) { c.notBefore = utcTime("2601010000+0100"); }, code(D::malformedValue)},
        {"GeneralizedTime 2050", [](CertificateParts& c) { c.notAfter = generalizedTime("20500101000000Z"); }, std::nullopt},
        {"GeneralizedTime before 2050", [](CertificateParts& c) { c.notAfter = generalizedTime("20300101000000Z"); }, std::nullopt},
        {"GeneralizedTime with .5", [](CertificateParts& c) { c.notAfter = generalizedTime("20500101000000.5Z"); }, code(X::malformedCertificateTime)},
        {"GeneralizedTime with .50", [](CertificateParts& c) { c.notAfter = generalizedTime("20500101000000.50Z"); }, code(D::malformedValue)},
        {"time as an OCTET STRING", [](CertificateParts& c) { c.notBefore = tlv(0x04, text("260101000000Z")); }, code(X::malformedCertificateTime)},
        {"UTCTime leap second", [](CertificateParts& c) { c.notAfter = utcTime("261231235960Z"); }, code(X::malformedCertificateTime)},
        {"GeneralizedTime second 61", [](CertificateParts& c) { c.notAfter = generalizedTime("20261231235961Z"); }, code(X::malformedCertificateTime)},
        {"UTCTime 30 February", [](CertificateParts& c) { c.notAfter = utcTime("270230000000Z"); }, code(D::malformedValue)},
        {"year 0", [](CertificateParts& c) { c.notBefore = generalizedTime("00000101000000Z"); }, std::nullopt},
        {"year 9999", [](CertificateParts& c) { c.notAfter = generalizedTime("99991231235959Z"); }, std::nullopt},
        {"equal instants", [](CertificateParts& c) { c.notAfter = c.notBefore; }, std::nullopt},
        {"notAfter one second early", [](CertificateParts& c) { c.notAfter = utcTime("251231235959Z"); }, code(X::invalidValidityPeriod)},
        {"serial zero", [](CertificateParts& c) { c.serialNumber = hex("02 01 00"); }, code(P::nonPositiveSerialNumber)},
        {"negative serial", [](CertificateParts& c) { c.serialNumber = hex("02 01 FF"); }, code(P::nonPositiveSerialNumber)},
        {"non-minimal serial", [](CertificateParts& c) { c.serialNumber = hex("02 02 00 05"); }, code(D::nonMinimalInteger)},
        {"serial as an OCTET STRING", [](CertificateParts& c) { c.serialNumber = hex("04 01 05"); }, code(D::unexpectedTag)},
        {"serial of 64 octets", [](CertificateParts& c) { c.serialNumber = tlv(0x02, Bytes(64, 0x11)); }, std::nullopt},
        {"serial of 65 octets", [](CertificateParts& c) { c.serialNumber = tlv(0x02, Bytes(65, 0x11)); }, code(P::serialNumberTooLarge)},
        {"signature value as an OCTET STRING", [](CertificateParts& c) { c.signatureValue = hex("04 01 00"); }, code(P::notACertificate)},
    };
    // The parts are created anew for each row, so a change cannot leak into the next one.
    // EXPECT_EQ lets the remaining rows run after a failure, and the trace names the row that
    // failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateParts parts;
        // The change must come before build(), which encodes the fields as they are at that
        // moment. A change may also read the defaults: "equal instants" copies notBefore, and
        // 251231235959Z is one second before the default notBefore of 260101000000Z.
        c.change(parts);
        EXPECT_EQ(readCertificate(parts.build()), c.expected);
    }
}

TEST(X509CertificateSummary, FramingAndLimits) {
    const Bytes valid = CertificateParts{}.build();
    // One extra octet after the outer SEQUENCE must be refused, not ignored; otherwise two
    // different inputs could stand for one certificate.
    Bytes trailing = valid;
    trailing.push_back(0x00);
    EXPECT_EQ(readCertificate(trailing), code(D::malformedValue));
    Bytes indefinite = valid;
    // Byte 1 is the first length octet of the outer SEQUENCE. The certificate is longer than 127
    // bytes, so it held a long-form length; 0x80 turns it into the indefinite form, which BER
    // allows and DER does not.
    indefinite[1] = 0x80;
    EXPECT_EQ(readCertificate(indefinite), code(D::unsupportedLengthForm));
    // An empty SEQUENCE is correct DER, so the refusal has to come from the certificate's
    // structure and not from the encoding.
    EXPECT_EQ(readCertificate(hex("30 00")), code(P::notACertificate));

    // The encoded-bytes cap applies first, exactly at the cap is accepted.
    CmsLimits exact;
    exact.maximumEncodedBytes = static_cast<std::int64_t>(valid.size());
    EXPECT_EQ(readCertificate(valid, exact), std::nullopt);
    // One byte under the size must already fail. Together with the case above, this fixes the
    // comparison: size equal to the cap passes, size greater than the cap does not.
    exact.maximumEncodedBytes -= 1;
    EXPECT_EQ(readCertificate(valid, exact), code(D::inputTooLarge));

    // A 20,000-byte certificate is too large an element by default, and reads with a larger cap.
    CertificateParts big;
    // The size comes from a single 19,700-octet common name. With the headers around it the
    // subject is 19,721 bytes and the whole certificate 19,977, so the outer SEQUENCE, the signed
    // part and the subject are all large.
    big.subject = sequence({tlv(0x31, sequence({oidElement("2.5.4.3"), tlv(0x0C, Bytes(19700, 'a'))}))});
    const Bytes large = big.build();
    // These guards stop the test if the parts change so much that the size no longer lies near
    // 20,000, since the expectations on the element cap would then prove little.
    ASSERT_GT(large.size(), 19900u);
    ASSERT_LT(large.size(), 20100u);
    EXPECT_EQ(readCertificate(large), code(P::elementTooLarge));
    CmsLimits wide;
    // Only the element cap is raised. The encoded-bytes cap keeps its default, so the acceptance
    // below also shows that this default admits the certificate.
    wide.maximumElementBytes = 65536;
    EXPECT_EQ(readCertificate(large, wide), std::nullopt);
}

TEST(X509CertificateSummary, Fields) {
    CertificateParts parts;
    // A 20-byte serial with its top bit set, encoded with its sign octet.
    parts.serialNumber = tlv(0x02, concat({hex("00 80"), Bytes(19, 0x01)}));
    // UTCTime has a two-digit year: 50 to 99 mean 19xx and 00 to 49 mean 20xx. This is the last
    // second that reads as 20xx; the 1950 case further down is the first on the other side.
    parts.notBefore = utcTime("491231235959Z");
    parts.notAfter = generalizedTime("99991231235959Z");
    const Bytes der = parts.build();
    const X509CertificateSummary summary(der, CmsLimits::standard);

    // The input has to come back octet for octet, because the fingerprint is a digest of exactly
    // these bytes.
    EXPECT_EQ(summary.certificate().derBytes(), der);
    EXPECT_EQ(summary.fingerprint(), Sha256Fingerprint::digest(der));
    EXPECT_EQ(summary.issuerAndSerialNumber().issuerDerBytes(), parts.issuer);
    // The INTEGER holds 21 octets, 00 80 01 and so on. The leading 00 only keeps the number
    // positive, so the magnitude drops it and has 20 octets.
    EXPECT_EQ(summary.issuerAndSerialNumber().serialNumberMagnitude(), concat({hex("80"), Bytes(19, 0x01)}));
    // The comparison is with the whole element, tag and length included, not just its content.
    EXPECT_EQ(summary.subjectDerBytes(), parts.subject);
    EXPECT_EQ(summary.subjectPublicKeyInfoDerBytes(), parts.publicKey);
    EXPECT_EQ(summary.notValidBefore(), at(2049, 12, 31, 23, 59, 59));
    EXPECT_EQ(summary.notValidAfter(), at(9999, 12, 31, 23, 59, 59));

    // From here on parts no longer matches summary, which the inequality check below relies on.
    parts.notBefore = utcTime("500101000000Z");
    EXPECT_EQ(X509CertificateSummary(parts.build(), CmsLimits::standard).notValidBefore(), at(1950, 1, 1));

    // The same bytes read twice, and through DerEncodedCertificate, give equal values and hashes.
    const auto again = X509CertificateSummary::fromCertificate(summary.certificate(), CmsLimits::standard);
    EXPECT_EQ(again, summary);
    // Equal values must hash alike for hashed containers to work. Unequal values may share a hash,
    // so the next check compares only the values.
    EXPECT_EQ(derHashValue(again), derHashValue(summary));
    EXPECT_NE(X509CertificateSummary(parts.build(), CmsLimits::standard), summary);

    std::ostringstream textForm;
    // The stream form must not reveal names, serial or key, so that a summary written to a log
    // gives nothing away.
    textForm << summary;
    EXPECT_EQ(textForm.str(), "X509CertificateSummary(redacted)");
}

TEST(X509CertificateSummary, IssuerRelations) {
    CertificateParts ca;
    // Giving the subject the issuer's bytes is all that makes this certificate self-issued. The
    // signature value is filler in both certificates, so these relations rest on names and prove
    // nothing about who signed.
    ca.subject = ca.issuer;
    CertificateParts signer; // issued by "Tesk Test CA"
    const X509CertificateSummary root(ca.build(), CmsLimits::standard);
    const X509CertificateSummary leaf(signer.build(), CmsLimits::standard);
    EXPECT_TRUE(root.isSelfIssued());
    EXPECT_FALSE(leaf.isSelfIssued());
    // The direction matters: the receiver's subject is compared with the argument's issuer. The
    // root's subject is the leaf's issuer, but the leaf's subject is not the root's issuer.
    EXPECT_TRUE(root.subjectMatchesIssuer(leaf));
    EXPECT_FALSE(leaf.subjectMatchesIssuer(root));

    // Names are compared as encoded: the same name as a PrintableString does not match.
    CertificateParts printable;
    // Only the string tag differs from the default issuer name, 0x13 in place of 0x0C; the
    // characters are the same.
    printable.subject = sequence({tlv(0x31, sequence({oidElement("2.5.4.3"), tlv(0x13, text("Tesk Test CA"))}))});
    EXPECT_FALSE(X509CertificateSummary(printable.build(), CmsLimits::standard).subjectMatchesIssuer(leaf));
}

TEST(X509CertificateError, ReasonsAndMessage) {
    // The texts must stand in the order in which allCases lists the reasons, as the loop pairs
    // them by index. A new reason needs an entry here. The texts are not always derived from the
    // enumerator, as with invalidValidityPeriod.
    const char* expected[] = {"malformed-tbs-certificate",      "unsupported-certificate-version",
                              "malformed-certificate-time",     "invalid-certificate-validity-period",
                              "unsupported-public-key-algorithm", "malformed-public-key",
                              "malformed-certificate-extension", "duplicate-certificate-extension",
                              "too-many-certificate-extensions"};
    const auto reasons = allCases<X509CertificateError::Reason>();
    // Must be an ASSERT: with more reasons than texts, the loop would read past the end of the
    // array.
    ASSERT_EQ(reasons.size(), std::size(expected));
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(rawValue(reasons[i]), expected[i]);
        // The reverse lookup shows that the texts are distinct as well as correctly spelled, since
        // two reasons with one text could not both come back.
        EXPECT_EQ(fromRawValue<X509CertificateError::Reason>(expected[i]), reasons[i]);
    }
    EXPECT_EQ(X509CertificateError(X::malformedCertificateTime).diagnosticCode().description(),
              "asn1.malformed-certificate-time");
    EXPECT_EQ(X509CertificateError(X::malformedPublicKey).userMessage(), "This certificate is not one Tesk can read.");
}

} // namespace
} // namespace tesk
