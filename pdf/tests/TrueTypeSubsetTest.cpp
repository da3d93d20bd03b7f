// TrueType subsets: their layout, FreeType loading every kept glyph with the same outline as
// the full font (hinting instructions run pedantically), fontTools' table checksums, and the
// subset tag pinned by an independent computation.

#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "pdf/appearance/TrueTypeSubset.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "TeskBuildPaths.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

namespace tesk {
namespace {

using namespace testing;

std::uint32_t word(const FontBytes& bytes, std::size_t at) { return AppearanceFont::readUInt32(bytes, at); }
std::uint16_t half(const FontBytes& bytes, std::size_t at) { return AppearanceFont::readUInt16(bytes, at); }

std::size_t tableAt(const TrueTypeSubset& subset, const char (&tag)[5]) {
    return *TrueTypeSubsetBuilder::tableOffset(FontTableTag::fromText(tag), subset.bytes);
}

class FreeTypeFaces {
public:
    FreeTypeFaces() { FT_Init_FreeType(&library_); }
    ~FreeTypeFaces() {
        for (auto* face : faces_) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library_);
    }
    FT_Face open(const FontBytes& bytes) {
        keep_.push_back(std::make_unique<FontBytes>(bytes));
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library_, keep_.back()->data(), static_cast<FT_Long>(keep_.back()->size()), 0, &face) != 0) {
            return nullptr;
        }
        faces_.push_back(face);
        return face;
    }

private:
    FT_Library library_ = nullptr;
    std::vector<FT_Face> faces_;
    std::vector<std::unique_ptr<FontBytes>> keep_;
};

std::string outlineOf(FT_Face face, FT_UInt glyph, FT_Int32 flags) {
    if (FT_Load_Glyph(face, glyph, flags) != 0) {
        return "unloadable";
    }
    const auto& outline = face->glyph->outline;
    std::ostringstream text;
    text << face->glyph->metrics.horiAdvance << ":";
    for (int i = 0; i < outline.n_points; ++i) {
        text << outline.points[i].x << "," << outline.points[i].y << "," << int(outline.tags[i] & 1) << " ";
    }
    for (int i = 0; i < outline.n_contours; ++i) {
        text << outline.contours[i] << ";";
    }
    return text.str();
}

// Every glyph of the subset loads in FreeType and draws what the original glyph draws, both
// as designed and grid-fitted by its instructions at a small size (which run the functions of
// fpgm and the values of cvt and prep). FreeType bounds instruction execution by the glyph
// count, so a one-glyph font is compared unhinted only.
void expectFreeTypeAgrees(const FontBytes& original, const TrueTypeSubset& subset, bool hinted = true) {
    FreeTypeFaces faces;
    const auto full = faces.open(original);
    const auto cut = faces.open(subset.bytes);
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(cut->num_glyphs, subset.glyphCount());
    ASSERT_EQ(FT_Set_Pixel_Sizes(cut, 0, 17), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(full, 0, 17), 0);
    for (std::size_t i = 0; i < subset.originalGlyphIdentifiers.size(); ++i) {
        SCOPED_TRACE("subset glyph " + std::to_string(i));
        const auto originalGlyph = subset.originalGlyphIdentifiers[i];
        for (const FT_Int32 flags : {FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT}) {
            if (!hinted && flags == (FT_LOAD_DEFAULT | FT_LOAD_NO_AUTOHINT)) {
                continue;
            }
            const auto drawn = outlineOf(cut, static_cast<FT_UInt>(i), flags);
            EXPECT_NE(drawn, "unloadable");
            EXPECT_EQ(drawn, outlineOf(full, originalGlyph, flags));
        }
    }
}

