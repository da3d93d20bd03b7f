/*
 * Checks how a lexer cuts PDF text into tokens, and which named reason it gives when it refuses.
 * One table of inputs, expected results and end offsets drives two tests, the first with the
 * standard limits and the second with a tiny window and shifted input. lexOne turns a token or a
 * thrown error into one string, so both fit the same column. Tests of copies, budgets and
 * positions hold a lexer of their own, since they look at state kept between calls.
 */
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace tesk::testing;

// A token rendered as kind:payload, or the reason of the failure.
// Through a source that lends its bytes (memory) or one that is read (`lent` false).
std::string lexOne(std::string_view text, const TeskInputLimits& limits, std::int64_t* end = nullptr,
                   bool lent = true) {
    PdfLexer lexer(lent ? sourceOf(text, limits) : readingSourceOf(text, limits));
    try {
        const auto token = lexer.nextToken();
        if (!token) return "none";
        // Written only once a token has come back, so a caller that preset -1 still finds -1 after
        // an error or at the end of the source.
        if (end) *end = token->range.end().rawValue();
        switch (token->kind) {
        case PdfTokenKind::integer: return "int:" + std::to_string(token->integer);
        case PdfTokenKind::real: return "real:" + describe(PdfObject{token->real, token->range});
        case PdfTokenKind::boolean: return token->boolean ? "bool:true" : "bool:false";
        case PdfTokenKind::name: return "name:" + textOf(token->bytes);
        case PdfTokenKind::literalString: return "lit:" + textOf(token->bytes);
        case PdfTokenKind::hexString: return "hex:" + textOf(token->bytes);
        case PdfTokenKind::keyword: return "kw:" + std::string(rawValue(token->keyword));
        case PdfTokenKind::null: return "null";
        case PdfTokenKind::arrayStart: return "[";
        case PdfTokenKind::arrayEnd: return "]";
        case PdfTokenKind::dictionaryStart: return "<<";
        case PdfTokenKind::dictionaryEnd: return ">>";
        case PdfTokenKind::comment: return "comment";
        }
    } catch (const TeskDiagnosableError& e) {
        return e.diagnosticCode().name();
    }
    return "?";
}

struct LexCase {
    std::string input;
    std::string expected;
    std::int64_t end; // end of the token's range, -1 when it fails or is absent
};

// The end offsets count source bytes, not payload bytes: /A#20B is six bytes long but yields the
// three bytes A, space, B. Numbers are bounded by value and by length: 9223372036854775808 is one
// past the largest 64-bit integer although its negative fits, and 65 digits are refused as too
// long, not as an overflow.
const std::vector<LexCase>& lexCases() {
    // Some rows worked out: (\101\12) holds octal 65 and 10, giving A and a line feed; (\0053)
    // stops after three octal digits and keeps the 3 as text; \400 is 256 and does not fit a byte.
    // <486> fills its odd last digit with a zero to make 0x60, the backquote. A raw CR LF inside a
    // string becomes one line feed, and after a backslash it vanishes. The line end after %abc is
    // outside the comment's range.
    static const std::vector<LexCase> cases = {
        {"", "none", -1},
        {" \t\r\n\f", std::string("none"), -1},
        {std::string("\0 ", 2), "none", -1},
        {"%abc\r\nx", "comment", 4},
        {"%", "comment", 1},
        {"/A#20B", "name:A B", 6},
        {"/A#2 ", "invalid-escape", -1},
        {"/A#G0", "invalid-escape", -1},
        {"/A#00", "invalid-escape", -1},
        {"/A#2", "invalid-escape", -1},
        {"/ x", "name:", 1},
        {"/A/B", "name:A", 2},
        {"/A\x80", "unexpected-byte", -1},
        {"/A\x7f", "unexpected-byte", -1},
        {"(a(b)c)", "lit:a(b)c", 7},
        {"(a\\)", "unterminated-token", -1},
        {"(a\\", "unterminated-token", -1},
        {"(\\101\\12)", "lit:A\n", 9},
        {"(\\0053)", std::string("lit:\x05") + "3", 7},
        {"(\\400)", "invalid-escape", -1},
        {"(\\a)", "invalid-escape", -1},
        {"(x\\\r\ny)", "lit:xy", 7},
        {"(x\\\ny)", "lit:xy", 6},
        {"(x\r\ny)", "lit:x\ny", 6},
        {"(x\ry)", "lit:x\ny", 5},
        {"(\\n\\r\\t\\b\\f\\(\\)\\\\)", "lit:\n\r\t\b\f()\\", 18},
        {"(", "unterminated-token", -1},
        {"<48 65 6C>", "hex:Hel", 10},
        {"<486>", "hex:H`", 5},
        {"<>", "hex:", 2},
        {"<4G>", "invalid-hex-digit", -1},
        {"<", "unterminated-token", -1},
        {"<<", "<<", 2},
        {">>", ">>", 2},
        {"> ", "unexpected-byte", -1},
        {">", "unexpected-byte", -1},
        {"{", "unexpected-byte", -1},
        {"}", "unexpected-byte", -1},
        {")", "unexpected-byte", -1},
        {"[", "[", 1},
        {"]", "]", 1},
        {"true", "bool:true", 4},
        {"false", "bool:false", 5},
        {"null", "null", 4},
        {"True", "unsupported-keyword", -1},
        {"endObj", "unsupported-keyword", -1},
        {"BT", "unsupported-keyword", -1},
        {"\"", "unsupported-keyword", -1},
        {"R", "kw:R", 1},
        {"f", "kw:f", 1},
        {"n", "kw:n", 1},
        {"startxref", "kw:startxref", 9},
        {"endstream", "kw:endstream", 9},
        {"0", "int:0", 1},
        {"-0", "int:0", 2},
        {"+17", "int:17", 3},
        {"007", "int:7", 3},
        {"9223372036854775807", "int:9223372036854775807", 19},
        {"9223372036854775808", "numeric-overflow", -1},
        {"-9223372036854775808", "int:-9223372036854775808", 20},
        {".5", "real:0.5", 2},
        {"5.", "real:5", 2},
        {"-.5", "real:-0.5", 3},
        {".", "malformed-number", -1},
        {"+", "malformed-number", -1},
        {"-", "malformed-number", -1},
        {"-.", "malformed-number", -1},
        {"1.2.3", "malformed-number", -1},
        {"1e5", "malformed-number", -1},
        {"--1", "malformed-number", -1},
        {"1a", "malformed-number", -1},
        {"1-", "malformed-number", -1},
        {std::string(65, '1'), "token-too-long", -1},
        {"1" + std::string(400, '0') + ".5", "token-too-long", -1},
        {"12(", "int:12", 2},
    };
    return cases;
}

