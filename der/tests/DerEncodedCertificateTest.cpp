/*
 * Checks the size limits for CMS input, the texts of the profile errors and the certificate
 * wrapper that uses both. The wrapper's constructor does the checking, so the table just
 * constructs it and compares the resulting error code. certificateOfSize() supplies inputs of an
 * exact length for cases on either side of a limit.
 */
#include "der/x509/CmsLimits.hpp"
#include "der/x509/DerEncodedCertificate.hpp"
#include "der/tests/DerTestSupport.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using P = CmsProfileError::Reason;
using R = DerCanonicalError::Reason;

// A certificate-shaped element of exactly `size` bytes (size >= 300).
Bytes certificateOfSize(std::size_t size) {
    const auto be16 = [](std::size_t n) { return Bytes{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}; };
    // The 17 bytes around the filler are three 4-byte headers (outer, TBS, OCTET STRING) and the
    // 5-byte tail. For size 400 the filler is 383, the TBS part 391 and the outer content 396. The
    // 82 length form is minimal DER from 256 up, which is why small sizes are excluded.
    const std::size_t fill = size - 17;
    const Bytes tbs = concat({hex("30 82"), be16(fill + 4), hex("04 82"), be16(fill), Bytes(fill, 0)});
    const Bytes tail = hex("30 00 03 01 00");
    return concat({hex("30 82"), be16(tbs.size() + tail.size()), tbs, tail});
}

TEST(CmsLimits, StandardValues) {
    const CmsLimits limits;
    // Default construction and the named constant must agree, because tests use either as the
    // standard limits.
    EXPECT_EQ(limits, CmsLimits::standard);
    EXPECT_EQ(limits.maximumEncodedBytes, 65536);
    EXPECT_EQ(limits.maximumSetMemberCount, 32);
    EXPECT_EQ(limits.maximumElementBytes, 16384);
    EXPECT_EQ(limits.maximumSerialNumberBytes, 64);
    EXPECT_EQ(limits.maximumKeyIdentifierBytes, 64);
    EXPECT_EQ(limits.maximumSignatureBytes, 1024);
}

TEST(CmsProfileError, ReasonsAndCodes) {
    const char* expected[] = {
        "unsupported-cms-content-type", "unexpected-cms-version", "cms-content-not-detached",
        "unexpected-encapsulated-content-type", "revocation-material-present", "not-exactly-one-signer-info",
        "missing-signed-attributes", "digest-algorithm-mismatch", "unsupported-signer-identifier",
        "non-positive-serial-number", "missing-signing-certificates", "not-a-certificate", "empty-attribute-set",
        "duplicate-attribute-type", "attribute-without-value", "duplicate-attribute-value", "unsupported-algorithm",
        "algorithm-parameters-mismatch", "inconsistent-pss-parameters", "too-many-set-members",
        "der-element-too-large", "serial-number-too-large", "key-identifier-too-large", "signature-too-large",
        "empty-signature-value"};
    const auto cases = allCases<P>();
    // The strings are matched by position, so they must follow the enumerators' order. Checking
    // the count first keeps the loop inside both lists.
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), expected[i]);
    }
    const CmsProfileError error(P::elementTooLarge);
    EXPECT_EQ(error.diagnosticCode().description(), "asn1.der-element-too-large");
    EXPECT_EQ(error.userMessage(), "This signature's CMS structure is not one Tesk accepts.");
    EXPECT_TRUE(error.diagnosticFields().empty());
}

TEST(DerEncodedCertificate, SizeAndShapeTable) {
    const CmsLimits standard;
    const struct {
        const char* name;
        Bytes input;
        // Two rows fix which cap is reported. 16385 bytes exceed both the element cap of 16384 and
        // an encoded cap of 1000, and the element error wins. 2000 bytes with the element cap
        // raised to 100000 get past it and hit the encoded cap.
        CmsLimits limits;
        // Encoding faults come before shape: an octet after the minimal shape is reported as
        // malformed, not as a wrong certificate.
        std::optional<std::string> expected;
    } cases[] = {
        {"16384 bytes", certificateOfSize(16384), standard, std::nullopt},
        {"16385 bytes", certificateOfSize(16385), standard, code(P::elementTooLarge)},
        {"16385 bytes under a smaller encoded cap", certificateOfSize(16385), CmsLimits{.maximumEncodedBytes = 1000},
         code(P::elementTooLarge)},
        {"2000 bytes over the encoded cap", certificateOfSize(2000),
         CmsLimits{.maximumEncodedBytes = 1000, .maximumElementBytes = 100000}, code(R::inputTooLarge)},
        {"two sequences", hex("30 04 30 00 30 00"), standard, code(P::notACertificate)},
        {"three sequences", hex("30 06 30 00 30 00 30 00"), standard, code(P::notACertificate)},
        {"a fourth element", hex("30 09 30 00 30 00 03 01 00 05 00"), standard, code(P::notACertificate)},
        {"constructed bit string", hex("30 06 30 00 30 00 23 00"), standard, code(P::notACertificate)},
        {"a SET outside", hex("31 07 30 00 30 00 03 01 00"), standard, code(P::notACertificate)},
        {"the minimal shape", hex("30 07 30 00 30 00 03 01 00"), standard, std::nullopt},
        {"one extra byte", hex("30 07 30 00 30 00 03 01 00 00"), standard, code(R::malformedValue)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { DerEncodedCertificate(c.input, c.limits); }), c.expected);
    }
    const Bytes bytes = certificateOfSize(400);
    const DerEncodedCertificate certificate(bytes, standard);
    EXPECT_EQ(certificate.derBytes(), bytes);
    std::ostringstream text;
    text << certificate;
    // Printing gives a fixed text, so certificate bytes do not reach logs through the stream
    // operator.
    EXPECT_EQ(text.str(), "DerEncodedCertificate(redacted)");
    EXPECT_EQ(std::hash<DerEncodedCertificate>{}(certificate), std::hash<DerEncodedCertificate>{}(DerEncodedCertificate(bytes, standard)));
}

} // namespace
} // namespace tesk
