// The font reader and the shipped font asset: real fonts against fontTools' reading, and one
// synthetic font per structural defect.

#include "pdf/appearance/AppearanceFontAsset.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tesk {
namespace {

using namespace testing;

// Every glyph's metrics, box and components equal fontTools' reading of the same file.
void expectAgreesWithFontTools(const std::string& path) {
    const auto font = fontOf(fileBytes(path));
    // The script prints one line per glyph: number, advance, left side bearing, then either a dash
    // or four box values, then the component glyph numbers.
    std::istringstream lines(runCommand("/usr/bin/python3 " TESK_SOURCE_DIR "/pdf/tests/font_oracle.py glyphs '" + path + "'"));
    std::string line;
    std::int64_t checked = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::int64_t glyph = 0, advance = 0, lsb = 0;
        fields >> glyph >> advance >> lsb;
        SCOPED_TRACE(path + " glyph " + std::to_string(glyph));
        const auto metrics = font.horizontalMetrics(glyph);
        EXPECT_EQ(metrics.advanceWidth, advance);
        EXPECT_EQ(metrics.leftSideBearing, lsb);
        std::string first;
        fields >> first;
        const auto box = font.boundingBox(glyph);
        // A dash stands for a glyph without a box, so the reader must return no box, which is
        // different from a box of zeros.
        if (first == "-") {
            EXPECT_FALSE(box.has_value());
        } else {
            // The first field was read as text to tell a dash from a number. It fills the box's
            // first member here, and the other three are read from the line.
            GlyphBoundingBox expected{std::stoll(first), 0, 0, 0};
            fields >> expected.yMinimum >> expected.xMaximum >> expected.yMaximum;
            EXPECT_EQ(box, expected);
        }
        std::vector<GlyphIdentifier> components;
        // Reads until the line runs out. A glyph without components leaves the vector empty, and
        // the reader must then return an empty list too.
        for (std::int64_t c = 0; fields >> c;) {
            components.push_back(static_cast<GlyphIdentifier>(c));
        }
        EXPECT_EQ(font.componentGlyphIdentifiers(glyph), components);
        ++checked;
    }
    // Without this count the comparison would pass when the script prints nothing or stops early.
    EXPECT_EQ(checked, font.glyphCount());
}

// Pins the shipped font's header values first, then compares two whole fonts glyph by glyph. The
// shipped font has 2478 glyphs but 2477 long metrics, so its last glyph also exercises the rule
// that glyphs past the long metrics reuse the last advance.
TEST(AppearanceFontTest, RealFontsReadAsFontToolsReadsThem) {
    const auto shipped = fontOf(shippedFontBytes());
    EXPECT_EQ(shipped.unitsPerEm(), 1000);
    EXPECT_EQ(shipped.glyphCount(), 2478);
    EXPECT_TRUE(shipped.indexToLocationIsLong());
    EXPECT_EQ(shipped.horizontalMetricCount(), 2477);
    EXPECT_EQ(shipped.fingerprint(), Sha256Fingerprint::digest(shippedFontBytes()));
    // A second, independent read must give the same fingerprint: it depends on the bytes alone.
    EXPECT_EQ(shipped.fingerprint(), fontOf(shippedFontBytes()).fingerprint());
    EXPECT_EQ(shipped.tableTags().size(), 19u);
    EXPECT_EQ(shipped.tableTags().front().description(), "BASE");
    expectAgreesWithFontTools(TESK_SOURCE_DIR "/pdf/resources/fonts/SourceSans3-Regular.ttf");
    // 2048 units per em, an italic, thousands of composites.
    expectAgreesWithFontTools(dejaVuSansOblique);
    EXPECT_EQ(fontOf(fileBytes(dejaVuSansOblique)).unitsPerEm(), 2048);
}

