/*
 * Tests the rules for the text of a claimed capacity and the signer-attributes-v2 value that
 * carries it. Typed text is normalized and then stored, while text that claims to be normalized is
 * refused if it is not, and both paths run over the same table. The second half writes a capacity
 * as a role attribute, compares the exact bytes, and runs malformed values through the decoder and
 * then through the reader of the whole attribute, which adds its own checks.
 */
#include "der/pades/PadesClaimedCapacity.hpp"
#include "der/pades/tests/PadesTestParts.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using D = DerCanonicalError::Reason;
using P = PadesAttributeError::Reason;

// Counts pieces, not bytes: 256 times C5 A1 is 512 bytes but 256 scalars, which is why that row is
// still within the limit.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// Gives the failure code, or the stored text behind a "stored: " prefix, so one table column can
// expect either and a text cannot be mistaken for a code.
std::optional<std::string> typed(const std::string& text) {
    std::string stored;
    auto failure = outcome([&] { stored = PadesClaimedCapacity(text).normalizedValue(); });
    return failure ? failure : std::optional("stored: " + stored);
}

// The limit of 256 counts scalars after composition: 512 pairs of e and U+0301 compose to 512
// scalars and are still too long. The rows also pin the order of the checks. A text of 300 scalars
// with a line feed is reported as too long, not as prohibited, and fromNormalized reports the
// decomposed pairs as not normalized before it looks at their length. An unassigned scalar is
// accepted, unlike private use and noncharacters.
TEST(PadesClaimedCapacity, UnicodeRulesTable) {
    // e followed by the combining acute U+0301; composition turns the pair into the single scalar
    // U+00E9 (C3 A9).
    const std::string cafeDecomposed = "Cafe\xCC\x81";
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> fromInit;       // PadesClaimedCapacity(text)
        std::optional<std::string> fromNormalized; // fromNormalized(text)
    } cases[] = {
        {"Director", "Director", "stored: Director", std::nullopt},
        {"decomposed e acute is composed", cafeDecomposed, "stored: Caf\xC3\xA9", code(P::claimedCapacityNotNormalized)},
        {"empty", "", code(P::claimedCapacityEmpty), code(P::claimedCapacityEmpty)},
        {"three spaces kept", "   ", "stored:    ", std::nullopt},
        {"256 scalars", repeat("\xC5\xA1", 256), "stored: " + repeat("\xC5\xA1", 256), std::nullopt},
        {"257 scalars", repeat("a", 257), code(P::claimedCapacityTooLong), code(P::claimedCapacityTooLong)},
        {"300 scalars with a control", repeat("a", 299) + "\n", code(P::claimedCapacityTooLong), code(P::claimedCapacityTooLong)},
        {"1024 decomposed scalars composing to 512", repeat("e\xCC\x81", 512), code(P::claimedCapacityTooLong),
         code(P::claimedCapacityNotNormalized)},
        {"1025 scalars", repeat("a", 1025), code(P::claimedCapacityTooLong), code(P::claimedCapacityTooLong)},
        {"line feed", "a\nb", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"tab", "a\tb", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"zero width joiner", "a\xE2\x80\x8D" "b", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"right-to-left mark", "a\xE2\x80\x8F", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"byte order mark", "\xEF\xBB\xBF" "a", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"soft hyphen", "a\xC2\xAD" "b", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"line separator", "a\xE2\x80\xA8", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"private use U+E000", "\xEE\x80\x80", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"noncharacter U+FFFE", "\xEF\xBF\xBE", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"noncharacter U+FDD0", "\xEF\xB7\x90", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"noncharacter U+10FFFF", "\xF4\x8F\xBF\xBF", code(P::claimedCapacityProhibitedScalar), code(P::claimedCapacityProhibitedScalar)},
        {"unassigned U+0378", "\xCD\xB8", "stored: \xCD\xB8", std::nullopt},
        {"not UTF-8", "\xC3\x28", code(P::claimedCapacityNotUtf8), code(P::claimedCapacityNotUtf8)},
        {"encoded surrogate", "\xED\xA0\x80", code(P::claimedCapacityNotUtf8), code(P::claimedCapacityNotUtf8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed(c.text), c.fromInit);
        // Only the failure is compared here: a text that passes is already normalized, so there is
        // no changed form to check.
        EXPECT_EQ(outcome([&] { PadesClaimedCapacity::fromNormalized(c.text); }), c.fromNormalized);
    }
    // C, a, f, e and U+0301: five scalars in six bytes, counted before composition.
    EXPECT_EQ(PadesClaimedCapacity::unicodeScalarCount(cafeDecomposed), 5);
    // The last two code points of each plane are noncharacters, not just U+FFFE and U+FFFF; this
    // one ends plane 1.
    EXPECT_TRUE(PadesClaimedCapacity::isProhibitedScalar(0x1FFFF));
    EXPECT_FALSE(PadesClaimedCapacity::isProhibitedScalar(U' '));
}

