/*
 * Checks the value types under the PDF parser: dictionaries with their typed getters and key
 * lookup, byte strings that are stored in place or shared, object equality, references and object
 * errors. Parsed snippets supply values where the written form matters, while dictionaries and
 * bytes are built directly where exact keys or lengths matter. Refusals are compared by their
 * reason string through outcome, so an absent value and a value of the wrong type stay clearly
 * apart.
 */
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk {
namespace {

using namespace tesk::testing;

// The rule is that a missing or null entry gives an empty result, a fitting entry gives its value,
// and an entry of another type throws.
TEST(PdfDictionary, TypedGettersFollowOneRule) {
    const auto d = dictionaryOf(
        "<< /Type null /N /Page /I 3 /M -1 /Z 0 /F 3.0 /B true /L (lit) /H <6869> /A [1] /D << >> /R 4 0 R "
        "/S << /Length 0 >> stream\n\nendstream >>");
    // A written null has three views: the typed getter treats it as absent, object() still returns
    // the entry, and nonNullObject() hides it. Code that must tell "null" from "not there" has to
    // use object().
    EXPECT_EQ(d.optionalName("Type"), std::nullopt);
    ASSERT_NE(d.object("Type"), nullptr);
    EXPECT_TRUE(d.object("Type")->isNull());
    EXPECT_EQ(d.nonNullObject("Type"), nullptr);
    EXPECT_EQ(d.object("Missing"), nullptr);

    EXPECT_EQ(textOf(*d.optionalName("N")), "Page");
    EXPECT_EQ(d.optionalInteger("I"), 3);
    // An integer widens to a number, but the reverse is refused even for 3.0, which has no
    // fraction; see the first refusal below.
    EXPECT_EQ(d.optionalNumber("I"), 3.0);
    EXPECT_EQ(d.optionalNumber("F"), 3.0);
    // Zero is the lowest accepted value; -1 under /M is refused as a bad value rather than a wrong
    // type.
    EXPECT_EQ(d.optionalNonNegativeInteger("Z"), 0);
    EXPECT_EQ(d.optionalBoolean("B"), true);
    EXPECT_EQ(textOf(*d.optionalString("L")), "lit");
    // The hex digits 68 69 are the bytes of "hi": the getter returns decoded bytes for both ways
    // of writing a string.
    EXPECT_EQ(textOf(*d.optionalString("H")), "hi");
    ASSERT_NE(d.optionalArray("A"), nullptr);
    EXPECT_EQ(d.optionalArray("A")->size(), 1u);
    EXPECT_NE(d.optionalDictionary("D"), nullptr);
    EXPECT_EQ(d.optionalReference("R"), (PdfReference{4, 0}));
    EXPECT_EQ(d.optionalInteger("Missing"), std::nullopt);
    EXPECT_EQ(d.optionalArray("Missing"), nullptr);

    // These keys are present, so the getters must throw instead of reporting absence. Two rows are
    // easy to get wrong: getters do not follow references, so /R is not a name whatever object 4
    // holds, and a stream does not pass as a dictionary although it contains one.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* reason;
    } refusals[] = {
        {"integer on a real", [&] { (void)d.optionalInteger("F"); }, "wrong-object-type"},
        {"non-negative on -1", [&] { (void)d.optionalNonNegativeInteger("M"); }, "invalid-value"},
        {"name on a reference", [&] { (void)d.optionalName("R"); }, "wrong-object-type"},
        {"name on a string", [&] { (void)d.optionalName("L"); }, "wrong-object-type"},
        {"dictionary on a stream", [&] { (void)d.optionalDictionary("S"); }, "wrong-object-type"},
        {"array on a dictionary", [&] { (void)d.optionalArray("D"); }, "wrong-object-type"},
        {"string on a name", [&] { (void)d.optionalString("N"); }, "wrong-object-type"},
        {"boolean on an integer", [&] { (void)d.optionalBoolean("I"); }, "wrong-object-type"},
        {"reference on an integer", [&] { (void)d.optionalReference("I"); }, "wrong-object-type"},
        {"number on a name", [&] { (void)d.optionalNumber("N"); }, "wrong-object-type"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(outcome(r.call), r.reason);
    }
}

// Lookups skip the search for keys a dictionary cannot hold: every key it holds is still found
// (empty, one byte, long, non-ASCII, sharing first and last bytes and length with missing ones),
// and keys it lacks are not, whichever of its keys they resemble.
TEST(PdfDictionary, FindsEveryKeyItHoldsAndNoOther) {
    // The keys are chosen against shortcuts based on length or end bytes: the empty key has no
    // first byte, 300 is more than one byte can count, and "AA" shares both end bytes with the
    // missing "AAA".
    std::vector<std::string> held = {"", "A", "Type", "Parent", "Contents", "J\xC3\xA9", "AA", std::string(300, 'k')};
    // Adds K0, K7919, K15838 and so on up to K1575881, enough keys to crowd a lookup filter. K1
    // and K7918 are not multiples of 7919, so they stay missing.
    for (int i = 0; i < 200; ++i) {
        std::string key = "K";
        key.append(std::to_string(i * 7919));
        held.push_back(std::move(key));
    }
    PdfDictionary::Entries entries;
    for (std::size_t i = 0; i < held.size(); ++i) {
        // The value is the key's index in held, so the check below proves that the right entry was
        // found and not merely some entry.
        entries.emplace(PdfBytes(held[i].begin(), held[i].end()), PdfObject{static_cast<std::int64_t>(i), ByteRange{}});
    }
    const PdfDictionary d(std::move(entries));
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto* found = d.object(held[i]);
        ASSERT_NE(found, nullptr) << held[i];
        // The fallback of -1 matches no index, so a value of the wrong kind fails the comparison
        // instead of dereferencing a null pointer.
        EXPECT_EQ(found->integer() != nullptr ? *found->integer() : -1, static_cast<std::int64_t>(i)) << held[i];
    }
    // Near misses: "Tyqe" agrees with "Type" in length and both end bytes, "Contentz" differs from
    // "Contents" in its last byte, and "J\xC3" is a held key cut short inside a UTF-8 character.
    for (const std::string missing : {"Annots", "T", "Tyqe", "AAA", "K1", "K7918", "Contentz", "J\xC3"}) {
        EXPECT_EQ(d.object(missing), nullptr) << missing;
    }
    // With a single key nearly everything can be ruled out early, so this checks that the one held
    // key still gets through while its prefix "Typ" and the empty key do not.
    const PdfDictionary small(PdfDictionary::Entries{{PdfBytes{'T', 'y', 'p', 'e'}, PdfObject{std::int64_t{1}, ByteRange{}}}});
    EXPECT_NE(small.object("Type"), nullptr);
    for (const std::string missing : {"Annots", "AA", "", "Tyqe", "Typ"}) EXPECT_EQ(small.object(missing), nullptr) << missing;
    EXPECT_EQ(PdfDictionary().object("Type"), nullptr);
}

// Short bytes are held in place and long ones shared: either way a copy, a move and an
// assignment keep the bytes, a moved-from value is empty, and only long bytes are shared.
TEST(PdfSharedBytes, KeepTheirBytesThroughCopiesAndMoves) {
    // 16 is the longest length held in place and 17 the shortest that is shared, so the two sit on
    // either side of the switch; 0 covers the empty value.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{4000}}) {
        SCOPED_TRACE(length);
        PdfBytes bytes(length);
        // A repeating alphabet rather than one fill byte, so that shifted bytes would show.
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
        const PdfSharedBytes original(bytes);
        const PdfSharedBytes fromView{std::span<const std::uint8_t>(bytes)};
        EXPECT_EQ(original.copy(), bytes);
        EXPECT_EQ(fromView.copy(), bytes);
        EXPECT_EQ(original, fromView);

        PdfSharedBytes copied(original);
        EXPECT_EQ(copied.copy(), bytes);
        EXPECT_EQ(copied.sharesBytesWith(original), length > 16);
        PdfSharedBytes moved(std::move(copied));
        EXPECT_EQ(moved.copy(), bytes);
        EXPECT_TRUE(copied.empty()); // NOLINT(bugprone-use-after-move): moved-from is empty

        // Starts short while target below starts at 40 bytes. Across the lengths, assignment
        // therefore replaces in-place bytes with shared ones and shared bytes with in-place ones.
        PdfSharedBytes assigned(PdfBytes{'x'});
        assigned = original;
        EXPECT_EQ(assigned.copy(), bytes);
        // Self-assignment must not release the bytes before copying them.
        assigned = assigned;
        EXPECT_EQ(assigned.copy(), bytes);
        PdfSharedBytes target(PdfBytes(40, 'y'));
        target = std::move(moved);
        EXPECT_EQ(target.copy(), bytes);
        // The other value is one byte longer, so it differs at length 0 too.
        EXPECT_NE(target, PdfSharedBytes(PdfBytes(length + 1, 'a')));
    }
}