// Each case is a valid synthetic font with one thing changed, paired with the reason expected, or
// "ok" where the value is still allowed. Many limits are tested from both sides, such as 64 and 65
// tables or 16384 and 16385 units per em, so moving a bound by one fails a case.
TEST(AppearanceFontTest, StructuralDefectsAreRefusedWithTheirReason) {
    const auto tagged = [](std::map<std::string, FontBytes> tables, std::uint32_t version = 0x00010000) {
        return assembleTables(tables, version);
    };
    // Changes made to these tables happen before assembly, so the directory describes the altered
    // table correctly. Changes to the finished bytes in base further down leave the directory, or
    // a field, at odds with the rest.
    const auto good = SyntheticFont{}.tables();
    // Pads the font with four-byte dummy tables up to the requested count. Adding 100 keeps each
    // tag at four characters: for 64 tables the last index is 63 and its tag "x163".
    const auto withTables = [&](std::size_t count) {
        auto tables = good;
        for (std::size_t i = tables.size(); i < count; ++i) {
            tables[std::string("x").append(std::to_string(100 + i))] = FontBytes(4, 0);
        }
        return tagged(tables);
    };
    // Takes the file by value, so base stays intact for the next case. A width of 2 writes 16
    // bits, any other width 32.
    const auto patched = [](FontBytes file, std::size_t at, std::uint32_t value, int width) {
        width == 2 ? putU16(file, at, static_cast<std::uint16_t>(value)) : putU32(file, at, value);
        return file;
    };
    // Position of a table's directory record. The header takes 12 bytes and each record 16, so the
    // third record starts at 12 + 2 * 16 = 44. A result of 0 means the tag is absent, since no
    // record can start before byte 12.
    const auto directoryOffset = [](const FontBytes& file, const std::string& tag) -> std::size_t {
        const std::size_t count = AppearanceFont::readUInt16(file, 4);
        for (std::size_t i = 0; i < count; ++i) {
            if (std::string(file.begin() + 12 + 16 * i, file.begin() + 16 + 16 * i) == tag) {
                return 12 + 16 * i;
            }
        }
        return 0;
    };
    // A directory record holds the table's offset at byte 8 and its length at byte 12. The tag
    // must exist: with the "absent" result of 0 this would read from the file header.
    const auto tableStart = [&](const FontBytes& file, const std::string& tag) {
        return AppearanceFont::readUInt32(file, directoryOffset(file, tag) + 8);
    };
    const auto base = SyntheticFont{}.build();
    // The position is relative to the head table, not to the file.
    const auto withHead = [&](std::size_t at, std::uint16_t value) {
        return patched(base, tableStart(base, "head") + at, value, 2);
    };
    auto units = [](std::uint16_t u) { SyntheticFont f; f.unitsPerEm = u; return f.build(); };
    auto glyphsOf = [](std::uint16_t n) { SyntheticFont f; f.numGlyphs = n; return f.build(); };
    // Three empty glyphs, so that 0 metrics is below the allowed range and 4 is one more than
    // there are glyphs.
    auto metrics = [](std::uint16_t m) { SyntheticFont f; f.glyphs.assign(3, {}); f.metricCount = m; return f.build(); };
    auto repeated = good;
    const auto repeatedFile = [&] {
        auto file = tagged(repeated);
        // Rename "hhea" to "head" in the directory: a tag seen twice.
        const auto at = directoryOffset(file, "hhea");
        // The first letter is the same in both tags, so three bytes are enough.
        file[at + 1] = 'e', file[at + 2] = 'a', file[at + 3] = 'd';
        return file;
    }();
    // Sets the second long loca entry to the length of glyf plus the extra. With 0 the last glyph
    // ends exactly where the table does, which is allowed; with 1 it ends one byte outside.
    auto lastLoca = [&](int extra) {
        auto file = base;
        const auto glyf = directoryOffset(file, "glyf");
        const auto length = AppearanceFont::readUInt32(file, glyf + 12);
        return patched(file, tableStart(file, "loca") + 4, length + static_cast<std::uint32_t>(extra), 4);
    };
    auto decreasing = [] {
        SyntheticFont f;
        f.glyphs = {simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 1, 1)};
        auto file = f.build();
        return file;
    }();
    {
        // The entries become 0, 40, 20, so the second glyph would end before it starts. Both
        // values lie within glyf, whose two simple glyphs take 24 bytes each, so the order is the
        // only defect.
        const auto start = tableStart(decreasing, "loca");
        putU32(decreasing, start + 4, 40);
        putU32(decreasing, start + 8, 20);
    }
    // The tables below are each cut to just under the length they need: hmtx and loca lose one
    // byte, and head, maxp and hhea end one byte short of 54, 6 and 36. The directory records the
    // shortened length, so the refusal has to come from the table's own check.
    auto shortHmtx = good;
    shortHmtx["hmtx"].pop_back();
    auto shortLoca = good;
    shortLoca["loca"].pop_back();
    auto shortHead = good;
    shortHead["head"].resize(53);
    auto shortMaxp = good;
    shortMaxp["maxp"].resize(5);
    auto shortHhea = good;
    shortHhea["hhea"].resize(35);
    auto noLoca = good;
    noLoca.erase("loca");
    auto noCmap = SyntheticFont{};

    // Name, file, reader limits and expected outcome. Empty braces mean the default limits; one
    // case lowers the glyph limit to 2 so that a font with 3 glyphs passes it.
    const std::vector<std::tuple<std::string, FontBytes, AppearanceFontLimits, std::string>> cases = {
        {"eleven bytes", FontBytes(11, 0), {}, "range-out-of-bounds"},
        {"cff outlines", patched(base, 0, 0x4F54544F, 4), {}, "unsupported-font-format"},
        {"collection", patched(base, 0, 0x74746366, 4), {}, "unsupported-font-format"},
        {"tag true", patched(base, 0, 0x74727565, 4), {}, "ok"},
        {"no tables", patched(base, 4, 0, 2), {}, "malformed-table-directory"},
        {"64 tables", withTables(64), {}, "ok"},
        {"65 tables", withTables(65), {}, "malformed-table-directory"},
        {"directory cut short", FontBytes(base.begin(), base.begin() + 40), {}, "range-out-of-bounds"},
        {"offset into directory", patched(base, directoryOffset(base, "glyf") + 8, 20, 4), {}, "malformed-table-directory"},
        {"repeated tag", repeatedFile, {}, "malformed-table-directory"},
        {"table past the end", patched(base, directoryOffset(base, "maxp") + 12, 0x10000, 4), {}, "malformed-table-directory"},
        {"no loca", tagged(noLoca), {}, "missing-required-table"},
        {"no cmap", noCmap.build(), {}, "ok"},
        {"head of 53 bytes", tagged(shortHead), {}, "malformed-font-table"},
        {"bad magic", patched(base, tableStart(base, "head") + 12, 0x5F0F3CF6, 4), {}, "malformed-font-table"},
        {"unitsPerEm 15", units(15), {}, "malformed-font-table"},
        {"unitsPerEm 16", units(16), {}, "ok"},
        {"unitsPerEm 16384", units(16384), {}, "ok"},
        {"unitsPerEm 16385", units(16385), {}, "malformed-font-table"},
        {"indexToLocFormat 2", withHead(50, 2), {}, "malformed-font-table"},
        {"maxp of 5 bytes", tagged(shortMaxp), {}, "malformed-font-table"},
        {"no glyphs", glyphsOf(0), {}, "malformed-font-table"},
        {"65535 glyphs", glyphsOf(65535), {}, "ok"},
        {"more glyphs than allowed", glyphsOf(3), {.maximumGlyphCount = 2}, "too-many-glyphs"},
        {"hhea of 35 bytes", tagged(shortHhea), {}, "malformed-font-table"},
        {"no long metrics", metrics(0), {}, "malformed-font-table"},
        {"more metrics than glyphs", metrics(4), {}, "malformed-font-table"},
        {"hmtx one byte short", tagged(shortHmtx), {}, "malformed-font-table"},
        {"loca one byte short", tagged(shortLoca), {}, "malformed-font-table"},
        {"last loca entry at glyf's end", lastLoca(0), {}, "ok"},
        {"last loca entry past glyf", lastLoca(1), {}, "malformed-font-table"},
        {"decreasing loca", decreasing, {}, "malformed-font-table"},
    };
    // The lambda parses the file anew in each case, and the trace names the case when an
    // expectation fails.
    for (const auto& [name, bytes, limits, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome([&] { fontOf(bytes, limits); }), expected);
    }
}

