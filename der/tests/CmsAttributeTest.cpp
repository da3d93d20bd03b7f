/*
 * Tests the limits, uniqueness rules, DER ordering and decoding of CMS attributes and attribute
 * sets. Constructors are driven with input on and just past the limits, sets are written, read
 * back and compared, and hand-assembled bytes are decoded to see which reason refuses them. The
 * last test gives the same attributes to a Python encoder and compares the bytes. Small builders
 * at the top produce the inputs, and some tests depend on these being distinct and already in DER
 * order.
 */
#include "der/DerObjectIdentifier.hpp"
#include "der/cms/CmsAttribute.hpp"
#include "der/tests/DerTestSupport.hpp"
#include "TeskBuildPaths.hpp"

#include <sstream>

namespace tesk {
namespace {

using namespace tesk::test;
using P = CmsProfileError::Reason;
using R = DerCanonicalError::Reason;

const DerOid contentType = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 3});
const DerOid messageDigest = DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 4});

Bytes octets(std::size_t contentLength, std::uint8_t fill = 0x5A) { return tlv(0x04, Bytes(contentLength, fill)); }
// One content byte holds 0 to 127 as a non-negative INTEGER; from 0x80 on the same byte reads as a
// negative number.
Bytes integer(std::uint8_t value) { return Bytes{0x02, 0x01, value}; }

CmsAttribute contentTypeAttribute() {
    return CmsAttribute(contentType, {hex("06 09 2A 86 48 86 F7 0D 01 07 01")}, CmsLimits::standard);
}
CmsAttribute messageDigestAttribute() { return CmsAttribute(messageDigest, {octets(32)}, CmsLimits::standard); }

// Yields 02 01 01, 02 01 02 and so on, already in ascending byte order, so a SET of 33 of them
// fails on its count and not on its order.
std::vector<Bytes> distinctValues(std::size_t count) {
    std::vector<Bytes> values;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(integer(static_cast<std::uint8_t>(i + 1)));
    }
    return values;
}

std::vector<CmsAttribute> distinctAttributes(std::size_t count) {
    std::vector<CmsAttribute> attributes;
    for (std::size_t i = 0; i < count; ++i) {
        // Each encodes as 30 09 06 03 2A 03 i 31 02 05 00 while i is below 128. The lengths are
        // equal and only the last arc differs, so the list is in DER order as built.
        attributes.emplace_back(DerOid::fromArcs({1, 2, 3, i}), std::vector<Bytes>{hex("05 00")}, CmsLimits::standard);
    }
    return attributes;
}

std::string setText(const CmsAttributeSet& set) {
    std::ostringstream out;
    out << set;
    return out.str();
}

TEST(CmsAttribute, ValidationTable) {
    // An OCTET STRING of 16380 bytes needs the 4-byte header 04 82 3F FC, so it encodes to exactly
    // 16384 bytes, and one more content byte passes the cap. The limit therefore counts tag and
    // length as well as content.
    const struct {
        const char* name;
        // In the duplicate row a 2 stands between the two equal values, so comparing neighbours in
        // the caller's order would not find them.
        std::vector<Bytes> values;
        std::optional<P> reason;
    } cases[] = {
        {"no value", {}, P::attributeWithoutValue},
        {"32 values", distinctValues(32), std::nullopt},
        {"33 values", distinctValues(33), P::tooManySetMembers},
        {"the same value twice", {integer(1), integer(2), integer(1)}, P::duplicateAttributeValue},
        {"a 16384-byte value", {octets(16380)}, std::nullopt},
        {"a 16385-byte value", {octets(16381)}, P::elementTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary is dropped at once; what counts is whether its constructor throws, and
        // with which code.
        EXPECT_EQ(outcome([&] { CmsAttribute(messageDigest, c.values, CmsLimits::standard); }),
                  c.reason ? std::optional(code(*c.reason)) : std::nullopt);
    }
}

TEST(CmsAttributeSet, ValidationTable) {
    // Same type but different digest bytes: the type alone must be unique within a set, not just
    // the attribute as a whole.
    auto twoDigests = std::vector<CmsAttribute>{messageDigestAttribute(),
                                                CmsAttribute(messageDigest, {octets(32, 1)}, CmsLimits::standard)};
    const struct {
        const char* name;
        std::vector<CmsAttribute> attributes;
        std::optional<P> reason;
    } cases[] = {
        {"empty", {}, P::emptyAttributeSet},
        {"32 attributes", distinctAttributes(32), std::nullopt},
        {"33 attributes", distinctAttributes(33), P::tooManySetMembers},
        {"two message digests with different values", twoDigests, P::duplicateAttributeType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { CmsAttributeSet(c.attributes, CmsLimits::standard); }),
                  c.reason ? std::optional(code(*c.reason)) : std::nullopt);
    }
}

