// The composite font objects: metrics and widths, the ToUnicode map, and a staged update that
// draws Czech text with the embedded subset, as qpdf, pdffonts and pdftotext read it.

#include "pdf/appearance/PdfFontEmbedder.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "pdf/write/PdfIncrementalWriter.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace testing;

PdfIncrementalWriter writerOver(const std::string& pdf) {
    return PdfIncrementalWriter(PdfObjectResolver(DataByteSource(bytesOf(pdf), TeskInputLimits::standard)));
}

// Reads the object back from the finished bytes, so the checks do not depend on the writer's own
// state.
std::string describeObject(const PdfBytes& file, std::int64_t number) {
    PdfObjectResolver resolver(DataByteSource(file, TeskInputLimits::standard));
    return describe(resolver.resolve({number, 0}).object.object);
}

// The tests here need only the glyph and its character, so the remaining members get neutral
// values.
std::vector<PlannedGlyph> glyphsOf(std::initializer_list<std::pair<GlyphIdentifier, char32_t>> list) {
    std::vector<PlannedGlyph> glyphs;
    for (const auto& [glyph, scalar] : list) {
        glyphs.push_back({glyph, scalar, 0, std::nullopt});
    }
    return glyphs;
}

TEST(PdfFontEmbedderTest, MetricsScaleHalvesAwayFromZero) {
    // The result is value * 1000 / unitsPerEm, rounded. 3/2048 gives 1.46 and so 1, and 1/2000
    // gives exactly 0.5 and so 1. -1/2000 must give -1, where adding a half and rounding down
    // would give 0. With zero units per em, 5 comes back as 5 instead of causing a division by
    // zero.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases = {
        {1024, 2048, 500}, {1, 2048, 0}, {3, 2048, 1}, {1, 2000, 1}, {-1, 2000, -1},
        {-3, 2048, -1},    {777, 1000, 777}, {5, 0, 5},
    };
    for (const auto& [value, unitsPerEm, expected] : cases) {
        EXPECT_EQ(PdfFontEmbedder::scaled(value, unitsPerEm), expected) << value << "/" << unitsPerEm;
    }
}

TEST(PdfFontEmbedderTest, ToUnicodeMapsSubsetGlyphsToTheirFirstText) {
    // The mapping leads from the font's own glyph numbers to those in the subset, so 1387 becomes
    // 2 and 2000 becomes 3.
    TrueTypeSubset subset{{}, {{0, 0}, {36, 1}, {1387, 2}, {2000, 3}}, {0, 36, 1387, 2000}, "AAAAAA",
                          Sha256Fingerprint::digest({})};
    // Glyph 1387 comes up twice and keeps its first character, U+0159. Glyph 9 is not in the
    // subset and is left out, and subset glyph 0 gets no line because no text uses it. The lines
    // follow the subset numbers, not the text order. U+1F600 lies above FFFF, so it is written as
    // the surrogate pair d83d de00.
    const auto cmap = PdfFontEmbedder::toUnicodeCMap(
        glyphsOf({{1387, U'\u0159'}, {36, U'A'}, {1387, U'r'}, {9, U'x'}, {2000, U'\U0001F600'}}), subset);
    EXPECT_EQ(cmap, "/CIDInit /ProcSet findresource begin\n"
                    "12 dict begin\n"
                    "begincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                    "/CMapName /Adobe-Identity-UCS def\n"
                    "/CMapType 2 def\n"
                    "1 begincodespacerange\n"
                    "<0000> <ffff>\n"
                    "endcodespacerange\n"
                    "3 beginbfchar\n"
                    "<0001> <0041>\n"
                    "<0002> <0159>\n"
                    "<0003> <d83dde00>\n"
                    "endbfchar\n"
                    "endcmap\n"
                    "CMapName currentdict /CMap defineresource pop\n"
                    "end\n"
                    "end\n");
    // No glyph in the subset: header and footer only.
    const auto empty = PdfFontEmbedder::toUnicodeCMap(glyphsOf({{9, U'x'}}), subset);
    EXPECT_EQ(empty.find("bfchar"), std::string::npos);
    // Nine header lines and four footer lines remain.
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 13);

    TrueTypeSubset wide{{}, {}, {}, "AAAAAA", Sha256Fingerprint::digest({})};
    std::vector<PlannedGlyph> many;
    // A bfchar block may hold at most 100 entries, so 250 glyphs must split into 100, 100 and 50.
    // The second block starts at glyph 100, which is 0064, with character 97 + 100 = 197, which is
    // 00c5. The third starts at 00c8 with 0129.
    for (GlyphIdentifier g = 0; g < 250; ++g) {
        wide.glyphMapping[static_cast<GlyphIdentifier>(g + 100)] = g;
        many.push_back({static_cast<GlyphIdentifier>(g + 100), static_cast<char32_t>(U'a' + g), 0, std::nullopt});
    }
    const auto blocks = PdfFontEmbedder::toUnicodeCMap(many, wide);
    EXPECT_NE(blocks.find("\n100 beginbfchar\n<0000> <0061>\n"), std::string::npos);
    EXPECT_NE(blocks.find("endbfchar\n100 beginbfchar\n<0064> <00c5>\n"), std::string::npos);
    EXPECT_NE(blocks.find("endbfchar\n50 beginbfchar\n<00c8> <0129>\n"), std::string::npos);

    const PdfEmbeddedFont embedded{{9, 0}, "AAAAAA+SourceSans3-Regular", subset};
    // Each glyph becomes its subset number in two bytes, high byte first: 36 gives 0 1 and 2000
    // gives 0 3. The character plays no part, which is why 2000 may be paired with 'x' here.
    EXPECT_EQ(embedded.encodeGlyphs(glyphsOf({{36, U'A'}, {2000, U'x'}})), (PdfBytes{0, 1, 0, 3}));
    // A glyph outside the subset raises an error and is not silently drawn as glyph 0.
    EXPECT_EQ(outcome([&] { embedded.encodeGlyphs(glyphsOf({{37, U'B'}})); }), "glyph-not-in-font");
}

