/*
 * Pins down which octets the DER reader accepts, which reason it gives for refusing others, and
 * which octets the writer produces. Inputs are built as hex text or with tlv and concat, run
 * through derParseRoot, DerWriter or runDerMapped, and compared with worked-out octets or, through
 * outcome, with a support code. Reader and writer also check each other: a parsed tree is written
 * back, and written bytes are parsed again. The tests share no state, so they can run in any
 * order.
 */
#include "der/DerNode.hpp"
#include "der/DerWriter.hpp"
#include "der/tests/DerTestSupport.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using R = DerCanonicalError::Reason;

Bytes repeated(std::size_t n, std::uint8_t b = 0xAB) { return Bytes(n, b); }

// Counts the innermost NULL as the first level, which is why the loop starts at 1: nested(1) is 05
// 00 and nested(3) is 30 04 30 02 05 00.
Bytes nested(int depth) {
    Bytes element = hex("05 00");
    for (int i = 1; i < depth; ++i) {
        element = tlv(0x30, element);
    }
    return element;
}

TEST(DerParseRoot, StrictRulesTable) {
    // A row without a reason must parse. Several rows sit on a limit: 128 is the first length that
    // may use the long form, 2^63 is one more than int64 holds, and nine tag octets carry 9 * 7 =
    // 63 bits where ten would carry 70. In 30 03 04 02 00 00 the child announces two octets but
    // its parent has only one left; the octet after the parent must not be lent to it, and the
    // shortage is reported rather than the trailing octet.
    const struct {
        const char* name;
        Bytes input;
        std::optional<R> reason;
    } cases[] = {
        {"empty input", {}, R::truncatedValue},
        {"content shorter than announced", hex("30 03 02 01"), R::truncatedValue},
        {"length octets missing", hex("04 82 01"), R::truncatedValue},
        {"no length octet", hex("04"), R::truncatedValue},
        {"indefinite length", hex("30 80 00 00"), R::unsupportedLengthForm},
        {"long form for a short length", concat({hex("04 81 05"), repeated(5)}), R::unsupportedLengthForm},
        {"leading zero length octet", concat({hex("04 82 00 80"), repeated(128)}), R::unsupportedLengthForm},
        {"long form for 128", concat({hex("04 81 80"), repeated(128)}), std::nullopt},
        {"nine length octets", hex("04 89 01 00 00 00 00 00 00 00 00"), R::malformedValue},
        {"length above int64", hex("04 88 80 00 00 00 00 00 00 00"), R::malformedValue},
        {"trailing octet", hex("05 00 00"), R::malformedValue},
        {"high tag for a low number", hex("1F 05 00"), R::malformedValue},
        {"high tag 31", hex("1F 1F 00"), std::nullopt},
        {"high tag with a leading zero group", hex("1F 80 1F 00"), R::malformedValue},
        {"high tag running off the end", hex("1F 81 82"), R::malformedValue},
        {"high tag of nine octets", hex("9F 81 81 81 81 81 81 81 81 01 00"), std::nullopt},
        {"high tag of ten octets", hex("9F 81 81 81 81 81 81 81 81 81 01 00"), R::malformedValue},
        {"child past its parent", hex("30 03 04 02 00 00"), R::truncatedValue},
        {"empty constructed", hex("30 00"), std::nullopt},
        {"universal 0 (end-of-contents)", hex("00 00"), R::malformedValue},
        {"universal 0 inside a sequence", hex("30 02 00 00"), R::malformedValue},
        {"constructed universal 0", hex("20 00"), R::malformedValue},
        {"context [0] is an ordinary tag", hex("80 00"), std::nullopt},
        {"fifty levels", nested(50), std::nullopt},
        {"fifty-one levels", nested(51), R::malformedValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = outcome([&] { derParseRoot(c.input); });
        // Fails both when the wrong reason comes out and when an input that should be refused
        // parses.
        EXPECT_EQ(result, c.reason ? std::optional(code(*c.reason)) : std::nullopt);
    }
}

TEST(DerParseRoot, NodesReferToTheInput) {
    // The outer 30 is at offset 0, the integer at 2, A0 at 5 and the inner 04 at 7, the offset
    // used below.
    const Bytes input = hex("30 08 02 01 05 A0 03 04 01 FF");
    const DerNode root = derParseRoot(input);
    EXPECT_TRUE(root.is(DerTags::sequence, true));
    // Comparing pointers instead of contents proves that the node is a view, so the input must
    // outlive the tree.
    EXPECT_EQ(root.encoded.data(), input.data());
    EXPECT_EQ(root.encoded.size(), input.size());
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].tag, DerTags::integer);
    EXPECT_EQ(Bytes(root.children[0].content.begin(), root.children[0].content.end()), hex("05"));
    EXPECT_EQ(root.children[1].tag, DerTag::context(0));
    EXPECT_TRUE(root.children[1].constructed);
    EXPECT_EQ(root.children[1].children[0].encoded.data(), input.data() + 7);

    // The low five bits of DF are all set, so the number follows in base 128: 81 00 is 1 * 128 + 0
    // = 128. Only the tag is read, because the temporary input is gone after this statement.
    const DerNode high = derParseRoot(hex("DF 81 00 00"));
    EXPECT_EQ(high.tag, (DerTag{DerTagClass::privateUse, 128}));

    // Here the result holds its own octets and the root points into them, so it does not depend on
    // the input's lifetime.
    const auto copy = derParseRootOfCopy(input);
    EXPECT_EQ(copy.root.encoded.data(), copy.bytes.data());
    EXPECT_NE(copy.bytes.data(), input.data());
}

