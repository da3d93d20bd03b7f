/*
 * Pins down the exact bytes the serializer writes for PDF values, and the reason it gives when it
 * refuses one. Scalars, collections and streams go through small helpers that return either the
 * text or the refusal; indirect objects are written straight into a byte buffer. Two tests also
 * use the parser: one compares writing a parsed dictionary with a changed entry against writing an
 * edited copy of it, the other reads written bytes back and expects the same value. Output is
 * appended to the caller's buffer, so some tests start with bytes already in it.
 */
#include "pdf/write/PdfObjectSerializer.hpp"

#include "pdf/read/PdfObjectParser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tesk {
namespace {

using V = PdfWritableValue;
using Reason = PdfWriterError::Reason;

// Each character becomes one byte unchanged, so "\xC3\xA9" gives the two bytes C3 and A9.
PdfBytes bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const PdfBytes& b) { return {b.begin(), b.end()}; }

std::string written(const V& value, const TeskInputLimits& limits = TeskInputLimits::standard) {
    PdfBytes out;
    PdfObjectSerializer(limits).writeValue(value, out, 0);
    return text(out);
}

// No value means that the write succeeded. Only PdfWriterError is caught; any other exception goes
// through and fails the test.
std::optional<Reason> refusal(const V& value, const TeskInputLimits& limits = TeskInputLimits::standard) {
    try {
        written(value, limits);
    } catch (const PdfWriterError& error) {
        return error.reason;
    }
    return std::nullopt;
}

// Wraps a null in the given number of arrays: 0 gives null, 2 gives [[null]]. The number is
// therefore the nesting depth that the limit tests measure.
V nested(int arrays) {
    V value = V::null();
    for (int i = 0; i < arrays; ++i) {
        value = V::array({value});
    }
    return value;
}