Bytes role(const Bytes& value) { return sequence({oidElement("2.5.4.72"), tlv(0x31, value)}); }
Bytes signerAttributes(const Bytes& claimed) { return sequence({tlv(0xA0, claimed)}); }
std::optional<std::string> readSignerAttributes(const Bytes& value) {
    return outcome([&] { PadesSignerAttributesV2::decode(derParseRoot(value), 32, 16384); });
}

TEST(PadesSignerAttributesV2, WrittenBytesAndRoundTrip) {
    const PadesClaimedCapacity director("Director");
    const Bytes written = PadesSignerAttributesV2::derEncoded(director);
    // Lengths from the inside out: 8 bytes of text make a 10-byte string (0A), the SET takes 12,
    // and with the 5-byte OID the attribute holds 17 (11). Its header gives 19 (13), the list 21
    // (15) and [0] 23 (17), so the whole value is 25 bytes.
    EXPECT_EQ(written, concat({hex("30 17 A0 15 30 13 30 11 06 03 55 04 48 31 0A 0C 08"), text("Director")}));
    EXPECT_EQ(PadesSignerAttributesV2::decode(derParseRoot(written), 32, 16384), director);
    const auto attribute = PadesSignerAttributesV2::makeAttribute(director, CmsLimits::standard);
    EXPECT_EQ(attribute.type().dottedDecimal(), "0.4.0.19122.1.1");
    EXPECT_EQ(PadesSignerAttributesV2::readClaimedCapacity(attribute, 65536, 32, 16384), director);
    std::ostringstream out;
    out << PadesSignerAttributesV2{director};
    // The text form gives the number of scalars but not the capacity itself.
    EXPECT_EQ(out.str(), "PadesSignerAttributesV2(PadesClaimedCapacity(scalars: 8, value: redacted))");
}