TEST(TrueTypeSubsetTest, GlyphZeroAloneIsAWholeFont) {
    const auto font = fontOf(shippedFontBytes());
    const auto subset = TrueTypeSubsetBuilder::build(font, {});
    EXPECT_EQ(subset.originalGlyphIdentifiers, std::vector<GlyphIdentifier>{0});
    EXPECT_EQ(subset.glyphMapping, (std::map<GlyphIdentifier, GlyphIdentifier>{{0, 0}}));
    EXPECT_EQ(subset.fontFingerprint, font.fingerprint());
    EXPECT_EQ(subset.subsetTag, "SFNKJH");
    const auto& b = subset.bytes;
    // Nine tables: the six of the glyph program and cvt, fpgm and prep.
    EXPECT_EQ(word(b, 0), 0x00010000u);
    EXPECT_EQ(half(b, 4), 9);
    EXPECT_EQ(half(b, 6), 128);
    EXPECT_EQ(half(b, 8), 3);
    EXPECT_EQ(half(b, 10), 16);
    std::string tags;
    for (std::size_t i = 0; i < 9; ++i) {
        tags += std::string(b.begin() + 12 + 16 * i, b.begin() + 16 + 16 * i) + "|";
    }
    EXPECT_EQ(tags, "cvt |fpgm|glyf|head|hhea|hmtx|loca|maxp|prep|");
    EXPECT_EQ(half(b, tableAt(subset, "maxp") + 4), 1);
    EXPECT_EQ(half(b, tableAt(subset, "hhea") + 34), 1);
    EXPECT_EQ(half(b, tableAt(subset, "head") + 50), 1);
    const auto loca = tableAt(subset, "loca");
    EXPECT_EQ(word(b, loca + 4), word(b, 12 + 16 * 2 + 12)); // the second entry is glyf's length
    // The hinting tables are the font's own bytes.
    for (const auto fontTag : {FontTableTag::fromText("cvt "), FontTableTag::fromText("fpgm"), FontTableTag::fromText("prep")}) {
        const auto data = font.tableData(fontTag);
        const auto at = *TrueTypeSubsetBuilder::tableOffset(fontTag, b);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at))) << fontTag.description();
    }
    expectFreeTypeAgrees(shippedFontBytes(), subset, false);
}

TEST(TrueTypeSubsetTest, CzechTextSubsetsLoadAndMatchInFreeTypeAndFontTools) {
    const auto bytes = shippedFontBytes();
    const AppearanceTextPlanner planner(fontOf(bytes));
    const auto plan = planner.plan(std::u32string_view(U"Podepsal: Ji\u0159\u00ed Dvo\u0159\u00e1k \U0001F10D"));
    const auto subset = TrueTypeSubsetBuilder::build(planner.font(), plan.requiredGlyphIdentifiers);
    EXPECT_EQ(subset.subsetTag, "FSSKLL");
    EXPECT_EQ(subset.originalGlyphIdentifiers, plan.requiredGlyphIdentifiers);

    // Order and repeats of the request do not matter.
    std::vector<GlyphIdentifier> shuffled;
    for (const auto& g : plan.glyphs) {
        shuffled.insert(shuffled.begin(), g.glyphIdentifier);
        shuffled.push_back(g.glyphIdentifier);
    }
    EXPECT_EQ(TrueTypeSubsetBuilder::build(planner.font(), shuffled), subset);

    // Layout: 4-aligned tables and loca entries, whole-file checksum, empty glyphs take no room.
    const auto& b = subset.bytes;
    EXPECT_EQ(b.size() % 4, 0u);
    EXPECT_EQ(TrueTypeSubsetBuilder::tableChecksum(b), 0xB1B0AFBAu);
    for (std::size_t i = 0; i < half(b, 4); ++i) {
        EXPECT_EQ(word(b, 12 + 16 * i + 8) % 4, 0u);
    }
    const auto loca = tableAt(subset, "loca");
    for (std::size_t i = 0; i <= subset.originalGlyphIdentifiers.size(); ++i) {
        EXPECT_EQ(word(b, loca + 4 * i) % 4, 0u);
    }
    const auto space = subset.glyphMapping.at(1);
    EXPECT_EQ(word(b, loca + 4 * space), word(b, loca + 4 * space + 4));

    // The composite a-acute names the new numbers of its components.
    const auto reread = fontOf(b);
    EXPECT_EQ(reread.componentGlyphIdentifiers(subset.glyphMapping.at(325)),
              (std::vector<GlyphIdentifier>{subset.glyphMapping.at(28), subset.glyphMapping.at(2303)}));
    expectFreeTypeAgrees(bytes, subset);

    // fontTools sums every table as the directory says.
    const auto path = std::filesystem::temp_directory_path() / ("tesk-subset-" + std::to_string(getpid()) + ".ttf");
    writeFile(path, b);
    int status = 0;
    std::istringstream lines(
        runCommand("/usr/bin/python3 " TESK_SOURCE_DIR "/pdf/tests/font_oracle.py checksums " + path.string(), &status));
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0);
    std::string tag;
    std::uint64_t written = 0, computed = 0;
    int tables = 0;
    while (lines >> tag >> written >> computed) {
        EXPECT_EQ(written, computed) << tag;
        ++tables;
    }
    EXPECT_EQ(tables, 9);
}