TEST(PdfFontEmbedderTest, ObjectsCarryTheFontsMetrics) {
    const auto pdf = simpleDocument().build();
    // The descriptor is compared as a prefix and the widths as a substring, so a case can stop
    // before text that it does not want to fix, such as the subset tag of the second font.
    struct Case {
        std::string name;
        FontBytes bytes;
        std::string descriptor;
        std::string widths;
    };
    // In /Flags, 96 is the 32 of the upright font plus 64, the italic bit.
    const std::vector<Case> cases = {
        // Upright, 1000 units per em, OS/2 version 3 with its own cap height.
        {"shipped", shippedFontBytes(),
         "<</Ascent 1000 /CapHeight 660 /Descent -326 /Flags 32 /FontBBox [-614 -295 2159 958] /FontFile2 4 0 R "
         "/FontName /SFNKJH+SourceSans3-Regular /ItalicAngle 0 /StemV 80 /Type /FontDescriptor>>",
         "[0 [653]]"},
        // Italic at -11 degrees, 2048 units per em, OS/2 version 1: the cap height is the ascent.
        {"DejaVu oblique", fileBytes(dejaVuSansOblique),
         "<</Ascent 928 /CapHeight 928 /Descent -236 /Flags 96 /FontBBox [-1016 -350 1659 1068] /FontFile2 4 0 R "
         "/FontName /", "[0 [600]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = writerOver(pdf);
        const auto font = fontOf(c.bytes);
        // Even with no text and no required glyphs the subset holds glyph 0, so /W has one width,
        // starting at 0.
        const auto embedded = PdfFontEmbedder::embed({}, {}, font, writer);
        // The document ends at object 3. The font file takes 4, the descriptor 5, the descendant
        // font 6, the ToUnicode map 7 and the composite font 8, so the object that pages refer to
        // comes last.
        EXPECT_EQ(embedded.reference, (PdfReference{8, 0}));
        EXPECT_EQ(embedded.baseFontName, embedded.subset.subsetTag + "+SourceSans3-Regular");
        const auto file = writer.finish().outputBytes();
        const auto length = std::to_string(embedded.subset.bytes.size());
        // The fixed text "stream<</Length ", " /Length1 " and ">>" takes 16 + 10 + 2 = 28
        // characters, and the number appears twice. Cutting there ignores whatever the description
        // prints after the dictionary. Equal lengths mean that the font is stored unfiltered.
        EXPECT_EQ(describeObject(file, 4).substr(0, 28 + 2 * length.size()),
                  "stream<</Length " + length + " /Length1 " + length + ">>");
        EXPECT_EQ(describeObject(file, 5).substr(0, c.descriptor.size()), c.descriptor);
        const auto descendant = describeObject(file, 6);
        EXPECT_NE(descendant.find("/CIDSystemInfo <</Ordering (Identity) /Registry (Adobe) /Supplement 0>>"),
                  std::string::npos);
        // With the identity map a character code is directly a glyph number in the embedded
        // subset, which is what encodeGlyphs writes.
        EXPECT_NE(descendant.find("/CIDToGIDMap /Identity /FontDescriptor 5 0 R /Subtype /CIDFontType2"), std::string::npos);
        EXPECT_NE(descendant.find("/W " + c.widths), std::string::npos) << descendant;
        EXPECT_EQ(describeObject(file, 8), "<</BaseFont /" + embedded.baseFontName +
                                               " /DescendantFonts [6 0 R] /Encoding /Identity-H /Subtype /Type0 "
                                               "/ToUnicode 7 0 R /Type /Font>>");
    }
}

TEST(PdfFontEmbedderTest, CzechTextInAStagedUpdateReadsBackInPopplerAndQpdf) {
    const std::u32string text = U"Podepsal: Ji\u0159\u00ed Dvo\u0159\u00e1k, \u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148";
    const AppearanceTextPlanner planner(fontOf(shippedFontBytes()));
    const auto plan = planner.plan(std::u32string_view(text));
    const auto pdf = simpleDocument().build();
    auto writer = writerOver(pdf);
    const auto embedded = PdfFontEmbedder::embed(plan.glyphs, plan.requiredGlyphIdentifiers, planner.font(), writer);

    std::string content = "BT /F1 18 Tf 72 700 Td <";
    static constexpr char digits[] = "0123456789ABCDEF";
    // Two hex digits per byte make four per glyph, so subset glyph 1 appears as 0001. Identity-H
    // reads the string back in the same two-byte steps.
    for (const auto b : embedded.encodeGlyphs(plan.glyphs)) {
        content += digits[b >> 4];
        content += digits[b & 15];
    }
    content += "> Tj ET";
    const auto contents = writer.appendObject(PdfWritableValue::streamFromTextKeys({}, bytesOf(content)));
    // Replacing an object writes it whole, so the page's current entries are copied first and only
    // /Contents and /Resources change. Dropping the others would lose /Parent, for example. The
    // font and the content stream are added earlier because the page needs their references.
    auto page = writer.writableValue({3, 0});
    auto entries = *page.dictionaryValue();
    entries.insert_or_assign(bytesOf("Contents"), PdfWritableValue::reference(contents));
    entries.insert_or_assign(bytesOf("Resources"), PdfWritableValue::dictionaryFromTextKeys(
        {{"Font", PdfWritableValue::dictionaryFromTextKeys({{"F1", PdfWritableValue::reference(embedded.reference)}})}}));
    writer.replaceObject({3, 0}, PdfWritableValue::dictionary(entries));
    const auto file = writer.finish().outputBytes();

    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/tesk-font-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    writeFile(dir + "/text.pdf", file);
    int status = -1;
    const auto check = runCommand("qpdf --check " + dir + "/text.pdf", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    const auto fonts = runCommand("pdffonts " + dir + "/text.pdf");
    // name, type, encoding, embedded, subset, unicode
    std::string collapsed;
    // pdffonts pads its columns with spaces. Dropping leading and repeated spaces lets the row be
    // matched with single ones, whatever the column widths.
    for (const char c : fonts) {
        if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) {
            collapsed += c;
        }
    }
    EXPECT_NE(collapsed.find(embedded.baseFontName + " CID TrueType Identity-H yes yes yes"), std::string::npos) << fonts;
    // The final "-" sends the text to standard output. The codes on the page are only subset glyph
    // numbers, so the Czech letters can come back only through the ToUnicode map.
    const auto extracted = runCommand("pdftotext -enc UTF-8 " + dir + "/text.pdf -");
    EXPECT_NE(extracted.find("Podepsal: Ji\u0159\u00ed Dvo\u0159\u00e1k, \u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148"),
              std::string::npos)
        << extracted;
    // Failed EXPECT checks do not end the test, so the directory is removed after them as well.
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tesk