TEST(DerError, ReasonsCodesAndMessage) {
    // Listed in the order of allCases, so adding, moving or renaming a reason means changing this
    // table too.
    const char* expected[] = {"malformed-der-value",        "truncated-der-value", "unsupported-der-length-form",
                              "non-minimal-der-integer",    "unexpected-der-tag",  "invalid-der-string",
                              "malformed-object-identifier", "der-input-too-large", "non-canonical-der-encoding"};
    const auto cases = allCases<R>();
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), expected[i]);
        EXPECT_EQ(fromRawValue<R>(expected[i]), cases[i]);
    }
    // Lookup by raw value is exact, down to the case of the first letter.
    EXPECT_EQ(fromRawValue<R>("Non-canonical-der-encoding"), std::nullopt);
    const DerCanonicalError error(R::notCanonical);
    EXPECT_EQ(error.diagnosticCode().description(), "asn1.non-canonical-der-encoding");
    EXPECT_EQ(error.userMessage(), "This signature's data is not valid DER.");
    EXPECT_TRUE(error.diagnosticFields().empty());
    EXPECT_EQ(error, DerCanonicalError(R::notCanonical));
}

TEST(RunDerMapped, MapsReaderFailuresAndPassesOtherErrors) {
    const struct {
        DerFailureKind kind;
        R reason;
    } mapping[] = {
        {DerFailureKind::truncatedField, R::truncatedValue},
        {DerFailureKind::unsupportedFieldLength, R::unsupportedLengthForm},
        {DerFailureKind::invalidInteger, R::nonMinimalInteger},
        {DerFailureKind::unexpectedFieldType, R::unexpectedTag},
        {DerFailureKind::invalidString, R::invalidStringEncoding},
        {DerFailureKind::tooFewOidComponents, R::malformedObjectIdentifier},
        {DerFailureKind::invalidObject, R::malformedValue},
    };
    for (const auto& m : mapping) {
        // outcome sees only what leaves runDerMapped, so the code compared is that of the
        // translated error.
        EXPECT_EQ(outcome([&] { runDerMapped([&] { derFail(m.kind); }); }), code(m.reason));
    }
    // Errors that already carry a reason of their own must come through unchanged, as must a
    // normal result.
    EXPECT_EQ(outcome([] { runDerMapped([] { throw CmsProfileError(CmsProfileError::Reason::elementTooLarge); }); }),
              code(CmsProfileError::Reason::elementTooLarge));
    EXPECT_EQ(outcome([] { runDerMapped([] { throw DerCanonicalError(R::inputTooLarge); }); }), code(R::inputTooLarge));
    EXPECT_EQ(runDerMapped([] { return 7; }), 7);
}