// Exactly one claimed role with exactly one UTF8String value is accepted. Certified attributes and
// signed assertions are refused even beside a valid claimed role, and each has its own reason. The
// text rules hold on reading as well: a decomposed value is refused instead of being composed,
// since composing it would give a value other than the stored bytes.
TEST(PadesSignerAttributesV2, ReadingTable) {
    const Bytes director = tlv(0x0C, text("Director"));
    const struct {
        const char* name;
        Bytes value;
        std::optional<std::string> expected;
    } cases[] = {
        {"one role", signerAttributes(sequence({role(director)})), std::nullopt},
        {"as a SET", tlv(0x31, tlv(0xA0, sequence({role(director)}))), code(D::unexpectedTag)},
        {"empty", hex("30 00"), code(P::emptySignerAttributes)},
        {"only certified attributes", sequence({hex("A1 00")}), code(P::certifiedAttributesPresent)},
        {"only signed assertions", sequence({hex("A2 00")}), code(P::signedAssertionsPresent)},
        {"claimed then certified", sequence({tlv(0xA0, sequence({role(director)})), hex("A1 00")}), code(P::certifiedAttributesPresent)},
        {"claimed then assertions", sequence({tlv(0xA0, sequence({role(director)})), hex("A2 00")}), code(P::signedAssertionsPresent)},
        {"claimed then NULL", sequence({tlv(0xA0, sequence({role(director)})), hex("05 00")}), code(P::malformedAttributeValue)},
        {"NULL first", sequence({hex("05 00")}), code(P::malformedAttributeValue)},
        {"primitive [0]", sequence({hex("80 00")}), code(D::unexpectedTag)},
        {"[0] holding two", sequence({tlv(0xA0, concat({sequence({role(director)}), sequence({role(director)})}))}),
         code(P::malformedAttributeValue)},
        {"claimed attributes as a SET", signerAttributes(tlv(0x31, role(director))), code(P::malformedAttributeValue)},
        {"primitive claimed attributes", signerAttributes(hex("10 00")), code(D::unexpectedTag)},
        {"two roles", signerAttributes(sequence({role(director), role(tlv(0x0C, text("Clerk")))})), code(P::notExactlyOneClaimedRole)},
        {"no role", signerAttributes(hex("30 00")), code(P::notExactlyOneClaimedRole)},
        {"title instead of role", signerAttributes(sequence({sequence({oidElement("2.5.4.12"), tlv(0x31, director)})})),
         code(P::unsupportedClaimedAttributeType)},
        {"role with two values", signerAttributes(sequence({role(concat({tlv(0x0C, text("Elder")), director}))})),
         code(P::attributeWithMultipleValues)},
        {"role without values", signerAttributes(sequence({role({})})), code(CmsProfileError::Reason::attributeWithoutValue)},
        {"PrintableString role", signerAttributes(sequence({role(tlv(0x13, text("Director")))})), code(P::malformedAttributeValue)},
        {"not UTF-8", signerAttributes(sequence({role(tlv(0x0C, hex("C3 28")))})), code(P::claimedCapacityNotUtf8)},
        {"stored decomposed", signerAttributes(sequence({role(tlv(0x0C, text("Cafe\xCC\x81")))})), code(P::claimedCapacityNotNormalized)},
        {"stored empty", signerAttributes(sequence({role(tlv(0x0C, {}))})), code(P::claimedCapacityEmpty)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readSignerAttributes(c.value), c.expected);
    }
    // The attribute around it: exactly one value, within the encoded cap, a SEQUENCE root.
    const auto attributeOf = [](std::vector<Bytes> values) {
        return CmsAttribute(DerOid::fromArcs({0, 4, 0, 19122, 1, 1}), std::move(values), CmsLimits::standard);
    };
    const Bytes good = signerAttributes(sequence({role(director)}));
    // The first value alone would be accepted; the count is what fails.
    EXPECT_EQ(outcome([&] { PadesSignerAttributesV2::readClaimedCapacity(attributeOf({good, hex("05 00")}), 65536, 32, 16384); }),
              code(P::attributeWithMultipleValues));
    // The value is 25 bytes long, so a cap of 24 refuses it although its content is valid.
    EXPECT_EQ(outcome([&] { PadesSignerAttributesV2::readClaimedCapacity(attributeOf({good}), good.size() - 1, 32, 16384); }),
              code(P::malformedAttributeValue));
    // An indefinite length closed by 00 00 is valid BER, but DER forbids it.
    EXPECT_EQ(outcome([&] { PadesSignerAttributesV2::readClaimedCapacity(attributeOf({hex("30 80 00 00")}), 65536, 32, 16384); }),
              code(P::malformedAttributeValue));
    // For a SET at the root decode reports unexpectedTag, as in the table above; read through the
    // attribute, the same fault comes out as malformedAttributeValue.
    EXPECT_EQ(outcome([&] { PadesSignerAttributesV2::readClaimedCapacity(attributeOf({hex("31 00")}), 65536, 32, 16384); }),
              code(P::malformedAttributeValue));
}

} // namespace
} // namespace tesk