// In names, bytes outside '!' to '~', delimiters and '#' become # with two hex digits, so 0x7E
// stays and 0x7F is escaped. Literal strings keep the space and use three octal digits: a newline,
// 10, is \012 and 0xFF is \377. The full three digits keep a digit that follows from being read as
// part of the escape.
TEST(PdfObjectSerializer, ScalarsGolden) {
    const struct {
        V value;
        std::string text;
    } rows[] = {
        {V::integer(0), "0"},
        {V::integer(-17), "-17"},
        {V::integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {V::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {V::fixedWidthInteger(0, 10), "0000000000"},
        {V::fixedWidthInteger(12345, 5), "12345"},
        {V::fixedWidthInteger(42, 64), std::string(62, '0') + "42"},
        {V::boolean(true), "true"},
        {V::boolean(false), "false"},
        {V::null(), "null"},
        {V::reference({12, 3}), "12 3 R"},
        {V::name({}), "/"},
        {V::name(bytes("A B#")), "/A#20B#23"},
        {V::name({0xE9, 0x01, 0x7F, 0x7E, '!'}), "/#E9#01#7F~!"},
        {V::name(bytes("%()/<>[]{}")), "/#25#28#29#2F#3C#3E#5B#5D#7B#7D"},
        {V::literalString(bytes("a(b)\n")), "(a\\(b\\)\\012)"},
        {V::literalString({'\\', 0x00, 0xFF, 0x1F, ' ', '~', 0x7F, '\r'}), "(\\\\\\000\\377\\037 ~\\177\\015)"},
        {V::literalString({}), "()"},
        {V::hexString({0x0A, 0xFF}), "<0AFF>"},
        {V::hexString({}), "<>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(written(row.value), row.text);
    }
}

// Text is limited to 64 characters, and a zero beside the point is given up to stay within it.
// 1e61 takes 62 digits and ".0", exactly 64; 1e62 has 63 digits, so only "." fits; 1e63 would need
// 65 and is refused. In the same way 1e-62 keeps its leading zero, 1e-63 drops it and 1e-64 is
// refused. A minus sign uses up one character, which moves each of these bounds by one power of
// ten.
TEST(PdfObjectSerializer, RealNumbersArePlainShortestDecimals) {
    const struct {
        double value;
        std::string text;
    } rows[] = {
        {1.0, "1.0"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12.5, "12.5"},
        {100.0, "100.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-5, "0.00001"},
        {1.5e16, "15" + std::string(15, '0') + ".0"},
        {123456789012345678.0, "123456789012345680.0"},
        {1e20, "1" + std::string(20, '0') + ".0"},
        {1e61, "1" + std::string(61, '0') + ".0"},
        {1e62, "1" + std::string(62, '0') + "."},
        {-1e61, "-1" + std::string(61, '0') + "."},
        {1e-62, "0." + std::string(61, '0') + "1"},
        {1e-63, "." + std::string(62, '0') + "1"},
        {-1e-62, "-." + std::string(61, '0') + "1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740993.0, "9007199254740992.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(written(V::real(row.value)), row.text);
        EXPECT_LE(row.text.size(), 64u);
        // Reading the text back must give the same double. Negative zero equals zero in this
        // comparison, so its sign is checked by the text alone.
        EXPECT_EQ(std::stod(row.text), row.value);
    }
    for (const double value : {1e63, -1e62, 1e-64, -1e-63, 5e-324, std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(refusal(V::real(value)), Reason::unwritableRealNumber);
    }
}

// A fixed width has to hold all digits and has no place for a sign: 12345 does not fit 4, and -1
// is refused at any room to spare. Width 64 is accepted above, 65 and 0 are not. A zero byte is
// refused in a name and in a dictionary key alike, rather than written as #00.
TEST(PdfObjectSerializer, UnwritableScalars) {
    EXPECT_EQ(refusal(V::fixedWidthInteger(12345, 4)), Reason::unwritableInteger);
    EXPECT_EQ(refusal(V::fixedWidthInteger(-1, 5)), Reason::unwritableInteger);
    EXPECT_EQ(refusal(V::fixedWidthInteger(1, 0)), Reason::unwritableInteger);
    EXPECT_EQ(refusal(V::fixedWidthInteger(1, 65)), Reason::unwritableInteger);
    EXPECT_EQ(refusal(V::name({'a', 0x00})), Reason::unwritableName);
    V::Dictionary zeroKey;
    zeroKey.emplace(PdfBytes{'K', 0x00}, V::null());
    EXPECT_EQ(refusal(V::dictionary(zeroKey)), Reason::unwritableName);
}

TEST(PdfObjectSerializer, DictionariesAndArraysAreCanonical) {
    EXPECT_EQ(written(V::dictionaryFromTextKeys({{"Type", V::nameFromText("Catalog")}, {"Pages", V::reference({3, 0})}})),
              "<</Pages 3 0 R /Type /Catalog>>");
    EXPECT_EQ(written(V::dictionaryFromTextKeys({{"B", V::integer(1)}, {"Ab", V::integer(2)}, {"A", V::integer(3)}})),
              "<</A 3 /Ab 2 /B 1>>");
    // Keys are ordered by unsigned byte value, so 0xC3 comes after 'z' (0x7A). Comparing signed
    // characters would turn the two around.
    V::Dictionary highBytes;
    highBytes.emplace(PdfBytes{0xC3, 0xA9}, V::integer(1));
    highBytes.emplace(bytes("z"), V::integer(2));
    EXPECT_EQ(written(V::dictionary(highBytes)), "<</z 2 /#C3#A9 1>>");
    EXPECT_EQ(written(V::dictionary({})), "<<>>");
    EXPECT_EQ(written(V::array({})), "[]");
    EXPECT_EQ(written(V::array({V::integer(1), V::real(2.5), V::array({V::null()}), V::dictionary({})})),
              "[1 2.5 [null] <<>>]");
}

TEST(PdfObjectSerializer, StreamsGetTheirLengthInSortedPlace) {
    EXPECT_EQ(written(V::streamFromTextKeys({{"Type", V::nameFromText("XObject")}, {"Filter", V::nameFromText("X")}},
                                            bytes("hello"))),
              "<</Filter /X /Length 5 /Type /XObject>>\nstream\nhello\nendstream");
    // 'a' sorts before 'e', and a key comes before a longer key that starts with it, so /Length
    // belongs between /La and /Lengthy.
    EXPECT_EQ(written(V::streamFromTextKeys({{"La", V::integer(1)}, {"Lengthy", V::integer(2)}}, {})),
              "<</La 1 /Length 0 /Lengthy 2>>\nstream\n\nendstream");
    // The three newlines are the end of the "stream" line, the one-byte body and the separator
    // before "endstream"; only the body counts for /Length.
    EXPECT_EQ(written(V::streamFromTextKeys({}, bytes("\n"))), "<</Length 1>>\nstream\n\n\nendstream");
    // A caller's own /Length is refused even when it is right, as 5 is for "hello".
    EXPECT_EQ(refusal(V::streamFromTextKeys({{"Length", V::integer(5)}}, bytes("hello"))),
              Reason::streamLengthWrittenByCaller);
}

TEST(PdfObjectSerializer, NestingAndCollectionLimits) {
    PdfBytes out;
    // 64 levels are the most the standard limits allow; a refusal here would throw and fail the
    // test.
    PdfObjectSerializer(TeskInputLimits::standard).writeIndirectObject(nested(64), 1, 0, out);
    EXPECT_EQ(refusal(nested(65)), Reason::nestingLimitExceeded);

    const TeskInputLimits tight{.maximumNestingDepth = 2, .maximumCollectionCount = 2};
    // The array is level 1 and the dictionary level 2, which uses up the depth of 2.
    EXPECT_EQ(written(V::array({V::dictionaryFromTextKeys({{"A", V::integer(1)}})}), tight), "[<</A 1>>]");
    EXPECT_EQ(refusal(V::array({V::array({V::array({})})}), tight), Reason::nestingLimitExceeded);
    // A stream counts as one level together with its dictionary, so it fits inside one array but
    // not inside two.
    EXPECT_EQ(refusal(V::array({V::streamFromTextKeys({}, {})}), tight), std::nullopt);
    EXPECT_EQ(refusal(V::array({V::array({V::streamFromTextKeys({}, {})})}), tight), Reason::nestingLimitExceeded);
    EXPECT_EQ(refusal(V::array({V::integer(1), V::integer(2), V::integer(3)}), tight), Reason::collectionLimitExceeded);
    // The /Length the serializer adds counts as an entry.
    EXPECT_EQ(refusal(V::streamFromTextKeys({{"A", V::integer(1)}, {"B", V::integer(2)}}, {}), tight),
              Reason::collectionLimitExceeded);
    EXPECT_EQ(refusal(V::dictionaryFromTextKeys({{"A", V::integer(1)}, {"B", V::integer(2)}}), tight), std::nullopt);
}

TEST(PdfObjectSerializer, IndirectObjectFraming) {
    // The two bytes already in the buffer must stay in front of the object.
    PdfBytes out = bytes("xx");
    const auto length = PdfObjectSerializer(TeskInputLimits::standard).writeIndirectObject(V::null(), 7, 0, out);
    EXPECT_EQ(text(out), "xx7 0 obj\nnull\nendobj\n");
    // The 19 bytes run from the 7 to the end of "endobj". Neither the earlier "xx" nor the final
    // newline is counted.
    EXPECT_EQ(length, 19);

    out.clear();
    PdfObjectSerializer(TeskInputLimits::standard)
        .writeIndirectObject(V::streamFromTextKeys({}, bytes("ab")), 12, 65535, out);
    EXPECT_EQ(text(out), "12 65535 obj\n<</Length 2>>\nstream\nab\nendstream\nendobj\n");
}

// A parsed dictionary with one entry set is written as its writable copy with that entry set:
// the same bytes, or the same refusal.
TEST(PdfObjectSerializer, ParsedDictionaryWithEntryIsWrittenAsItsCopy) {
    // With depth 3, a dictionary holding [[1]] just fits and one holding [[[1]]] does not. With
    // count 3, adding a fourth entry is refused while replacing one of three is not.
    const TeskInputLimits tight{.maximumNestingDepth = 3, .maximumCollectionCount = 3};
    const auto annots = V::array({V::reference({5, 0})});
    const struct {
        std::string dictionary;
        std::string key;
        TeskInputLimits limits = TeskInputLimits::standard;
        std::optional<Reason> expected{};
        bool unwritableValue = false;
    } rows[] = {
        {"<<>>", "Annots"},
        {"<</Type /Page /Parent 2 0 R /Contents 4 0 R>>", "Annots"},
        {"<</Type /Page /Annots null /Z 1>>", "Annots"},
        {"<</Type /Page /Annots [1 0 R (x)] /Z 1>>", "Annots"},
        // Before, between and after the keys, a prefix of one, one it is a prefix of, the empty key.
        {"<</B 1 /D 2>>", "A"},
        {"<</B 1 /D 2>>", "C"},
        {"<</B 1 /D 2>>", "E"},
        {"<</Annot 1 /Annotsz 2>>", "Annots"},
        {"<</B 1>>", ""},
        {"<</#C3#A9 1 /z 2>>", "\xC3\xA9"},
        {"<</K [1.5 -0.25 true false null <00FF> (a\\(b) /N#20#23 [[]] <</X 1>>] /M 123456789012>>", "Annots"},
        // The limits count the entry set, and replacing one adds none.
        {"<</A 1 /B 2 /C 3>>", "Annots", tight, Reason::collectionLimitExceeded},
        {"<</A 1 /Annots 2 /C 3>>", "Annots", tight},
        {"<</A [[[1]]]>>", "Annots", tight, Reason::nestingLimitExceeded},
        {"<</A [[1]]>>", "Annots", tight},
        {"<</A [1 2 3 4]>>", "Annots", tight, Reason::collectionLimitExceeded},
        // The first refusal in written order: the entry set (a name with a zero byte), or one before it.
        {"<</B [1 2 3 4]>>", "A", tight, Reason::unwritableName, true},
        {"<</B [1 2 3 4]>>", "C", tight, Reason::collectionLimitExceeded, true},
        {"<</B 1>>", "C", {}, Reason::unwritableName, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dictionary + " " + row.key);
        // Wrapped as an indirect object because the parser is asked for one, starting at byte 0.
        const DataByteSource source(bytes("1 0 obj\n" + row.dictionary + "\nendobj\n"), TeskInputLimits::standard);
        const auto parsed = PdfObjectParser(source).parseIndirectObject(ByteOffset::zero);
        const auto* dictionary = parsed.object.dictionary();
        ASSERT_NE(dictionary, nullptr);
        const PdfObjectSerializer serializer(row.limits);
        const auto outcome = [](const auto& write) -> std::pair<std::optional<Reason>, std::string> {
            PdfBytes out = bytes("xx");
            try {
                const auto length = write(out);
                // The 3 is the "xx" in front plus the newline after "endobj", neither of which is
                // in the returned length.
                EXPECT_EQ(static_cast<std::size_t>(length) + 3, out.size());
            } catch (const PdfWriterError& error) {
                // What was written before a refusal is dropped, so refusals are compared by reason
                // alone.
                return {error.reason, {}};
            }
            return {std::nullopt, text(out)};
        };
        const auto value = row.unwritableValue ? V::name({'x', 0x00}) : annots;
        // No row contains a stream, so no source is passed; the round trip below has stream bodies
        // to fetch and passes one.
        auto copy = V::fromParsedObject(parsed.object, std::nullopt);
        // Replaces the entry if the key is there and adds it otherwise, which is the behaviour the
        // direct write has to match.
        std::get<V::Dictionary>(copy.value).insert_or_assign(bytes(row.key), value);
        const auto expected = outcome([&](PdfBytes& out) { return serializer.writeIndirectObject(copy, 7, 2, out); });
        const auto actual = outcome([&](PdfBytes& out) {
            return serializer.writeIndirectDictionaryWithEntry(*dictionary, bytes(row.key), value, 7, 2, out);
        });
        // Checks the copy against the table first. Comparing the two ways of writing alone would
        // pass if both were wrong in the same manner.
        EXPECT_EQ(expected.first, row.expected);
        EXPECT_EQ(actual, expected);
    }
}

// Everything written parses back, through our own reader, to the value that was written.
TEST(PdfObjectSerializer, WrittenValuesReadBackEqual) {
    // Holds the values most likely to be changed on the way: unbalanced parentheses, line ends and
    // zero bytes in strings, delimiters in a name, an empty key and reals at the edge of the
    // length limit. The stream names a filter, but its bytes are not compressed data; bodies
    // travel as they are, without decoding.
    V::Dictionary keys = V::nameKeyedEntries({
        {"Int", V::integer(-9223372036854775807LL)},
        {"Fixed", V::fixedWidthInteger(77, 10)},
        {"Reals", V::array({V::real(0.1), V::real(-1e-62), V::real(1e61), V::real(-0.0), V::real(2.5)})},
        {"Flags", V::array({V::boolean(true), V::boolean(false), V::null()})},
        {"Odd name", V::name({'#', 0x01, 0xFF, '/', ' ', '(', ')'})},
        {"Literal", V::literalString({'(', ')', '\\', 0x00, '\n', '\r', 0xFF, ')', 'x'})},
        {"Hex", V::hexString({0x00, 0xAB})},
        {"Ref", V::reference({5, 0})},
        {"Deep", nested(10)},
        {"Stream", V::streamFromTextKeys({{"Filter", V::nameFromText("FlateDecode")}}, {0x00, 'e', 'n', 'd', 0xFF})},
        {"", V::dictionary({})},
    });
    keys.emplace(PdfBytes{0xE9, '#'}, V::integer(1));
    // The second stream's body is the word "endstream" itself, so a reader that looked for that
    // word instead of using /Length would cut it short.
    const V original = V::array({V::dictionary(keys), V::streamFromTextKeys({}, bytes("endstream"))});

    PdfBytes out;
    PdfObjectSerializer(TeskInputLimits::standard).writeIndirectObject(original, 4, 0, out);
    const DataByteSource source(out, TeskInputLimits::standard);
    PdfObjectParser parser(source);
    const auto parsed = parser.parseIndirectObject(ByteOffset::zero);
    EXPECT_EQ(parsed.reference, (PdfReference{4, 0}));
    // The source is needed here because a parsed stream gives its body as a range in the source,
    // not as bytes.
    const V copy = V::fromParsedObject(parsed.object, source);

    // A fixed-width integer reads back as a plain integer; everything else is the same value.
    V expected = original;
    // The value was written as 0000000077, and the leading zeros leave no trace in the number read
    // back.
    std::get<V::Dictionary>(std::get<V::Array>(expected.value)[0].value).at(bytes("Fixed")) = V::integer(77);
    EXPECT_EQ(copy, expected);
    // The parsed range ends with "endobj", so adding the one newline after it accounts for every
    // byte written.
    EXPECT_EQ(parsed.range.length().rawValue() + 1, static_cast<std::int64_t>(out.size()));
}

} // namespace
} // namespace tesk