// Checks the per-glyph queries on fonts whose offsets and records are known in advance: short
// offsets and empty glyphs first, then composite records, then glyph data cut short.
TEST(AppearanceFontTest, GlyphQueriesFollowTheRecords) {
    // Short offsets: an entry of 0x8000 is byte 65536.
    SyntheticFont shortLoca;
    // The offset width and the format field in head are set separately, and both must say short
    // for the file to be consistent.
    shortLoca.longLoca = false;
    shortLoca.locationFormat = 0;
    // The first glyph is 65536 bytes long because short offsets are stored halved: its end is
    // stored as 0x8000, which a signed 16-bit read would turn negative. The contour count of 1
    // marks it as a simple glyph.
    FontBytes big(65536, 0);
    putU16(big, 0, 1);
    shortLoca.glyphs = {big, {}, simpleGlyph(-5, -6, 7, 8)};
    shortLoca.metricCount = 1;
    const auto font = fontOf(shortLoca.build());
    EXPECT_FALSE(font.indexToLocationIsLong());
    // Three glyphs need four offsets. The repeated 65536 is the empty glyph 1, and glyph 2 adds
    // the 24 bytes of a simple glyph.
    EXPECT_EQ(font.glyphOffsets(), (std::vector<std::int64_t>{0, 65536, 65536, 65536 + 24}));
    // Glyph 1 is empty: no box, no components, no data.
    EXPECT_EQ(font.boundingBox(1), std::nullopt);
    EXPECT_TRUE(font.componentGlyphIdentifiers(1).empty());
    EXPECT_TRUE(font.glyphData(1).empty());
    EXPECT_EQ(font.boundingBox(2), (GlyphBoundingBox{-5, -6, 7, 8}));
    // Past the one long metric: its advance, the glyph's own side bearing.
    EXPECT_EQ(font.horizontalMetrics(2), (HorizontalMetrics{500, 12}));
    // Glyphs are numbered from 0, so in a font of three glyphs number 3 is the first one outside.
    EXPECT_EQ(outcome([&] { font.horizontalMetrics(3); }), "glyph-not-in-font");
    EXPECT_EQ(outcome([&] { font.glyphRange(3); }), "glyph-not-in-font");

    // Composite records: scale flags skipped in their order of precedence, self reference,
    // components outside the font, the component limit.
    const auto composite = [](std::vector<Component> components, std::size_t count = 3) {
        // The composite is glyph 2, after two simple glyphs, so the numbers 0 and 1 are valid
        // components, 2 refers to itself and 3 is outside the font.
        SyntheticFont f;
        f.glyphs = {simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 2, 2), compositeGlyph(components)};
        f.glyphs.resize(count);
        return fontOf(f.build());
    };
    // Returns either the component numbers, each followed by a space, or the text of the error
    // reason, so one string comparison covers success and refusal.
    const auto components = [&](std::vector<Component> list) {
        std::string text;
        try {
            for (const auto g : composite(list).componentGlyphIdentifiers(2)) {
                text += std::to_string(g) + " ";
            }
        } catch (const AppearanceFontError& e) {
            return std::string(rawValue(e.reason));
        }
        return text;
    };
    // The flags change the length of a record: 0x0001 widens the arguments, while 0x0008, 0x0040
    // and 0x0080 add one, two or four scale values. A wrong skip would start the next record at
    // the wrong byte, and the numbers after it would differ.
    EXPECT_EQ(components({{1, 0x0001}, {0, 0x0008}, {1, 0x0040}, {0, 0x0080}, {1, 0x0048}, {0, 0x00C8}}),
              "1 0 1 0 1 0 ");
    // The first component is valid in this case and the next, so one bad entry later in the list
    // must refuse the whole glyph.
    EXPECT_EQ(components({{1, 0}, {2, 0}}), "malformed-composite-glyph");
    EXPECT_EQ(components({{1, 0}, {3, 0}}), "malformed-composite-glyph");
    // Each component adds "1 ", two characters, so 64 components give 128. One more passes the
    // limit.
    EXPECT_EQ(components(std::vector<Component>(64, {1, 0})).size(), 128u);
    EXPECT_EQ(components(std::vector<Component>(65, {1, 0})), "malformed-composite-glyph");
    auto cut = compositeGlyph({{1, 0}, {0, 0}});
    // The data now ends before the second component is complete, although the first one announced
    // that another follows.
    cut.resize(cut.size() - 5);
    SyntheticFont truncated;
    truncated.glyphs = {simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 1, 1), cut, FontBytes(9, 0xFF)};
    const auto bad = fontOf(truncated.build());
    EXPECT_EQ(outcome([&] { bad.componentGlyphIdentifiers(2); }), "malformed-composite-glyph");
    // A nine-byte record (padded to ten by the writer, so cut by the loca entries).
    SyntheticFont nine;
    // Bytes of 0xFF make the contour count -1, which marks a composite, but nine bytes are less
    // than the ten-byte glyph header.
    nine.glyphs = {simpleGlyph(0, 0, 1, 1), FontBytes(9, 0xFF), simpleGlyph(0, 0, 1, 1)};
    auto nineBytes = nine.build();
    {
        const std::size_t count = AppearanceFont::readUInt16(nineBytes, 4);
        for (std::size_t i = 0; i < count; ++i) {
            if (std::string(nineBytes.begin() + 12 + 16 * i, nineBytes.begin() + 16 + 16 * i) == "loca") {
                // Rewrites the third loca entry to 24 + 9 = 33, so glyph 1 covers bytes 24 to 33
                // and the padding byte no longer belongs to it.
                putU32(nineBytes, AppearanceFont::readUInt32(nineBytes, 12 + 16 * i + 8) + 8, 24 + 9);
            }
        }
    }
    const auto nineFont = fontOf(nineBytes);
    // Both queries must stop at the short header. The component query therefore gives the table's
    // reason and not the one for a bad composite record.
    EXPECT_EQ(outcome([&] { nineFont.boundingBox(1); }), "malformed-font-table");
    EXPECT_EQ(outcome([&] { nineFont.componentGlyphIdentifiers(1); }), "malformed-font-table");
}