TEST(DerWriter, LengthFormsAndIdentifiers) {
    // The lengths sit where the form changes: 127 is the last to fit one octet, 128 needs 81, 256
    // needs 82 and 65536 needs 83.
    const struct {
        std::size_t contentLength;
        Bytes header;
    } cases[] = {
        {0, hex("04 00")},       {127, hex("04 7F")},          {128, hex("04 81 80")},
        {255, hex("04 81 FF")},  {256, hex("04 82 01 00")},    {65536, hex("04 83 01 00 00")},
    };
    for (const auto& c : cases) {
        DerWriter writer;
        writer.appendOctetString(Bytes(c.contentLength, 0));
        const auto& bytes = writer.bytes();
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header);
        EXPECT_EQ(bytes.size(), c.header.size() + c.contentLength);
    }
    DerWriter writer;
    // The lengths build up from inside: the octet string takes 3 + 200 = 203 octets (CB), the
    // sequence 3 + 203 = 206, and the private element 5, so the outer content is 211 (D3).
    writer.appendConstructed(DerTag::context(3), [&] {
        writer.appendConstructed(DerTags::sequence, [&] { writer.appendOctetString(Bytes(200, 1)); });
        writer.appendPrimitive({DerTagClass::privateUse, 200}, hex("01"));
    });
    const auto bytes = writer.take();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), hex("A3 81 D3 30 81 CB 04 81"));
    // Tag number 200 is 1 * 128 + 72, hence 81 48 after DF.
    EXPECT_EQ(Bytes(bytes.end() - 5, bytes.end()), hex("DF 81 48 01 01"));
    EXPECT_EQ(derParseRoot(bytes).encoded.size(), bytes.size());
}

TEST(DerWriter, IntegersAndMagnitudes) {
    // Two's complement in the fewest octets: 128 needs a leading 00 or it would read as -128, and
    // -129 is FF 7F because -256 + 127 = -129.
    const struct {
        std::int64_t value;
        Bytes content;
    } integers[] = {{0, hex("00")},    {1, hex("01")},     {127, hex("7F")},          {128, hex("00 80")},
                    {-1, hex("FF")},   {-128, hex("80")},  {-129, hex("FF 7F")},      {256, hex("01 00")},
                    {INT64_MIN, hex("80 00 00 00 00 00 00 00")}};
    for (const auto& c : integers) {
        EXPECT_EQ(derIntegerContent(c.value), c.content) << c.value;
    }
    // Magnitudes are unsigned: leading zeros go first, then one 00 is put back if the top bit is
    // set, so 00 00 80 becomes 00 80. An empty magnitude is written as zero.
    const struct {
        Bytes magnitude;
        Bytes content;
    } magnitudes[] = {
        {{}, hex("00")},         {hex("80"), hex("00 80")},    {hex("7F"), hex("7F")},
        {hex("00 00 01"), hex("01")}, {hex("00 00 80"), hex("00 80")}, {hex("00"), hex("00")},
    };
    for (const auto& c : magnitudes) {
        DerWriter writer;
        serializeMagnitudeInteger(writer, c.magnitude);
        EXPECT_EQ(writer.bytes(), c.content) << toHex(c.magnitude);
    }
}

TEST(DerWriter, SetOfOrderIsX690) {
    EXPECT_LT(derSetOfCompare(hex("02 01 01"), hex("02 01 02")), 0);
    // The first octet that differs decides, so 31 beats 30 whatever follows.
    EXPECT_GT(derSetOfCompare(hex("31 00"), hex("30 7F")), 0);
    EXPECT_LT(derSetOfCompare(hex("04 01"), hex("04 01 01")), 0);
    EXPECT_EQ(derSetOfCompare(hex("04 01"), hex("04 01 00 00")), 0); // padded with zeros
    EXPECT_EQ(derSetOfCompare({}, {}), 0);

    DerWriter writer;
    // Stable: the two members that compare equal keep their order.
    writer.appendSetOf(DerTags::set, {hex("30 02 05 00"), hex("04 01"), hex("02 01 09"), hex("04 01 00 00")});
    // The content is 3 + 2 + 4 + 4 = 13 octets (0D). The member 04 01 is not a complete element,
    // yet it is accepted: members are ordered and copied as octets.
    EXPECT_EQ(writer.bytes(), hex("31 0D 02 01 09 04 01 04 01 00 00 30 02 05 00"));
}

TEST(DerWriter, RewritingAParsedTreeGivesItsBytes) {
    // The content length 8D is 5 + 2 + 3 + 131 = 141, covering a context tag, an empty set, a high
    // tag number and a long-form length.
    const Bytes input = concat({hex("30 81 8D A0 03 02 01 02 31 00 1F 1F 00 04 81 80"), repeated(128)});
    DerWriter writer;
    writer.appendNode(derParseRoot(input));
    EXPECT_EQ(writer.bytes(), input);
}

} // namespace
} // namespace tesk