TEST(CmsAttributeSet, WrittenInDerOrderWhateverTheListOrder) {
    const CmsAttributeSet given({messageDigestAttribute(), contentTypeAttribute()}, CmsLimits::standard);
    const CmsAttributeSet sorted({contentTypeAttribute(), messageDigestAttribute()}, CmsLimits::standard);
    EXPECT_EQ(given.attributes()[0].type(), messageDigest); // the list keeps its order
    const Bytes signedBytes = given.derEncodedForSignature();
    // Both members start with 30, so the length byte decides: 18 for content-type sorts before 2F
    // for message-digest. Together they take 26 + 49 = 75 bytes, which gives the outer header 31
    // 4B.
    EXPECT_EQ(signedBytes, sorted.derEncodedForSignature());
    ASSERT_GE(signedBytes.size(), 4u);
    EXPECT_EQ(signedBytes[0], 0x31);
    EXPECT_EQ(signedBytes[2], 0x30);
    EXPECT_EQ(signedBytes[3], 0x18); // content-type first
    EXPECT_EQ(toHex(signedBytes), "314b301806092a864886f70d010903310b06092a864886f70d010701"
                                  "302f06092a864886f70d01090431220420" + toHex(Bytes(32, 0x5A)));

    DerWriter writer;
    // Inside a CMS message the attributes carry the implicit tag [0], while the signature covers
    // them under the SET tag. Putting 31 back over A0 must give exactly the signed bytes, or a
    // verifier would hash something else.
    given.serialize(writer, DerTag::context(0));
    Bytes implicit = writer.take();
    EXPECT_EQ(implicit[0], 0xA0);
    implicit[0] = 0x31;
    EXPECT_EQ(implicit, signedBytes);

    // The lookup returns a pointer into the set's own list, so it must not outlive the set. A type
    // that is absent gives nullptr.
    EXPECT_EQ(given.attribute(messageDigest), &given.attributes()[0]);
    EXPECT_EQ(given.attribute(DerObjectIdentifier::ContentType::data()), nullptr);
    EXPECT_EQ(setText(given), "CmsAttributeSet(types: [1.2.840.113549.1.9.4, 1.2.840.113549.1.9.3])");
    std::ostringstream attributeText;
    attributeText << messageDigestAttribute();
    EXPECT_EQ(attributeText.str(), "CmsAttribute(type: 1.2.840.113549.1.9.4, values: redacted)");

    // Read back from its own bytes, a set given in DER order is equal to what was written.
    const Bytes sortedBytes = sorted.derEncodedForSignature();
    EXPECT_EQ(CmsAttributeSet::decode(derParseRoot(sortedBytes), DerTags::set, 32, 16384), sorted);
    // Equality takes the list order into account: both sets encode to the same bytes, yet the
    // decoded one equals only the set that was given in DER order.
    EXPECT_NE(CmsAttributeSet::decode(derParseRoot(sortedBytes), DerTags::set, 32, 16384), given);
}

