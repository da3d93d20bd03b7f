/*
 * Holds two ways of reading DER to the same rules: derValidateRoot(), which yields a root element,
 * and derParseRoot(), which yields a tree of nodes. One table feeds both and expects the same
 * verdict and reason from them. The second test then walks a validated element with
 * DerElementReader, opening a further reader on a constructed child and copying a reader to return
 * to an earlier position.
 */
#include "der/DerElementReader.hpp"
#include "der/tests/DerTestSupport.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using R = DerCanonicalError::Reason;

// The depth counts the innermost NULL, so nested(1) is a bare 05 00 and nested(50) wraps it 49
// times. The table places the limit between 50 and 51.
Bytes nested(int depth) {
    Bytes element = hex("05 00");
    for (int i = 1; i < depth; ++i) {
        element = tlv(0x30, element);
    }
    return element;
}

// The validator and the tree parser apply one set of rules: same acceptance, same reason.
TEST(DerValidateRoot, AgreesWithTheTreeParser) {
    const struct {
        const char* name;
        Bytes input;
        std::optional<R> reason;
    } cases[] = {
        {"empty input", {}, R::truncatedValue},
        {"content shorter than announced", hex("30 03 02 01"), R::truncatedValue},
        {"indefinite length", hex("30 80 00 00"), R::unsupportedLengthForm},
        {"long form for a short length", concat({hex("04 81 05"), Bytes(5, 0xAB)}), R::unsupportedLengthForm},
        {"nine length octets", hex("04 89 01 00 00 00 00 00 00 00 00"), R::malformedValue},
        {"trailing octet", hex("05 00 00"), R::malformedValue},
        {"high tag for a low number", hex("1F 05 00"), R::malformedValue},
        {"high tag 31", hex("1F 1F 00"), std::nullopt},
        {"tag [UNIVERSAL 0]", hex("00 00"), R::malformedValue},
        {"[UNIVERSAL 0] inside", hex("30 02 00 00"), R::malformedValue},
        {"[CONTEXT 0] is fine", hex("30 02 80 00"), std::nullopt},
        {"child past its parent", hex("30 03 04 02 00 00"), R::truncatedValue},
        {"bad grandchild", hex("30 06 30 04 04 81 01 00"), R::unsupportedLengthForm},
        {"fifty levels", nested(50), std::nullopt},
        {"fifty-one levels", nested(51), R::malformedValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = c.reason ? std::optional(code(*c.reason)) : std::nullopt;
        EXPECT_EQ(outcome([&] { derValidateRoot(c.input); }), expected);
        EXPECT_EQ(outcome([&] { derParseRoot(c.input); }), expected);
    }
}

TEST(DerElementReader, ReadsOneLevelAtATime) {
    // The 12 content bytes hold four children: an INTEGER (3 bytes), a constructed [0] around an
    // OCTET STRING (5), a NULL (2) and an empty primitive [1] (2).
    const Bytes input = hex("30 0C 02 01 05 A0 03 04 01 FF 05 00 81 00");
    const DerElement root = derValidateRoot(input);
    EXPECT_TRUE(root.is(DerTags::sequence, true));
    EXPECT_EQ(root.encoded.size(), input.size());

    DerElementReader reader(root);
    EXPECT_EQ(reader.remainingCount(), 4u);
    const auto peeked = reader.peek();
    ASSERT_TRUE(peeked);
    const DerElement integer = reader.next();
    // Comparing addresses, not contents, shows that peek() did not advance and that elements point
    // into `input`, which must therefore outlive them. The offset 2 skips the root header.
    EXPECT_EQ(integer.encoded.data(), peeked->encoded.data());
    EXPECT_EQ(integer.encoded.data(), input.data() + 2);
    EXPECT_EQ(integer.shallowNode().content.size(), 1u);
    EXPECT_EQ(reader.remainingCount(), 3u);

    const DerElementReader save = reader;
    const DerElement tagged = reader.next();
    EXPECT_TRUE(tagged.is(DerTag::context(0), true));
    DerElementReader inner(tagged);
    EXPECT_TRUE(inner.next().is(DerTags::octetString, false));
    EXPECT_TRUE(inner.atEnd());
    EXPECT_FALSE(inner.peek());

    EXPECT_TRUE(reader.next().is(DerTags::null, false));
    EXPECT_TRUE(reader.next().is(DerTag::context(1), false));
    EXPECT_TRUE(reader.atEnd());
    // Nothing left is a missing element.
    EXPECT_EQ(outcome([&] { runDerMapped([&] { reader.next(); }); }), code(R::malformedValue));
    // A copy is a save point.
    DerElementReader again = save;
    // The copy was taken before [0] was read, so it still delivers that element although `reader`
    // has reached its end.
    EXPECT_TRUE(again.next().is(DerTag::context(0), true));
}

} // namespace
} // namespace tesk