TEST(PdfObject, EqualityKeepsRangesAndKindsApart) {
    // The dictionary text is 16 characters long, so after one space the second copy starts at
    // offset 17.
    const auto text = std::string("<< /A [1 (x)] >> << /A [1 (x)] >>");
    PdfObjectParser parser(sourceOf(text));
    const auto first = parser.parseObject(ByteOffset(0));
    const auto second = parser.parseObject(ByteOffset(17));
    // Equality includes the byte range, so equal text at offsets 0 and 17 differs; hasSameContent
    // looks past the ranges, nested ones included. Parsing the text alone gives the range starting
    // at 0 again and so equals first.
    EXPECT_NE(first, second);
    EXPECT_TRUE(hasSameContent(first.value, second.value));
    EXPECT_EQ(parse("<< /A [1 (x)] >>"), first);

    EXPECT_NE(parse("/ab").value, parse("(ab)").value);
    // 61 62 are the bytes of "ab", yet literal and hex strings stay different even for
    // hasSameContent: the written form is part of the content.
    EXPECT_NE(parse("(ab)").value, parse("<6162>").value);
    EXPECT_FALSE(hasSameContent(parse("(ab)").value, parse("<6162>").value));
    EXPECT_FALSE(hasSameContent(parse("[1 2]").value, parse("[1]").value));
    EXPECT_FALSE(hasSameContent(parse("<< /A 1 >>").value, parse("<< /B 1 >>").value));
    // Reals compare by value, so trailing zeros don't matter, but the integer 1 and the real 1.0
    // are different kinds.
    EXPECT_EQ(parse("1.0").value, parse("1.00").value);
    EXPECT_NE(parse("1").value, parse("1.0").value);
}

