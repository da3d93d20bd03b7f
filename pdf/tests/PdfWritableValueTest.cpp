/*
 * Checks the values that the PDF writer puts out: how they compare, how text keys become bytes,
 * and how parsed objects are copied into them. Copying starts from text that is parsed together
 * with its source, because a parsed stream holds just the range of its body. The expected values
 * are built with the same factory functions, so the copy tests rely on the equality checked before
 * them. The writer's error reasons are tested here too, with their names and messages.
 */
#include "pdf/write/PdfWritableValue.hpp"

#include "pdf/read/PdfObjectParser.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tesk {
namespace {

using V = PdfWritableValue;
using Reason = PdfWriterError::Reason;

PdfBytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Keeps the source beside the object, since copying a stream has to read its body from there.
struct Parsed {
    DataByteSource source;
    PdfObject object;
};

Parsed parse(std::string_view text) {
    DataByteSource source(bytes(text), TeskInputLimits::standard);
    PdfObjectParser parser(source);
    auto object = parser.parseObject(ByteOffset::zero);
    return {source, object};
}

TEST(PdfWriterError, ReasonsCodesAndMessages) {
    // The messages below are compared as English text, so the language is fixed first and reset at
    // the end of the test.
    teskSetPreferredLanguages({"en"});
    // The names must stand in the order of the enum, because each is matched with its reason by
    // index.
    const char* raw[] = {
        "source-does-not-end-at-a-revision-boundary", "encrypted-source-document", "nothing-staged-to-append",
        "object-number-not-reserved", "object-staged-twice", "reserved-object-number-not-written",
        "replaced-object-not-in-document", "staged-reference-does-not-resolve", "unwritable-name",
        "unwritable-integer", "unwritable-real-number", "stream-length-written-by-caller",
        "stream-body-not-copyable", "written-nesting-limit-exceeded", "written-collection-limit-exceeded",
        "staged-object-limit-exceeded", "staged-output-limit-exceeded", "output-size-limit-exceeded",
        "cross-reference-offset-too-large", "unsupported-trailer-entry", "update-already-finished",
    };
    const auto cases = allCases<Reason>();
    // Stops the test when the counts differ, before the loop could read past the end of `raw`.
    ASSERT_EQ(cases.size(), std::size(raw));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(raw[i]);
        const PdfWriterError error(cases[i]);
        EXPECT_EQ(fromRawValue<Reason>(raw[i]), cases[i]);
        EXPECT_EQ(error.diagnosticCode(), TeskDiagnosticCode(TeskErrorDomain::pdf, raw[i]));
        EXPECT_TRUE(error.diagnosticFields().empty());
        // Indexes 13 to 18 run from the nesting limit to the cross-reference offset and share the
        // size message. A reason inserted before or among them shifts these bounds.
        const bool limit = i >= 13 && i <= 18;
        EXPECT_EQ(error.userMessage(), limit ? "This file is larger or more deeply structured than Tesk will process."
                                             : "Tesk could not append a revision to this file. Nothing was written.");
    }
    // A name that resembles the real ones but is not among them must give no reason.
    EXPECT_EQ(fromRawValue<Reason>("object-limit-exceeded"), std::nullopt);
    EXPECT_EQ(PdfWriterError(Reason::unresolvedReference).diagnosticCode().description(),
              "pdf.staged-reference-does-not-resolve");
    teskSetPreferredLanguages({});
}

TEST(PdfWritableValue, Equality) {
    // The kind of a value counts as well as its content, so 7 and 7.0 differ, and so do a name and
    // a string of the same bytes.
    EXPECT_NE(V::integer(7), V::real(7.0));
    // Reals compare as doubles do: both zeros are equal, and a NaN does not even equal itself.
    EXPECT_EQ(V::real(0.0), V::real(-0.0));
    EXPECT_NE(V::real(std::nan("")), V::real(std::nan("")));
    EXPECT_NE(V::name(bytes("a")), V::literalString(bytes("a")));
    EXPECT_NE(V::literalString(bytes("a")), V::hexString(bytes("a")));
    EXPECT_NE(V::fixedWidthInteger(1, 2), V::fixedWidthInteger(1, 3));
    // The order in which entries are given does not count.
    EXPECT_EQ(V::dictionaryFromTextKeys({{"A", V::integer(1)}, {"B", V::null()}}),
              V::dictionaryFromTextKeys({{"B", V::null()}, {"A", V::integer(1)}}));
    EXPECT_NE(V::streamFromTextKeys({}, bytes("a")), V::streamFromTextKeys({}, bytes("b")));
}