// The shipped font is accepted only when its digest matches. The cases show the order of the
// checks: a file the reader cannot parse gives the reader's reason, and one that parses but
// differs gives the digest mismatch.
TEST(AppearanceFontTest, ShippedAssetOpensOnlyAsShipped) {
    const auto bytes = shippedFontBytes();
    EXPECT_EQ(Sha256Fingerprint::digest(bytes), AppearanceFontAsset::expectedDigest());
    EXPECT_EQ(AppearanceFontAsset::openVerifiedFont(bytes).fingerprint(), AppearanceFontAsset::expectedDigest());
    // The build lays the file out in its share/tesk, and the lookup finds it there.
    const auto path = AppearanceFontAsset::resourcePath();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->parent_path(), std::filesystem::path(TESK_BINARY_DIR "/share/tesk/fonts"));
    EXPECT_EQ(AppearanceFontAsset::openShippedFont().glyphCount(), 2478);
    EXPECT_TRUE(std::filesystem::exists(TESK_BINARY_DIR "/share/tesk/fonts/SourceSans3-LICENSE.md"));

    // An extra byte at the end belongs to no table, so the structure still parses and only the
    // digest can tell the difference.
    auto appended = bytes;
    appended.push_back(0);
    auto withoutCmap = bytes;
    // Renaming the cmap record leaves a font the reader accepts but without a character map.
    const std::size_t count = AppearanceFont::readUInt16(withoutCmap, 4);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::string(withoutCmap.begin() + 12 + 16 * i, withoutCmap.begin() + 16 + 16 * i) == "cmap") {
            withoutCmap[12 + 16 * i] = 'x';
        }
    }
    // The empty file is the one case with a reader's reason; the other three are fonts that parse,
    // so they get as far as the digest.
    const std::vector<std::pair<std::string, std::pair<FontBytes, std::string>>> cases = {
        {"one byte appended", {appended, "font-digest-mismatch"}},
        {"empty", {{}, "range-out-of-bounds"}},
        {"another TrueType font", {fileBytes(dejaVuSans), "font-digest-mismatch"}},
        {"cmap renamed", {withoutCmap, "font-digest-mismatch"}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome([&] { AppearanceFontAsset::openVerifiedFont(c.first); }), c.second);
    }

    // One byte changed anywhere: a digest mismatch, or a parse reason where the structure broke.
    std::map<std::string, int> reasons;
    // Tries each of the first 1024 bytes, which cover the whole header and directory (12 + 19 * 16
    // = 316 bytes), then every 997th, as each try copies and checks the entire font.
    for (std::size_t at = 0; at < bytes.size(); at += at < 1024 ? 1 : 997) {
        auto mutated = bytes;
        // XOR with a non-zero value always changes the byte, so no try repeats the original file.
        mutated[at] ^= 0x5A;
        const auto result = outcome([&] { AppearanceFontAsset::openVerifiedFont(mutated); });
        // Stops at the first accepted change and prints its position.
        ASSERT_NE(result, "ok") << at;
        ++reasons[result];
    }
    // Makes sure the loop reached both kinds of refusal. A reason that never occurred reads as 0
    // from the map, so the sum works when only some of the three were seen.
    EXPECT_GT(reasons["font-digest-mismatch"], 0);
    EXPECT_GT(reasons["malformed-table-directory"] + reasons["malformed-font-table"] + reasons["unsupported-font-format"], 0);
}

