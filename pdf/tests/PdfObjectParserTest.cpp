/*
 * Checks how a parser builds objects from tokens, and what it refuses. Many cases pair a text with
 * one string, either a rendering of the parsed object or the name of the error; parsed does this
 * for a direct object and parsedIndirect for a numbered one. Tests of look-ahead, reused scratch
 * space and the token budget keep one parser alive over several calls, since tokens read past one
 * object and tokens already counted carry over to the next.
 */
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace tesk::testing;

std::string parsed(std::string_view text, const TeskInputLimits& limits = TeskInputLimits::standard) {
    std::string result;
    const auto why = outcome([&] { result = describe(parse(text, limits)); });
    return why == "ok" ? result : why;
}

std::string parsedIndirect(std::string_view text, PdfIndirectLengthResolver hook = {}) {
    std::string result;
    const auto why = outcome([&] {
        PdfObjectParser parser(sourceOf(text), std::move(hook));
        const auto object = parser.parseIndirectObject(ByteOffset::zero);
        // The number after the last @ is the length of the entire object through endobj: 1 0 obj 5
        // endobj is 16 bytes, hence @16.
        result = std::to_string(object.reference.number) + " " + std::to_string(object.reference.generation) +
                 " obj " + describe(object.object) + " @" + std::to_string(object.range.length().rawValue());
    });
    return why == "ok" ? result : why;
}

// An integer may begin a reference, so the parser looks up to two tokens further: [1 2 R 3] has
// two members and [1 2 3] has three. This shows in 1 2 {, where the 1 is complete but the
// look-ahead meets a byte that starts no token. Comments may stand between the parts of a
// reference. A repeated key is accepted when its value is equal, however that value is spaced.
TEST(PdfObjectParser, DirectObjects) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"12 0 R", "12 0 R"},
        {"[1 2 R 3]", "[1 2 R 3]"},
        {"[1 2 3]", "[1 2 3]"},
        {"0 0 R", "invalid-object-reference"},
        {"1 70000 R", "invalid-object-reference"},
        {"[12 0 obj]", "unexpected-token"},
        {"1 % note\n0 R", "1 0 R"},
        {"<< /A 1 /A 1 >>", "<</A 1>>"},
        {"<< /A 1 /A 2 >>", "duplicate-dictionary-key"},
        {"<< /A [1] /A [ 1 ] >>", "<</A [1]>>"},
        {"<< /A >>", "unexpected-token"},
        {"<< 1 2 >>", "dictionary-key-not-a-name"},
        {"<< /A 1", "unterminated-object"},
        {"[1 2", "unterminated-object"},
        {"", "unterminated-object"},
        {"  % only a comment\n", "unterminated-object"},
        {"]", "unexpected-token"},
        {">>", "unexpected-token"},
        {"endobj", "unexpected-token"},
        {"R", "unexpected-token"},
        {"[/A (b) <63> 1.5 true null [] <<>>]", "[/A (b) <c> 1.5 true null [] <<>>]"},
        {"<</K<</L[1]>>>>", "<</K <</L [1]>>>>"},
        {"1 2 {", "unexpected-byte"},
        {"[1 2 R 3 4 R", "unterminated-object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text), c.expected);
    }
}