// Object numbers start at 1 and generations run from 0 to 65535; values outside give no reference
// instead of an error.
TEST(PdfReference, ValidatesTheWrittenRange) {
    EXPECT_EQ(PdfReference::validated(1, 0), (PdfReference{1, 0}));
    EXPECT_EQ(PdfReference::validated(7, 65535), (PdfReference{7, 65535}));
    EXPECT_EQ(PdfReference::validated(0, 0), std::nullopt);
    EXPECT_EQ(PdfReference::validated(1, 65536), std::nullopt);
    EXPECT_EQ(PdfReference::validated(1, -1), std::nullopt);
    // Equal references must hash alike, or hashed containers keyed by reference would miss their
    // entries.
    EXPECT_EQ(std::hash<PdfReference>{}({3, 0}), std::hash<PdfReference>{}({3, 0}));
}

TEST(PdfObjectError, CodesAndMessageKinds) {
    const auto cases = allCases<PdfObjectErrorReason>();
    // Fails when a reason is added or removed, a prompt to decide which of the two messages below
    // it belongs to.
    ASSERT_EQ(cases.size(), 15u);
    for (const auto reason : cases) {
        const PdfObjectError error(reason);
        EXPECT_EQ(error.diagnosticCode(), TeskDiagnosticCode(TeskErrorDomain::pdf, rawValue(reason)));
        // Three reasons speak of limits; the other twelve share the syntax message.
        const bool limit = reason == PdfObjectErrorReason::nestingLimitExceeded ||
                           reason == PdfObjectErrorReason::collectionLimitExceeded ||
                           reason == PdfObjectErrorReason::streamLengthLimitExceeded;
        EXPECT_EQ(error.userMessage(), limit ? pdfLimitMessage() : pdfSyntaxMessage());
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    // The raw value is the hyphenated code used in diagnostics, not the enumerator's spelling.
    EXPECT_EQ(fromRawValue<PdfObjectErrorReason>("unresolved-stream-length"), PdfObjectErrorReason::unresolvedStreamLength);
    EXPECT_EQ(fromRawValue<PdfObjectErrorReason>("unresolvedStreamLength"), std::nullopt);
    EXPECT_NE(pdfSyntaxMessage(), pdfLimitMessage());
}

} // namespace
} // namespace tesk