TEST(TrueTypeSubsetTest, LargeAndItalicSubsetsLoadInFreeType) {
    // Six hundred glyphs of the shipped font, and DejaVu's italic at 2048 units per em.
    for (const auto& bytes : {shippedFontBytes(), fileBytes(dejaVuSansOblique)}) {
        const auto font = fontOf(bytes);
        std::vector<GlyphIdentifier> glyphs(600);
        std::iota(glyphs.begin(), glyphs.end(), GlyphIdentifier{300});
        const auto subset = TrueTypeSubsetBuilder::build(font, glyphs);
        EXPECT_GE(subset.glyphCount(), 601);
        expectFreeTypeAgrees(bytes, subset);
    }
}

TEST(TrueTypeSubsetTest, LimitsAndFaults) {
    const auto font = fontOf(shippedFontBytes());
    const std::array<GlyphIdentifier, 3> glyphs{36, 325, 560};
    const auto size = static_cast<std::int64_t>(TrueTypeSubsetBuilder::build(font, glyphs).bytes.size());
    const auto limited = [&](std::int64_t bytes) {
        return fontOf(shippedFontBytes(), {.maximumSubsetBytes = bytes});
    };
    EXPECT_EQ(outcome([&] { TrueTypeSubsetBuilder::build(limited(size), glyphs); }), "ok");
    EXPECT_EQ(outcome([&] { TrueTypeSubsetBuilder::build(limited(size - 1), glyphs); }), "subset-too-large");
    const std::array<GlyphIdentifier, 1> outside{2478};
    EXPECT_EQ(outcome([&] { TrueTypeSubsetBuilder::build(font, outside); }), "glyph-not-in-font");

    // A short-offset source still gives long offsets; a composite glyph 0 names glyphs the
    // subset does not hold.
    SyntheticFont shortLoca;
    shortLoca.longLoca = false;
    shortLoca.locationFormat = 0;
    shortLoca.glyphs = {simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 2, 2), compositeGlyph({{1, 0x0008}})};
    const auto synthetic = fontOf(shortLoca.build());
    const std::array<GlyphIdentifier, 1> composite{2};
    const auto subset = TrueTypeSubsetBuilder::build(synthetic, composite);
    EXPECT_EQ(half(subset.bytes, tableAt(subset, "head") + 50), 1);
    EXPECT_EQ(half(subset.bytes, 4), 6); // the synthetic font has no hinting tables
    EXPECT_EQ(fontOf(subset.bytes).componentGlyphIdentifiers(2), std::vector<GlyphIdentifier>{1});
    SyntheticFont zeroComposite;
    zeroComposite.glyphs = {compositeGlyph({{1, 0}}), simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 1, 1)};
    const std::array<GlyphIdentifier, 1> two{2};
    EXPECT_EQ(outcome([&] { TrueTypeSubsetBuilder::build(fontOf(zeroComposite.build()), two); }),
              "malformed-composite-glyph");
    EXPECT_EQ(TrueTypeSubsetBuilder::tableChecksum({}), 0u);
    const std::uint8_t tail[] = {0, 0, 0, 1, 2};
    EXPECT_EQ(TrueTypeSubsetBuilder::tableChecksum(tail), 0x02000001u);
}

} // namespace
} // namespace tesk