// Entries are gathered as written and ordered once at the end: small and large dictionaries, in
// any order, keep every key once, a repeated key keeps its first value (its range tells), and a
// repeat with another value is refused wherever it stands.
TEST(PdfObjectParser, DictionariesOfAnySizeAndOrder) {
    for (const int keys : {1, 3, 16, 17, 40, 300, 20000}) {
        for (const bool repeatDiffers : {false, true}) {
            SCOPED_TRACE(std::to_string(keys) + (repeatDiffers ? " repeat differs" : " repeat agrees"));
            // Written in descending key order, the middle key once more at the end.
            const auto key = [](int i) { return std::string("K").append(std::to_string(1000 + i)); };
            std::string text = "<<";
            for (int i = keys - 1; i >= 0; --i) text.append(" /").append(key(i)).append(" [").append(std::to_string(i)).append("]");
            const int repeated = keys / 2;
            // With three keys the middle one is K1001, written first as [1] and again at the end
            // as [ 1 ], or as [ 2 ] when the repeat must differ. The space after the name in this
            // search keeps a longer key from matching.
            const auto firstAt = text.find(std::string("/").append(key(repeated)).append(" "));
            text.append(" /").append(key(repeated)).append(" [ ");
            text.append(std::to_string(repeatDiffers ? repeated + 1 : repeated)).append(" ] >>");
            if (repeatDiffers) {
                EXPECT_EQ(parsed(text), "duplicate-dictionary-key");
                continue;
            }
            const auto object = parse(text);
            const auto* dictionary = object.dictionary();
            ASSERT_NE(dictionary, nullptr);
            ASSERT_EQ(dictionary->count(), static_cast<std::size_t>(keys));
            std::string previous;
            for (const auto& [key, value] : dictionary->entries()) {
                const auto name = textOf(key);
                // Strictly less, so this proves both the order and that no key was stored twice.
                EXPECT_LT(previous, name);
                previous = name;
            }
            for (int i = 0; i < keys; ++i) {
                const auto* value = dictionary->object(key(i));
                ASSERT_NE(value, nullptr) << i;
                ASSERT_NE(value->array(), nullptr) << i;
                EXPECT_EQ(*value->array()->front().integer(), i);
            }
            const auto* kept = dictionary->object(key(repeated));
            EXPECT_EQ(kept->range.start().rawValue(), static_cast<std::int64_t>(text.find('[', firstAt)));
        }
    }
}

// Arrays small and large (a page tree's /Kids of many thousands), each followed by a small one
// the same parser reads with what its scratch has become.
TEST(PdfObjectParser, ArraysOfAnySize) {
    for (const int members : {0, 1, 300, 20000, 70000}) {
        SCOPED_TRACE(members);
        std::string text = "[";
        for (int i = 0; i < members; ++i) text.append(std::to_string(i)).append(" ");
        text.append("] [7 8]");
        PdfObjectParser parser(sourceOf(text));
        if (members > TeskInputLimits::standard.maximumCollectionCount) {
            EXPECT_EQ(outcome([&] { parser.parseObject(ByteOffset::zero); }), "collection-limit-exceeded");
            continue;
        }
        const auto large = parser.parseObject(ByteOffset::zero);
        ASSERT_NE(large.array(), nullptr);
        ASSERT_EQ(large.array()->size(), static_cast<std::size_t>(members));
        for (int i = 0; i < members; ++i) ASSERT_EQ(*(*large.array())[static_cast<std::size_t>(i)].integer(), i) << i;
        const auto small = parser.parseObject(large.range.end());
        EXPECT_EQ(describe(small), "[7 8]");
    }
}

TEST(PdfObjectParser, RangesAndLookAhead) {
    PdfObjectParser parser(sourceOf("12 0"));
    const auto twelve = parser.parseObject(ByteOffset::zero);
    // After 12 the parser had to read the 0 to look for a reference. The source ends without an R,
    // so 12 stands alone and the 0 must stay queued for nextToken.
    EXPECT_EQ(describe(twelve), "12");
    EXPECT_EQ(twelve.range, rangeOf(0, 2));
    const auto pending = parser.nextToken();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->integer, 0);

    EXPECT_EQ(parse(" 12 0 R ").range, rangeOf(1, 6));
    EXPECT_EQ(parse("[1 2 R 3]").array()->at(0).range, rangeOf(1, 5));
    EXPECT_EQ(parse("<< /A [1] /A [ 1 ] >>").dictionary()->object("A")->range, rangeOf(6, 3));
    EXPECT_EQ(parse(" << /A 1 >> trailer").range, rangeOf(1, 10));

    // A dictionary may be followed by the keyword stream, so a token after it can be read early
    // too; trailer must still reach the next call.
    PdfObjectParser dictionaryThenTrailer(sourceOf("<< /A 1 >> trailer"));
    EXPECT_EQ(describe(dictionaryThenTrailer.parseObject(ByteOffset::zero)), "<</A 1>>");
    EXPECT_TRUE(dictionaryThenTrailer.nextToken()->isKeyword(PdfKeyword::trailer));
}

