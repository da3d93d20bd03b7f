#pragma once

// One line of appearance text turned into glyphs of the signature font, or refused. The text
// must already be in Normalization Form C, every scalar must be drawable and must have a real
// glyph; nothing is substituted, dropped or normalized on the caller's behalf.

#include "pdf/appearance/AppearanceFont.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace tesk {

struct PlannedGlyph {
    GlyphIdentifier glyphIdentifier = 0;
    char32_t scalar = 0;
    std::int64_t advanceWidth = 0;
    std::optional<GlyphBoundingBox> boundingBox;

    friend bool operator==(const PlannedGlyph&, const PlannedGlyph&) = default;
};

struct AppearanceGlyphPlan {
    std::int64_t unitsPerEm = 0;
    std::vector<PlannedGlyph> glyphs;
    // The closure of the planned glyphs: ascending, without duplicates, always with glyph 0.
    std::vector<GlyphIdentifier> requiredGlyphIdentifiers;
    Sha256Fingerprint fontFingerprint;

    // In font units.
    std::int64_t totalAdvanceWidth() const;
    // The planned scalars in order.
    std::u32string text() const;
    // The domain-separated SHA-256 of the plan ("tesk-appearance-glyph-plan-1").
    Sha256Fingerprint digest() const;

    friend bool operator==(const AppearanceGlyphPlan&, const AppearanceGlyphPlan&) = default;
};

// A font's Unicode character map (a format 12 or format 4 subtable), read once and shared.
class AppearanceCharacterMap;

class AppearanceTextPlanner {
public:
    // Reads the font's Unicode character map: the first readable of the subtables (3,10) and
    // (0,4/6) in format 12, then (3,1) and (0,0-3) in format 4. fontNotOpenable when there is
    // none; the source's errors pass through.
    explicit AppearanceTextPlanner(AppearanceFont font);

    const AppearanceFont& font() const noexcept { return font_; }

    // Throws AppearanceFontError (textTooLong, textNotNormalized, undrawableScalar,
    // unmappedScalar, closure reasons) and the font's own glyph errors.
    AppearanceGlyphPlan plan(std::u32string_view text) const;
    // The same for UTF-8 text; an ill-formed sequence is undrawableScalar.
    AppearanceGlyphPlan plan(std::string_view utf8) const;

    // The glyph of a scalar, nothing when the map has none or gives glyph 0 or a glyph the
    // font does not have.
    std::optional<GlyphIdentifier> glyphIdentifier(char32_t scalar) const;

    // False for noncharacters and for the categories Mn, Mc, Me, Zl, Zp, Cc, Cf, Cs and Co.
    static bool isDrawable(char32_t scalar);

private:
    AppearanceFont font_;
    std::shared_ptr<const AppearanceCharacterMap> characterMap_;
};

// The scalars of UTF-8 text; nothing when it is ill-formed.
std::optional<std::u32string> appearanceScalars(std::string_view utf8);

} // namespace tesk
