/*
 * Exercises the readers that turn parsed DER nodes into typed values. The large table names one
 * reader per row and checks acceptance or the exact reason for refusal, with readRoot() parsing
 * the input and passing its root on. The later tests check the values returned: integers, bit
 * strings, times, object identifiers, encapsulated content and PSS parameters. The closing test
 * builds object identifiers from their arcs.
 */
#include "der/DerAlgorithmIdentifier.hpp"
#include "der/DerFieldReaders.hpp"
#include "der/cms/CmsAttribute.hpp"
#include "der/cms/CmsSignerIdentifier.hpp"
#include "der/tests/DerTestSupport.hpp"

#include <functional>

namespace tesk {
namespace {

using namespace tesk::test;
using R = DerCanonicalError::Reason;

// Runs a typed reader on the root of `input`.
template <typename Reader>
std::optional<std::string> readRoot(const Bytes& input, Reader reader) {
    // Parsing happens inside outcome(), so a parser error would be reported just like a reader
    // error. A row meant to test a reader therefore needs valid tags, lengths and nesting.
    return outcome([&] {
        const DerNode root = derParseRoot(input);
        reader(root);
    });
}

TEST(DerFieldReaders, TypeRulesTable) {
    using Reader = std::function<void(const DerNode&)>;
    // Readers ending in AtIndex take a list, so the single root is presented as a span of one,
    // without a copy.
    const Reader integer = [](const DerNode& n) { derDecodeIntAtIndex(std::span(&n, 1), 0); };
    // Unlike the integer reader, this one refuses negative values but has no 64-bit limit: nine
    // octets starting 00 FF pass here, while nine octets starting 01 are refused as an int64.
    const Reader magnitude = [](const DerNode& n) { derDecodeIntegerBytes(n); };
    const Reader boolean = [](const DerNode& n) { derDecodeBooleanAtIndex(std::span(&n, 1), 0); };
    const Reader null = [](const DerNode& n) { derDecodeNull(n); };
    const Reader octets = [](const DerNode& n) { derDecodeOctetString(n); };
    // An implicit tag replaces the universal one, so the tag number is not held to OCTET STRING.
    // The element must still be primitive: 80 00 passes and A0 00 does not.
    const Reader implicitOctets = [](const DerNode& n) { derDecodeImplicitOctetString(n); };
    // The first content octet counts the unused low bits, 0 to 7, and those bits must be zero.
    // With a count of 7, octet 80 passes and 81 fails; with no data octets the count has to be 0.
    const Reader bits = [](const DerNode& n) { derDecodeBitStringAtIndex(std::span(&n, 1), 0); };
    // Arcs are base-128 groups whose high bit means that more follow. A leading 80 is padding, and
    // a final 86 leaves the arc unfinished; both are refused, as is an arc of ten octets.
    const Reader oid = [](const DerNode& n) { derDecodeObjectIdentifier(n); };
    // Seconds and the final Z are mandatory. Second 61 is still accepted and 62 is not, while hour
    // 24 and month 13 are refused.
    const Reader utc = [](const DerNode& n) { derDecodeUtcTime(n); };
    // Dates follow the Gregorian leap rule: February 29 exists in 2000 and 2024 but not in 1900 or
    // 2023. A fraction needs digits and may not end in 0, which leaves one spelling per value.
    const Reader generalized = [](const DerNode& n) { derDecodeGeneralizedTime(n); };
    // The callback consumes nothing, so a child such as 05 00 is left over and must make the
    // sequence fail.
    const Reader sequenceOfNothing = [](const DerNode& n) { derDecodeSequence(n, [](DerElementCursor&) { return 0; }); };
    const Reader pair = [](const DerNode& n) { derDecodePairSequence(n); };
    const Reader attribute = [](const DerNode& n) { derDecodeAttributeSequence(n); };
    // Members must be in ascending order, but equal neighbours pass, so refusing duplicates is up
    // to whoever uses the result.
    const Reader setOf = [](const DerNode& n) { derDecodeSetOf(DerTags::set, n); };
    // The context-tagged parts must be constructed, come in ascending tag order and hold exactly
    // one element: A2 00 and an A2 around two INTEGERs are both malformed.
    const Reader pss = [](const DerNode& n) { derDecodeRsaSsaPssSequence(n); };

    const struct {
        const char* name;
        // Rows refer to the named readers above instead of copying them, so those must stay alive
        // as long as the table.
        const Reader& reader;
        Bytes input;
        std::optional<R> reason;
    } cases[] = {
        {"int -128", integer, hex("02 01 80"), std::nullopt},
        {"magnitude of a negative", magnitude, hex("02 01 80"), R::nonMinimalInteger},
        {"leading 00", integer, hex("02 02 00 7F"), R::nonMinimalInteger},
        {"leading FF", integer, hex("02 02 FF 80"), R::nonMinimalInteger},
        {"empty integer", integer, hex("02 00"), R::nonMinimalInteger},
        {"empty magnitude", magnitude, hex("02 00"), R::nonMinimalInteger},
        {"nine octets as int64", integer, hex("02 09 01 00 00 00 00 00 00 00 00"), R::malformedValue},
        {"nine octets as magnitude", magnitude, hex("02 09 00 FF 00 00 00 00 00 00 00"), std::nullopt},
        {"constructed integer", integer, hex("22 03 02 01 01"), R::malformedValue},
        {"integer with an octet tag", integer, hex("04 01 01"), R::unexpectedTag},
        {"boolean 01", boolean, hex("01 01 01"), R::malformedValue},
        {"boolean FF", boolean, hex("01 01 FF"), std::nullopt},
        {"boolean 00", boolean, hex("01 01 00"), std::nullopt},
        {"boolean of two octets", boolean, hex("01 02 FF FF"), R::malformedValue},
        {"null with content", null, hex("05 01 00"), R::malformedValue},
        {"constructed null", null, hex("25 00"), R::unexpectedTag},
        {"null as integer", null, hex("02 01 00"), R::unexpectedTag},
        {"constructed octet string", octets, hex("24 03 04 01 00"), R::malformedValue},
        {"implicit [0] octets", implicitOctets, hex("80 00"), std::nullopt},
        {"implicit [0] constructed", implicitOctets, hex("A0 00"), R::malformedValue},
        {"empty bit string", bits, hex("03 01 00"), std::nullopt},
        {"empty bit string with unused bits", bits, hex("03 01 01"), R::malformedValue},
        {"unused bit set", bits, hex("03 02 07 81"), R::malformedValue},
        {"seven unused bits", bits, hex("03 02 07 80"), std::nullopt},
        {"eight unused bits", bits, hex("03 02 08 00"), R::malformedValue},
        {"no bit string octets", bits, hex("03 00"), R::malformedValue},
        {"empty oid", oid, hex("06 00"), R::malformedValue},
        {"oid with 80 group", oid, hex("06 02 80 01"), R::malformedValue},
        {"oid unterminated", oid, hex("06 02 2A 86"), R::malformedValue},
        {"oid ten-octet arc", oid, hex("06 0B 2A 81 81 81 81 81 81 81 81 81 01"), R::malformedValue},
        {"utc without seconds", utc, tlv(0x17, Bytes{'2', '4', '0', '1', '0', '1', '1', '2', '0', '0', 'Z'}), R::malformedValue},
        {"utc with offset", utc, tlv(0x17, Bytes{'2', '4', '0', '1', '0', '1', '1', '2', '0', '0', '0', '0', '+', '0', '1', '0', '0'}), R::malformedValue},
        {"utc month 13", utc, tlv(0x17, Bytes{'2', '4', '1', '3', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}), R::malformedValue},
        {"utc second 61", utc, tlv(0x17, Bytes{'2', '4', '1', '2', '3', '1', '2', '3', '5', '9', '6', '1', 'Z'}), std::nullopt},
        {"utc second 62", utc, tlv(0x17, Bytes{'2', '4', '1', '2', '3', '1', '2', '3', '5', '9', '6', '2', 'Z'}), R::malformedValue},
        {"utc hour 24", utc, tlv(0x17, Bytes{'2', '4', '1', '2', '3', '1', '2', '4', '0', '0', '0', '0', 'Z'}), R::malformedValue},
        {"utc constructed", utc, hex("37 00"), R::malformedValue},
        {"generalized 2024-02-29", generalized, tlv(0x18, Bytes{'2', '0', '2', '4', '0', '2', '2', '9', '0', '0', '0', '0', '0', '0', 'Z'}), std::nullopt},
        {"generalized 2023-02-29", generalized, tlv(0x18, Bytes{'2', '0', '2', '3', '0', '2', '2', '9', '0', '0', '0', '0', '0', '0', 'Z'}), R::malformedValue},
        {"generalized 1900-02-29", generalized, tlv(0x18, Bytes{'1', '9', '0', '0', '0', '2', '2', '9', '0', '0', '0', '0', '0', '0', 'Z'}), R::malformedValue},
        {"generalized 2000-02-29", generalized, tlv(0x18, Bytes{'2', '0', '0', '0', '0', '2', '2', '9', '0', '0', '0', '0', '0', '0', 'Z'}), std::nullopt},
        {"fraction trailing zero", generalized, tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '.', '5', '0', 'Z'}), R::malformedValue},
        {"fraction without digits", generalized, tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '.', 'Z'}), R::malformedValue},
        {"no Z", generalized, tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0'}), R::malformedValue},
        {"something after Z", generalized, tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z', 'Z'}), R::malformedValue},
        {"integer where a sequence is expected", sequenceOfNothing, hex("02 01 00"), R::unexpectedTag},
        {"primitive sequence tag", sequenceOfNothing, hex("10 00"), R::unexpectedTag},
        {"element left over", sequenceOfNothing, hex("30 02 05 00"), R::malformedValue},
        {"pair of one", pair, hex("30 02 05 00"), R::malformedValue},
        {"pair of three", pair, hex("30 06 05 00 05 00 05 00"), R::malformedValue},
        {"pair of two", pair, hex("30 04 05 00 05 00"), std::nullopt},
        {"attribute with only its type", attribute, hex("30 03 06 01 2A"), R::malformedValue},
        {"attribute type not an oid", attribute, hex("30 04 05 00 31 00"), R::unexpectedTag},
        {"set out of order", setOf, hex("31 06 02 01 02 02 01 01"), R::malformedValue},
        {"set with equal neighbours", setOf, hex("31 06 02 01 01 02 01 01"), std::nullopt},
        {"empty set", setOf, hex("31 00"), std::nullopt},
        {"sequence as a set", setOf, hex("30 00"), R::unexpectedTag},
        {"pss with explicit trailer 1", pss, hex("30 05 A3 03 02 01 01"), R::malformedValue},
        {"pss with trailer 2", pss, hex("30 05 A3 03 02 01 02"), std::nullopt},
        {"pss [0] after [2]", pss, hex("30 07 A2 03 02 01 20 A0 00"), R::malformedValue},
        {"pss primitive [2]", pss, hex("30 03 82 01 20"), R::malformedValue},
        {"pss [2] holding two", pss, hex("30 08 A2 06 02 01 20 02 01 20"), R::malformedValue},
        {"pss [2] empty", pss, hex("30 02 A2 00"), R::malformedValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readRoot(c.input, c.reader), c.reason ? std::optional(code(*c.reason)) : std::nullopt);
    }
}