TEST(PdfObjectParser, NestingAndCollectionLimits) {
    TeskInputLimits one;
    one.maximumNestingDepth = 1;
    EXPECT_EQ(parsed("[1]", one), "[1]");
    EXPECT_EQ(parsed("<< /A 1 >>", one), "<</A 1>>");
    EXPECT_EQ(parsed("[[1]]", one), "nesting-limit-exceeded");
    EXPECT_EQ(parsed("<< /A [1] >>", one), "nesting-limit-exceeded");

    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(parsed(nested(64)).substr(0, 3), "[[[");
    EXPECT_EQ(parsed(nested(65)), "nesting-limit-exceeded");
    EXPECT_EQ(parsed(std::string(100000, '[')), "nesting-limit-exceeded");

    TeskInputLimits two;
    two.maximumCollectionCount = 2;
    EXPECT_EQ(parsed("[1 2]", two), "[1 2]");
    EXPECT_EQ(parsed("[1 2 3]", two), "collection-limit-exceeded");
    EXPECT_EQ(parsed("<< /A 1 /A 1 >>", two), "<</A 1>>");
    // The count is of entries as written: the repeated /A uses up both places, and /B is the third
    // although there are just two distinct keys.
    EXPECT_EQ(parsed("<< /A 1 /A 1 /B 2 >>", two), "collection-limit-exceeded");
}

// Generations stop at 65535. In 1 0 ob the lexer refuses the word before the header can be judged,
// while R is a keyword it knows, so 1 R obj fails as a malformed header instead.
TEST(PdfObjectParser, IndirectObjects) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1 0 obj 5 endobj", "1 0 obj 5 @16"},
        {"1 0 obj 5 % note\nendobj", "1 0 obj 5 @23"},
        {"1 0 obj << /A 1 >>endobj", "1 0 obj <</A 1>> @24"},
        {"1 0 obj 5", "unterminated-object"},
        {"1 0 obj", "unterminated-object"},
        {"1 0 obj 5 6", "unexpected-token"},
        {"1 0 ob 5 endobj", "unsupported-keyword"},
        {"1 R obj", "malformed-object-header"},
        {"/A 0 obj 5 endobj", "malformed-object-header"},
        {"1 0", "malformed-object-header"},
        {"0 0 obj 5 endobj", "invalid-object-reference"},
        {"1 65536 obj 5 endobj", "invalid-object-reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsedIndirect(c.text), c.expected);
    }
}