TEST(PdfLexer, TokensAndRefusals) {
    for (const auto& c : lexCases()) {
        SCOPED_TRACE(c.input);
        std::int64_t end = -1;
        EXPECT_EQ(lexOne(c.input, TeskInputLimits::standard, &end), c.expected);
        EXPECT_EQ(end, c.end);
    }
}

// A 16-byte window: every case shifted by 0 to 15 blanks crosses a refill at every byte.
TEST(PdfLexer, SameTokensAcrossWindowRefills) {
    TeskInputLimits small;
    small.maximumAllocationBytes = 16;
    for (const auto& c : lexCases()) {
        // A token must fit the window whole, so longer rows such as the 19-digit integer would be
        // refused as too long here instead of giving the result in the table.
        if (c.input.size() > 16) continue;
        // With 14 blanks in front, null occupies offsets 14 to 17, two bytes on each side of the
        // 16-byte mark.
        for (std::size_t pad = 0; pad < 16; ++pad) {
            for (const bool lent : {true, false}) {
                SCOPED_TRACE(std::string(c.input).append(" shifted by ").append(std::to_string(pad)).append(lent ? ", lent" : ", read"));
                std::int64_t end = -1;
                const auto got = lexOne(std::string(pad, ' ') + c.input, small, &end, lent);
                EXPECT_EQ(got, c.expected);
                EXPECT_EQ(end, c.end < 0 ? -1 : c.end + static_cast<std::int64_t>(pad));
            }
        }
    }
}

// A copy reads on from its own window, also once the lexer it was copied from is gone; from
// a source that is read, the window is a buffer the copy must not share.
TEST(PdfLexer, CopiesReadOnAlone) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text.append("/K").append(std::to_string(i)).append(" ");
    for (const bool lent : {true, false}) {
        SCOPED_TRACE(lent ? "lent" : "read");
        const auto source = lent ? sourceOf(text) : readingSourceOf(text);
        auto original = std::make_unique<PdfLexer>(source);
        // Uses up K0 to K9, so both copies must take over a position in the middle of the text;
        // the loop below therefore starts at 10.
        for (int i = 0; i < 10; ++i) original->nextToken();
        PdfLexer copy(*original);
        PdfLexer assigned(source);
        assigned = *original;
        // Destroying the original before either copy reads again would expose a copy that still
        // points into its buffer.
        original.reset();
        for (int i = 10; i < 3000; ++i) {
            const auto a = copy.nextToken();
            const auto b = assigned.nextToken();
            ASSERT_TRUE(a && b);
            ASSERT_EQ(textOf(a->bytes), std::string("K").append(std::to_string(i)));
            ASSERT_EQ(*a, *b);
        }
        EXPECT_FALSE(copy.nextToken());
    }
}

TEST(PdfLexer, LongTokensCrossTheWindow) {
    const std::string longName = std::string("/").append(70000, 'N');
    const std::string longString = std::string("(").append(100000, 's').append(")");
    // The name starts at offset 65530, six bytes short of 64 KiB, and runs to 135531. The string
    // below is more than 100000 bytes long from the very start of its source.
    EXPECT_EQ(lexOne(std::string(65530, ' ') + longName, TeskInputLimits::standard), "name:" + std::string(70000, 'N'));
    EXPECT_EQ(lexOne(longString, TeskInputLimits::standard), "lit:" + std::string(100000, 's'));
}