TEST(CmsAttributeSet, DecodeTable) {
    const Bytes ct = hex("30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    const Bytes md = concat({hex("30 2F 06 09 2A 86 48 86 F7 0D 01 09 04 31 22"), octets(32)});
    // Fixes the type to message-digest and leaves everything after it to the caller, so a row can
    // supply a wrong tag, a wrong order, an extra element or no values.
    const auto attribute = [](const Bytes& values) {
        return tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 09 04"), values}));
    };
    Bytes manyValues;
    for (const auto& v : distinctValues(33)) {
        manyValues = concat({manyValues, v});
    }
    const struct {
        const char* name;
        Bytes input;
        // This cap applies to a single value, header included. The digest value is 04 20 plus 32
        // bytes, 34 in all, so a cap of 34 admits it and 33 refuses it, although the whole
        // attribute takes 49 bytes.
        std::int64_t maximumElementBytes;
        // The rows with duplicates keep their members in ascending order, so they get the
        // duplicate reason and not the one for wrong order.
        std::optional<std::string> expected;
    } cases[] = {
        {"in order", tlv(0x31, concat({ct, md})), 16384, std::nullopt},
        {"members out of order", tlv(0x31, concat({md, ct})), 16384, code(R::malformedValue)},
        {"a SEQUENCE where the SET is expected", tlv(0x30, concat({ct, md})), 16384, code(R::unexpectedTag)},
        {"an empty set", hex("31 00"), 16384, code(P::emptyAttributeSet)},
        {"two attributes of one type", tlv(0x31, concat({attribute(tlv(0x31, integer(1))), attribute(tlv(0x31, integer(2)))})), 16384,
         code(P::duplicateAttributeType)},
        {"the same value twice", tlv(0x31, attribute(tlv(0x31, concat({integer(1), integer(1)})))), 16384,
         code(P::duplicateAttributeValue)},
        {"values out of order", tlv(0x31, attribute(tlv(0x31, concat({integer(2), integer(1)})))), 16384,
         code(R::malformedValue)},
        {"no value", tlv(0x31, attribute(hex("31 00"))), 16384, code(P::attributeWithoutValue)},
        {"values not a SET", tlv(0x31, attribute(tlv(0x30, integer(1)))), 16384, code(R::unexpectedTag)},
        {"values a primitive SET tag", tlv(0x31, attribute(tlv(0x11, integer(1)))), 16384, code(R::unexpectedTag)},
        {"33 values", tlv(0x31, attribute(tlv(0x31, manyValues))), 16384, code(P::tooManySetMembers)},
        {"a value over the element cap", tlv(0x31, md), 33, code(P::elementTooLarge)},
        {"a value at the element cap", tlv(0x31, md), 34, std::nullopt},
        {"an attribute without values", tlv(0x31, hex("30 0B 06 09 2A 86 48 86 F7 0D 01 09 04")), 16384, code(R::malformedValue)},
        {"an attribute with a third element", tlv(0x31, attribute(concat({tlv(0x31, integer(1)), hex("05 00")}))), 16384,
         code(R::malformedValue)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing runs inside the lambda too, so an error from derParseRoot would count as the
        // row's outcome. The 32 limits both the attributes in the set and the values in one
        // attribute.
        EXPECT_EQ(outcome([&] { CmsAttributeSet::decode(derParseRoot(c.input), DerTags::set, 32, c.maximumElementBytes); }),
                  c.expected);
    }
    // The same members under A0 are accepted only when the caller names that tag as the expected
    // one.
    const Bytes implicitSet = tlv(0xA0, concat({ct, md}));
    EXPECT_EQ(outcome([&] { CmsAttributeSet::decode(derParseRoot(implicitSet), DerTags::set, 32, 16384); }), code(R::unexpectedTag));
    EXPECT_EQ(outcome([&] { CmsAttributeSet::decode(derParseRoot(implicitSet), DerTag::context(0), 32, 16384); }), std::nullopt);
    Bytes attributes;
    for (const auto& a : distinctAttributes(33)) {
        DerWriter w;
        a.serialize(w);
        attributes = concat({attributes, w.bytes()});
    }
    EXPECT_EQ(outcome([&] { CmsAttributeSet::decode(derParseRoot(tlv(0x31, attributes)), DerTags::set, 32, 16384); }),
              code(P::tooManySetMembers));
}

// pyasn1's DER encoder, an independent implementation, orders the same sets the same way.
TEST(CmsAttributeSet, SetOfOrderAgreesWithAnIndependentEncoder) {
    // The expected order follows the headers: 30 13 for the "Signer" attribute, 30 18 for
    // content-type, 30 3F for message-digest, then 30 82 01 45 and 30 82 01 6E for the two long
    // ones. Within the attribute with five values it is 02 01 7F, 04 01 00, 04 02 00 00, the
    // 200-byte string and last the SEQUENCE.
    const std::vector<CmsAttribute> attributes = {
        CmsAttribute(messageDigest, {octets(48, 0x01)}, CmsLimits::standard),
        contentTypeAttribute(),
        // values of several lengths, including one that is another's prefix padded with zeros
        CmsAttribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 47}),
                     {octets(200, 0x33), hex("04 01 00"), octets(2, 0x00), hex("02 01 7F"), tlv(0x30, octets(130))},
                     CmsLimits::standard),
        CmsAttribute(DerOid::fromArcs({0, 4, 0, 19122, 1, 1}), {tlv(0x0C, Bytes{'S', 'i', 'g', 'n', 'e', 'r'})},
                     CmsLimits::standard),
        CmsAttribute(DerOid::fromArcs({1, 2, 840, 113549, 1, 9, 16, 2, 14}), {tlv(0x30, octets(300, 0x77))},
                     CmsLimits::standard),
    };
    // Each argument has the form type=hex,hex, for example 1.2.840.113549.1.9.4=0430 followed by
    // the digest bytes. Digits, dots, hex letters, commas and the equals sign need no shell
    // quoting.
    std::string command = "/usr/bin/python3 " TESK_SOURCE_DIR "/der/tests/fixtures/encode-attribute-set.py";
    for (const auto& attribute : attributes) {
        command.append(" ").append(attribute.type().dottedDecimal()).append("=");
        for (std::size_t i = 0; i < attribute.values().size(); ++i) {
            command.append(i ? "," : "").append(toHex(attribute.values()[i]));
        }
    }
    std::string output;
    // ASSERT stops the test here, as a failed run leaves no output worth comparing.
    ASSERT_EQ(runCommand(command, &output), 0) << "is python3-pyasn1 installed (scripts/setup)?";
    const CmsAttributeSet set(attributes, CmsLimits::standard);
    // The script's line ends in a newline, so one is added to our side.
    EXPECT_EQ(toHex(set.derEncodedForSignature()) + "\n", output);
}

} // namespace
} // namespace tesk