TEST(PdfWritableValue, TextKeysBecomeUtf8Bytes) {
    const auto entries = V::nameKeyedEntries({{"Type", V::nameFromText("Sig")}, {"Jméno", V::integer(1)}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at(bytes("Type")), V::name(bytes("Sig")));
    // The letter é takes two bytes in UTF-8, C3 A9, so the five letters become a key of six bytes.
    EXPECT_EQ(entries.at(PdfBytes({'J', 'm', 0xC3, 0xA9, 'n', 'o'})), V::integer(1));
    EXPECT_TRUE(V::nameKeyedEntries({}).empty());
    EXPECT_EQ(V::streamFromTextKeys({{"A", V::null()}}, bytes("x")),
              V::stream(V::nameKeyedEntries({{"A", V::null()}}), bytes("x")));
}

TEST(PdfWritableValue, CopiesParsedScalarsAndContainers) {
    // Names and strings are compared after decoding: #20 becomes a space, the escaped parenthesis
    // a plain one, and <0AFF> two bytes.
    const auto parsed = parse("[1 -2.5 true /N#20a (l\\(it) <0AFF> null 3 0 R <</Length 4 0 R /K [false]>>]");
    const V expected = V::array({
        V::integer(1), V::real(-2.5), V::boolean(true), V::name(bytes("N a")), V::literalString(bytes("l(it")),
        V::hexString({0x0A, 0xFF}), V::null(), V::reference({3, 0}),
        // Only streams lose /Length: a plain dictionary keeps an indirect one.
        V::dictionaryFromTextKeys({{"Length", V::reference({4, 0})}, {"K", V::array({V::boolean(false)})}}),
    });
    // With no stream inside, the copy must be the same with and without a source.
    EXPECT_EQ(V::fromParsedObject(parsed.object, std::nullopt), expected);
    EXPECT_EQ(V::fromParsedObject(parsed.object, parsed.source), expected);
}

TEST(PdfWritableValue, CopiesStreamsWithTheirStoredBody) {
    const std::string_view text = "<</Filter /FlateDecode /DecodeParms <</Predictor 12>> /Length 6>>\nstream\n"
                                  "x\x9c\x01\x02\x03\x04\nendstream";
    const auto parsed = parse(text);
    const V copy = V::fromParsedObject(parsed.object, parsed.source);
    // The copy drops /Length and keeps the six body bytes as stored. They are not valid flate
    // data, so a copy that tried to decode them could not give this result.
    EXPECT_EQ(copy, V::streamFromTextKeys({{"Filter", V::nameFromText("FlateDecode")},
                                           {"DecodeParms", V::dictionaryFromTextKeys({{"Predictor", V::integer(12)}})}},
                                          bytes("x\x9c\x01\x02\x03\x04")));

    // A stream anywhere inside another value refuses to be copied without a source.
    const PdfObject deep{PdfArray{PdfObject{PdfArray{parsed.object}, ByteRange()}}, ByteRange()};
    for (const PdfObject* object : {&parsed.object, &deep}) {
        try {
            V::fromParsedObject(*object, std::nullopt);
            // Reached when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "copied a stream without its source";
        } catch (const PdfWriterError& error) {
            EXPECT_EQ(error.reason, Reason::streamBodyNotCopyable);
        }
    }
    EXPECT_EQ(V::fromParsedObject(deep, parsed.source), V::array({V::array({copy})}));

    // The check without the copy refuses the same dictionaries, and only those.
    const auto refusalWithoutCopy = [](const PdfDictionary& dictionary) -> std::optional<Reason> {
        try {
            V::checkCopyableWithoutSource(dictionary);
        } catch (const PdfWriterError& error) {
            return error.reason;
        }
        return std::nullopt;
    };
    const auto plain = parse("<</A [1 <</B [2]>>] /C <</D null>>>>");
    EXPECT_EQ(refusalWithoutCopy(*plain.object.dictionary()), std::nullopt);
    for (const PdfObject* object : {&parsed.object, &deep}) {
        const PdfObject inside{PdfDictionary(PdfDictionary::Entries{{bytes("K"), *object}}), ByteRange()};
        // The stream lies behind a harmless first entry, under an array and an inner dictionary,
        // so the check has to look past the first entry and go through both kinds of container.
        const PdfDictionary outer(PdfDictionary::Entries{{bytes("A"), PdfObject{1, ByteRange()}},
                                                         {bytes("Z"), PdfObject{PdfArray{inside}, ByteRange()}}});
        EXPECT_EQ(refusalWithoutCopy(outer), Reason::streamBodyNotCopyable);
    }
}

} // namespace
} // namespace tesk