// With length 3 the data begins at 31, after the 30 bytes through stream and one line feed, and
// ends at 34. The length decides where the data ends, not a search for endstream: 4 takes in the
// line feed and still parses, 2 leaves c as an unknown keyword, 13 swallows endstream so that
// endobj comes in its place, and 400 runs past the source. The length is judged before the marker,
// hence wrong-object-type for 3.0 with nothing after stream.
TEST(PdfObjectParser, Streams) {
    const auto object = [](std::string length, std::string marker = "\n") {
        return "1 0 obj << /Length " + length + " >> stream" + marker + "abc\nendstream endobj";
    };
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {object("3"), "1 0 obj stream<</Length 3>>@31+3 @51"},
        {object("3", "\r\n"), "1 0 obj stream<</Length 3>>@32+3 @52"},
        {object("3", "\r"), "malformed-stream-marker"},
        {object("3", " \n"), "malformed-stream-marker"},
        {object("4"), "1 0 obj stream<</Length 4>>@31+4 @51"},
        {object("2"), "unsupported-keyword"},
        {object("13"), "stream-length-mismatch"},
        {object("400"), "range-out-of-bounds"},
        {object("-1"), "invalid-value"},
        {object("3.0"), "wrong-object-type"},
        {object("5 0 R"), "unresolved-stream-length"},
        {"1 0 obj << >> stream\nabc\nendstream endobj", "missing-key"},
        {"1 0 obj << /Length 3.0 >> stream", "wrong-object-type"},
        {"1 0 obj << /Length 3 >> stream", "malformed-stream-marker"},
        {"1 0 obj << /Length 0 >> stream\r", "malformed-stream-marker"},
        {"1 0 obj << /Length 0 >> stream\n%c\n endstream endobj", "1 0 obj stream<</Length 0>>@31+0 @51"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsedIndirect(c.text), c.expected);
    }

    TeskInputLimits small;
    // The allocation limit also caps the data of a stream: nine bytes pass and ten are refused.
    // The keyword endstream is nine bytes long too, so it still fits as a token.
    small.maximumAllocationBytes = 9;
    EXPECT_EQ(parsed("<</Length 9>>stream\nabcdefghi\nendstream", small), "stream<</Length 9>>@20+9");
    EXPECT_EQ(parsed("<</Length 10>>stream\nabcdefghij\nendstream", small), "stream-length-limit-exceeded");
}

TEST(PdfObjectParser, IndirectLengthHook) {
    const std::string text = "1 0 obj << /Length 5 0 R >> stream\nabc\nendstream endobj";
    std::vector<PdfReference> asked;
    const auto answering = [&](std::optional<PdfObject> answer) {
        // asked is captured by reference and gathers the calls of all hooks made here; answer is
        // copied into each hook because the parameter is gone once answering returns.
        return [&asked, answer](const PdfReference& r) {
            asked.push_back(r);
            return answer;
        };
    };
    // The dictionary keeps the reference 5 0 R; the answer 3 serves only to measure the data, from
    // 35 to 38.
    EXPECT_EQ(parsedIndirect(text, answering(PdfObject{std::int64_t{3}, rangeOf(0, 1)})),
              "1 0 obj stream<</Length 5 0 R>>@35+3 @55");
    // Checked before the next hook runs, since later calls append to the same list; one parse has
    // asked exactly once.
    EXPECT_EQ(asked, (std::vector<PdfReference>{{5, 0}}));
    EXPECT_EQ(parsedIndirect(text, answering(PdfObject{PdfNull{}, rangeOf(0, 4)})), "wrong-object-type");
    EXPECT_EQ(parsedIndirect(text, answering(std::nullopt)), "unresolved-stream-length");
    EXPECT_EQ(parsedIndirect(text, answering(PdfObject{PdfReference{5, 0}, rangeOf(0, 5)})), "wrong-object-type");
    EXPECT_EQ(parsedIndirect(text, [](const PdfReference&) -> std::optional<PdfObject> {
                  throw PdfObjectError(PdfObjectError::Reason::invalidValue);
              }),
              "invalid-value");
}

TEST(PdfObjectParser, TokenBudgetCoversTheParsersLife) {
    TeskInputLimits five;
    five.maximumTokenCount = 5;
    // The opening bracket, 1, the comment, 2 and the closing bracket use up all five tokens;
    // offset 10 holds the 3, which would be the sixth.
    PdfObjectParser parser(sourceOf("[1 %c\n 2] 3", five));
    EXPECT_EQ(describe(parser.parseObject(ByteOffset::zero)), "[1 2]");
    EXPECT_EQ(outcome([&] { parser.parseObject(ByteOffset(10)); }), "token-limit-exceeded");
    // The text is 11 bytes long, so 12 is refused as an offset before the spent budget comes into
    // play.
    EXPECT_EQ(outcome([&] { parser.parseObject(ByteOffset(12)); }), "range-out-of-bounds");
}

} // namespace
} // namespace tesk