TEST(AppearanceFontTest, ErrorCodesAndTags) {
    // A reason added to the enum fails here, as a reminder that it also needs a row in the message
    // test below.
    EXPECT_EQ(allCases<AppearanceFontErrorReason>().size(), 15u);
    EXPECT_STREQ(AppearanceFontError(AppearanceFontErrorReason::malformedFontTable).what(), "pdf.malformed-font-table");
    // A tag is its four ASCII characters read as one big-endian number: 63 6D 61 70 is "cmap".
    EXPECT_EQ(FontTableTag::cmap.rawValue, 0x636D6170u);
    // The last byte, 0xFF, is not ASCII, so the description shows U+FFFD in its place, which is EF
    // BF BD in UTF-8.
    EXPECT_EQ((FontTableTag{0x4F532FFF}).description(), "OS/\xEF\xBF\xBD");
}

// Lists all 15 reasons with the exact text shown to the user. Eight share the unusable-font
// message and three the too-much-text one; the other four have their own, because the user has to
// act differently on each.
TEST(AppearanceFontTest, EveryReasonHasItsMessage) {
    using R = AppearanceFontErrorReason;
    const std::string unusable = "Tesk's appearance font is not usable. Reinstall Tesk.";
    const std::string tooMuch = "There is too much text for a visible signature.";
    expectUserMessages<AppearanceFontError>({
        {R::unsupportedFontFormat, unusable},
        {R::malformedTableDirectory, unusable},
        {R::missingRequiredTable, unusable},
        {R::malformedFontTable, unusable},
        {R::tooManyGlyphs, unusable},
        {R::glyphNotInFont, unusable},
        {R::malformedCompositeGlyph, unusable},
        {R::glyphClosureTooLarge, tooMuch},
        {R::fontDigestMismatch, "Tesk's appearance font is not the one it shipped with. Reinstall Tesk."},
        {R::fontNotOpenable, unusable},
        {R::subsetTooLarge, tooMuch},
        {R::textTooLong, tooMuch},
        {R::textNotNormalized, "Tesk cannot draw this text as written. Retype it."},
        {R::unmappedScalar, "A character in this text has no shape in Tesk's signature font. Use a visible signature "
                            "with different text, or sign invisibly."},
        {R::undrawableScalar, "A character in this text cannot be drawn in a visible signature \u2014 an invisible "
                              "character, a combining accent, or one that can reorder the text. Use a visible "
                              "signature with different text, or sign invisibly."},
    });
}

} // namespace
} // namespace tesk