TEST(DerFieldReaders, Values) {
    const Bytes list = hex("30 0E 02 01 80 01 01 FF 02 02 00 80 03 02 07 80");
    const DerNode root = derParseRoot(list);
    const DerElementList elements = root.children;
    EXPECT_EQ(derDecodeIntAtIndex(elements, 0), -128);
    EXPECT_TRUE(derDecodeBooleanAtIndex(elements, 1));
    // The leading 00 in 02 02 00 80 just keeps the number positive, so it is dropped from the
    // magnitude. The same octet 80 without it reads as -128 above.
    EXPECT_EQ(derDecodeIntegerBytesAtIndex(elements, 2), hex("80"));
    EXPECT_EQ(derDecodeBitStringAtIndex(elements, 3), (DerBitString{hex("80"), 7}));
    // Zero comes back as an empty magnitude. That cannot be confused with an INTEGER without
    // content, which is refused.
    EXPECT_EQ(derDecodeIntegerBytes(derParseRoot(hex("02 01 00"))), Bytes{});
    // The arguments after the list are the position, 0, and the expected context tag number, 1,
    // which matches 81.
    EXPECT_EQ(derDecodeTaggedIntAtIndex(derParseRoot(hex("30 03 81 01 05")).children, 0, 1), 5);
    EXPECT_EQ(derParseBitString(hex("03 02 00 FF")), (DerBitString{hex("FF"), 0}));
    EXPECT_EQ(outcome([] { derParseBitString(hex("04 01 00")); }), code(R::unexpectedTag));

    // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
    const auto utc49 = derDecodeUtcTime(derParseRoot(tlv(0x17, Bytes{'4', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'})));
    EXPECT_EQ(utc49, (DerUtcTime{2049, 12, 31, 23, 59, 59}));
    const auto utc50 = derDecodeUtcTime(derParseRoot(tlv(0x17, Bytes{'5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})));
    EXPECT_EQ(utc50.year, 1950);

    const auto half = derDecodeGeneralizedTime(
        derParseRoot(tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '.', '5', 'Z'})));
    EXPECT_EQ(half.fraction, 0.5);
    // The digits are also kept as text, since a double cannot represent most decimal fractions
    // exactly.
    EXPECT_EQ(half.fractionDigits, "5");
    EXPECT_EQ(half.year, 2024);

    const auto oid = derDecodeObjectIdentifier(derParseRoot(hex("06 09 2A 86 48 86 F7 0D 01 07 01")));
    EXPECT_EQ(oid.dottedDecimal(), "1.2.840.113549.1.7.1");
    // The first two arcs share one number, 40 times the first plus the second. Here 88 37 is 8 *
    // 128 + 55 = 1079, or 80 + 999, so the shared number may span several octets.
    EXPECT_EQ(derDecodeObjectIdentifier(derParseRoot(hex("06 03 88 37 03"))).dottedDecimal(), "2.999.3");

    // The content sits in an OCTET STRING inside a constructed [0], and the reader removes both
    // layers. An empty wrapper and a primitive [0] are refused below.
    const auto encapsulated = derDecodeEncapsulatedContentSequence(derParseRoot(hex("30 08 06 01 2A A0 03 04 01 07")));
    EXPECT_EQ(encapsulated.content, hex("07"));
    EXPECT_EQ(outcome([] { derDecodeEncapsulatedContentSequence(derParseRoot(hex("30 05 06 01 2A A0 00"))); }),
              code(R::malformedValue));
    EXPECT_EQ(outcome([] { derDecodeEncapsulatedContentSequence(derParseRoot(hex("30 06 06 01 2A 80 01 07"))); }),
              code(R::malformedValue));

    const auto pss = derDecodeRsaSsaPssSequence(derParseRoot(hex("30 00")));
    // Absent parts stay empty instead of being filled with the standard's defaults, so a caller
    // can tell them apart. The trailer field is the exception and reads as 1.
    EXPECT_FALSE(pss.hash || pss.maskGenerationHash || pss.saltLength);
    EXPECT_EQ(pss.trailerField, 1);
    // The reader reports trailer 2 as it stands; DerAlgorithmIdentifier::decode() is what refuses
    // it.
    EXPECT_EQ(derDecodeRsaSsaPssSequence(derParseRoot(hex("30 05 A3 03 02 01 02"))).trailerField, 2);
}

TEST(DerOid, FromArcs) {
    // One arc is too few, because the encoding merges the first two into a single number.
    EXPECT_EQ(outcome([] { runDerMapped([] { DerOid::fromArcs({1}); }); }), code(R::malformedObjectIdentifier));
    EXPECT_EQ(DerOid::fromArcs({2, 999, 3}).content(), hex("88 37 03"));
    EXPECT_EQ(DerOid::fromArcs({0, 0}).content(), hex("00"));
    EXPECT_EQ(DerOid::fromContent(hex("00")).dottedDecimal(), "0.0");
}

} // namespace
} // namespace tesk