TEST(PdfLexer, StringNestingLimit) {
    TeskInputLimits two;
    two.maximumNestingDepth = 2;
    EXPECT_EQ(lexOne("((x))", two), "lit:(x)");
    EXPECT_EQ(lexOne("(((x)))", two), "string-nesting-limit-exceeded");
    TeskInputLimits zero;
    zero.maximumNestingDepth = 0;
    // Under a limit of two the outer parentheses counted as a level, since three pairs were
    // refused. A string without inner parentheses passes even at zero; it is the inner one that
    // gets refused.
    EXPECT_EQ(lexOne("(x)", zero), "lit:x");
    EXPECT_EQ(lexOne("(a(b))", zero), "string-nesting-limit-exceeded");
}

TEST(PdfLexer, TokenBudgets) {
    TeskInputLimits three;
    three.maximumTokenCount = 3;
    PdfLexer lexer(sourceOf("1 %c\n2 3 ", three));
    EXPECT_TRUE(lexer.nextToken());
    EXPECT_TRUE(lexer.nextToken()); // the comment counts
    EXPECT_TRUE(lexer.nextToken());
    // The fourth token is refused, and asking again repeats the refusal instead of moving on to
    // the end.
    EXPECT_EQ(outcome([&] { lexer.nextToken(); }), "token-limit-exceeded");
    EXPECT_EQ(outcome([&] { lexer.nextToken(); }), "token-limit-exceeded");

    PdfLexer atEnd(sourceOf("1 2 3   ", three));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(atEnd.nextToken());
    EXPECT_FALSE(atEnd.nextToken()); // the end of the source does not count
    // The blanks after the last token are consumed while looking for the end, so the position is
    // 8, the length of the text, and not 5.
    EXPECT_EQ(atEnd.position().rawValue(), 8);

    // Without any allocation not even the first byte can be read: refused as a limit.
    TeskInputLimits none;
    none.maximumAllocationBytes = 0;
    for (const char* text : {"1", "[", "<<", "/A", "(x)", "<41>", "%"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(lexOne(text, none), "allocation-limit-exceeded");
    }
    TeskInputLimits one;
    one.maximumAllocationBytes = 1;
    // One byte can now be read, so the refusal is no longer about allocation but about tokens that
    // need two bytes; a single bracket still fits.
    EXPECT_EQ(lexOne("<<", one), "token-too-long");
    EXPECT_EQ(lexOne("()", one), "token-too-long");
    EXPECT_EQ(lexOne("[", one), "[");
}

TEST(PdfLexer, PositionSeekAndFailureState) {
    PdfLexer lexer(sourceOf("  12 /A"));
    EXPECT_EQ(lexer.skipWhitespace()->rawValue(), 2);
    lexer.seek(ByteOffset(5));
    EXPECT_EQ(lexer.nextToken()->range, rangeOf(5, 2));
    // The text has seven bytes: its end, offset 7, can be sought, but offset 8 cannot.
    EXPECT_EQ(outcome([&] { lexer.seek(ByteOffset(8)); }), "range-out-of-bounds");
    lexer.seek(ByteOffset(7));
    EXPECT_FALSE(lexer.nextToken());
    EXPECT_EQ(outcome([&] { lexer.readToken(ByteOffset(7)); }), "unterminated-token");
    // Offset 1 is a blank, and readToken leaves skipping blanks to its caller. EXPECT_DEATH makes
    // the call in a child process, so this test goes on after the abort.
    EXPECT_DEATH(lexer.readToken(ByteOffset(1)), "PDF token read at white space");

    PdfLexer failing(sourceOf(" {1"));
    EXPECT_EQ(outcome([&] { failing.nextToken(); }), "unexpected-byte");
    // After a refusal the position stands on the offending byte, past the blank, and the failed
    // attempt has still been charged to the token count.
    EXPECT_EQ(failing.position().rawValue(), 1);
    EXPECT_EQ(failing.tokenCount(), 1);
}

TEST(PdfLexicalError, CodesAndMessageKinds) {
    // Going through all reasons forces a choice for each new one: the three limits listed here get
    // the limit message, and any other reason must give the syntax message.
    for (const auto reason : allCases<PdfLexicalErrorReason>()) {
        const PdfLexicalError error(reason);
        const bool limit = reason == PdfLexicalErrorReason::tokenTooLong ||
                           reason == PdfLexicalErrorReason::tokenLimitExceeded ||
                           reason == PdfLexicalErrorReason::stringNestingLimitExceeded;
        EXPECT_EQ(error.userMessage(), limit ? pdfLimitMessage() : pdfSyntaxMessage());
        EXPECT_EQ(error.diagnosticCode().domain(), TeskErrorDomain::pdf);
    }
    EXPECT_EQ(allCases<PdfKeyword>().size(), 10u);
    EXPECT_EQ(fromRawValue<PdfKeyword>("obj"), PdfKeyword::object);
    EXPECT_EQ(fromRawValue<PdfKeyword>("Obj"), std::nullopt);
}

} // namespace
} // namespace tesk
