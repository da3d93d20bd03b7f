// The text planner: our character map against FreeType's, the normalization and drawability
// rules as a table, the glyph closure's limits, and the plan digest pinned by an independent
// computation (Python's hashlib over fontTools' reading of the shipped font).

#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "TeskBuildPaths.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace testing;

std::string hexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Built on first use and shared by the tests, so the font is parsed once; a test that needs other
// limits builds its own planner.
const AppearanceTextPlanner& shippedPlanner() {
    static const AppearanceTextPlanner planner(fontOf(shippedFontBytes()));
    return planner;
}

TEST(AppearanceTextPlannerTest, CharacterMapAgreesWithFreeTypeOnEveryCodePoint) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // The second font is a system file; where it is not installed, the test stops at FT_New_Face.
    for (const std::string& path : {std::string(TESK_SOURCE_DIR "/pdf/resources/fonts/SourceSans3-Regular.ttf"),
                                   std::string(dejaVuSans)}) {
        SCOPED_TRACE(path);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
        ASSERT_EQ(FT_Select_Charmap(face, FT_ENCODING_UNICODE), 0);
        const AppearanceTextPlanner planner(fontOf(fileBytes(path)));
        std::int64_t mapped = 0;
        std::int64_t mismatches = 0;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            const auto expected = FT_Get_Char_Index(face, c);
            const auto ours = planner.glyphIdentifier(c);
            mapped += ours.has_value();
            // FreeType reports a missing character as glyph 0, so an absent value counts as 0
            // here. The increment runs for each difference, but only the first four are printed;
            // the total is checked below.
            if (ours.value_or(0) != expected && ++mismatches < 5) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": " << ours.value_or(0)
                              << " against " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Two empty maps would also agree, so this makes sure that characters were really found.
        EXPECT_GT(mapped, 1000);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

TEST(AppearanceTextPlannerTest, NormalizationAndDrawabilityAsATable) {
    const auto& planner = shippedPlanner();
    // The expected value is ok or the failure's name. A lone combining acute is undrawable, yet
    // after an e the result is text-not-normalized, so normalization is checked before
    // drawability. After that the scalars are tested one by one: in the last row the unmapped
    // ideograph comes before the undrawable tab and decides the result.
    const std::vector<std::tuple<std::string, std::u32string, std::string>> cases = {
        {"precomposed e acute", U"\u00e9", "ok"},
        {"e and combining acute", U"e\u0301", "text-not-normalized"},
        {"combining acute alone", U"\u0301", "undrawable-scalar"},
        {"no-break space", U"a\u00a0b", "ok"},
        {"tab", U"a\tb", "undrawable-scalar"},
        {"zero width space", U"\u200b", "undrawable-scalar"},
        {"byte order mark", U"\ufeff", "undrawable-scalar"},
        {"line separator", U"\u2028", "undrawable-scalar"},
        {"paragraph separator", U"\u2029", "undrawable-scalar"},
        {"private use", U"\ue000", "undrawable-scalar"},
        {"noncharacter", U"\ufffe", "undrawable-scalar"},
        {"right-to-left mark", U"\u200f", "undrawable-scalar"},
        {"enclosing mark", U"\u20dd", "undrawable-scalar"},
        {"spacing mark", U"\u0903", "undrawable-scalar"},
        {"lone surrogate", std::u32string(1, char32_t(0xD800)), "undrawable-scalar"},
        {"beyond Unicode", std::u32string(1, char32_t(0x110000)), "undrawable-scalar"},
        {"CJK ideograph the font lacks", U"\u4e00", "unmapped-scalar"},
        {"unassigned code point", U"\u0378", "unmapped-scalar"},
        {"above U+FFFF, in the font", U"\U0001F10D", "ok"},
        {"Czech", U"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl \u010f\u00e1belsk\u00e9 \u00f3dy", "ok"},
        {"first failure wins", U"\u4e00\t", "unmapped-scalar"},
    };
    for (const auto& [name, text, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome([&] { planner.plan(std::u32string_view(text)); }), expected);
    }
    EXPECT_TRUE(AppearanceTextPlanner::isDrawable(U' '));
    EXPECT_FALSE(AppearanceTextPlanner::isDrawable(0xFDD0));
    // Ill-formed UTF-8 is never drawn.
    EXPECT_EQ(outcome([&] { planner.plan(std::string_view("a\xC3")); }), "undrawable-scalar");
    // These bytes would decode to the surrogate U+D800, so they end like the lone surrogate in the
    // table.
    EXPECT_EQ(outcome([&] { planner.plan(std::string_view("\xED\xA0\x80")); }), "undrawable-scalar");
    EXPECT_EQ(planner.plan(std::string_view("Nov\xC3\xA1k")).text(), U"Nov\u00e1k");
}

TEST(AppearanceTextPlannerTest, PlansCarryGlyphsMetricsAndTheClosure) {
    const auto& planner = shippedPlanner();
    const auto empty = planner.plan(std::u32string_view());
    EXPECT_TRUE(empty.glyphs.empty());
    // Glyph 0 is required even for empty text.
    EXPECT_EQ(empty.requiredGlyphIdentifiers, std::vector<GlyphIdentifier>{0});

    const auto plan = planner.plan(std::u32string_view(U"\u00e1a\u00e1 "));
    ASSERT_EQ(plan.glyphs.size(), 4u);
    EXPECT_EQ(plan.glyphs[0], plan.glyphs[2]);
    // a-acute is a composite of "a" and the combining acute: both come along, once each.
    EXPECT_EQ(plan.requiredGlyphIdentifiers, (std::vector<GlyphIdentifier>{0, 1, 28, 325, 2303}));
    EXPECT_EQ(plan.glyphs[3].boundingBox, std::nullopt);
    // Repeats count each time: three letters of 504 and a space of 200 make 1712 units.
    EXPECT_EQ(plan.totalAdvanceWidth(), 3 * 504 + 200);
    EXPECT_EQ(plan.unitsPerEm, 1000);
    EXPECT_EQ(plan.fontFingerprint, planner.font().fingerprint());
    EXPECT_EQ(plan.text(), U"\u00e1a\u00e1 ");

    // The text limit comes before the normalization check.
    const AppearanceTextPlanner limited(fontOf(shippedFontBytes(), {.maximumTextScalarCount = 4}));
    EXPECT_EQ(outcome([&] { limited.plan(std::u32string_view(U"abcd")); }), "ok");
    EXPECT_EQ(outcome([&] { limited.plan(std::u32string_view(U"abcde")); }), "text-too-long");
    // These are five scalars as given, though composing the last two would leave four and fit the
    // limit.
    EXPECT_EQ(outcome([&] { limited.plan(std::u32string_view(U"abce\u0301")); }), "text-too-long");
}

TEST(AppearanceTextPlannerTest, DigestIsPinnedAndSeesEveryField) {
    const auto plan = shippedPlanner().plan(std::u32string_view(U"Podepsal: Ji\u0159\u00ed Dvo\u0159\u00e1k \U0001F10D"));
    // The value changes with the font file, the planned text or the way the digest is computed.
    // Copying a new one from this code's own output would end the independence of the check.
    EXPECT_EQ(hexOf(plan.digest().rawBytes()), "8b61ce1a7a90a07dad58d5070e7a4f88049c6eb379d90b26b035efcd933a26f3");
    EXPECT_EQ(plan.requiredGlyphIdentifiers,
              (std::vector<GlyphIdentifier>{0, 1, 5, 11, 17, 28, 31, 32, 36, 38, 39, 42, 43, 45, 46, 49, 325, 412, 424,
                                            494, 1387, 1389, 1481, 2303, 2318, 2328}));
    auto withoutBox = plan;
    withoutBox.glyphs[0].boundingBox.reset();
    EXPECT_NE(withoutBox.digest(), plan.digest());
    auto otherScalar = plan;
    // The glyph identifier stays the same, so the digest must cover the scalar itself.
    otherScalar.glyphs[0].scalar = U'Q';
    EXPECT_NE(otherScalar.digest(), plan.digest());
}

TEST(AppearanceTextPlannerTest, ClosureLimitsAndCharacterMapFaults) {
    // A chain of composites: glyph k is made of glyph k - 1.
    const auto chain = [](std::size_t length, const AppearanceFontLimits& limits) {
        // Glyphs 0 and 1 are simple and the rest composites, so length counts glyphs and the top
        // one is length - 1.
        SyntheticFont f;
        f.glyphs = {simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 1, 1)};
        for (std::size_t k = 2; k < length; ++k) {
            f.glyphs.push_back(compositeGlyph({{static_cast<std::uint16_t>(k - 1), 0}}));
        }
        return fontOf(f.build(), limits);
    };
    // The top glyph is level 0; with depth 8 a chain of 8 composite levels closes, 9 do not.
    const std::array<GlyphIdentifier, 1> nine{9}, ten{10};
    // Glyph 9 pulls in 8 down to 1, and glyph 0 is added: ten in all, with glyphs 9 to 2 being the
    // eight composite levels.
    EXPECT_EQ(chain(10, {}).glyphClosure(nine).size(), 10u);
    EXPECT_EQ(outcome([&] { chain(11, {}).glyphClosure(ten); }), "malformed-composite-glyph");
    // Glyph 0 counts towards the closure limit.
    const std::array<GlyphIdentifier, 2> two{1, 2};
    // The limit is inclusive: three identifiers pass at 3 and fail at 2. Glyph 1 is requested and
    // also used by glyph 2, but counts once.
    EXPECT_EQ(chain(3, {.maximumClosureCount = 3}).glyphClosure(two), (std::vector<GlyphIdentifier>{0, 1, 2}));
    EXPECT_EQ(outcome([&] { chain(3, {.maximumClosureCount = 2}).glyphClosure(two); }), "glyph-closure-too-large");
    const std::array<GlyphIdentifier, 1> outside{3};
    EXPECT_EQ(outcome([&] { chain(3, {}).glyphClosure(outside); }), "glyph-not-in-font");

    SyntheticFont mapped;
    mapped.glyphs = {simpleGlyph(0, 0, 1, 1), simpleGlyph(0, 0, 2, 2)};
    // The font has only glyphs 0 and 1, so C points past its end. U+1F600 makes the builder add a
    // format 12 subtable beside format 4.
    mapped.characters = {{U'A', 1}, {U'B', 0}, {U'C', 7}, {0x1F600, 1}};
    const AppearanceTextPlanner planner(fontOf(mapped.build()));
    EXPECT_EQ(outcome([&] { planner.plan(std::u32string_view(U"A\U0001F600")); }), "ok");
    EXPECT_EQ(outcome([&] { planner.plan(std::u32string_view(U"B")); }), "unmapped-scalar"); // .notdef
    EXPECT_EQ(outcome([&] { planner.plan(std::u32string_view(U"C")); }), "unmapped-scalar"); // beyond the font

    SyntheticFont unmapped;
    // Without characters there is no cmap table. The chains above load without one, so it is the
    // planner, not the font, that refuses.
    EXPECT_EQ(outcome([&] { AppearanceTextPlanner{fontOf(unmapped.build())}; }), "font-not-openable");
    // Only a Macintosh subtable, or a Unicode subtable whose segments are not ascending.
    SyntheticFont bmpOnly = mapped;
    // Without U+1F600 there is a single subtable, so the patches below leave no other one to fall
    // back on.
    bmpOnly.characters = {{U'A', 1}, {U'B', 1}};
    auto macintosh = bmpOnly.tables();
    // Bytes 4 to 7 are the platform and encoding of the first record, changed here from (3,1) to
    // (1,0).
    putU16(macintosh["cmap"], 4, 1);
    putU16(macintosh["cmap"], 6, 0);
    EXPECT_EQ(outcome([&] { AppearanceTextPlanner{fontOf(assembleTables(macintosh))}; }), "font-not-openable");
    auto unordered = bmpOnly.tables();
    // The subtable starts at 12, after the 4-byte header and one 8-byte record, and its first end
    // code follows 14 bytes of header. The end codes become C, B, 0xFFFF instead of A, B, 0xFFFF.
    putU16(unordered["cmap"], 12 + 14, 'C'); // first segment's end code above the second's
    EXPECT_EQ(outcome([&] { AppearanceTextPlanner{fontOf(assembleTables(unordered))}; }), "font-not-openable");
}

} // namespace
} // namespace tesk
