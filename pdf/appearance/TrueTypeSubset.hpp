#pragma once

// A small, complete TrueType file holding only the glyphs an appearance draws, every glyph
// they are built from, and glyph 0, renumbered densely in ascending order of their original
// identifiers. Besides the six tables a glyph program needs, the font's cvt, fpgm and prep go
// along unchanged: the glyphs' instructions call fpgm's functions, and ISO 32000 expects those
// tables in an embedded TrueType program.

#include "pdf/appearance/AppearanceFont.hpp"

#include <map>
#include <string>

namespace tesk {

struct TrueTypeSubset {
    std::vector<std::uint8_t> bytes;
    // Original glyph identifier -> new glyph identifier.
    std::map<GlyphIdentifier, GlyphIdentifier> glyphMapping;
    // New glyph i is originalGlyphIdentifiers[i]; ascending, starting with 0.
    std::vector<GlyphIdentifier> originalGlyphIdentifiers;
    // Six capital letters.
    std::string subsetTag;
    Sha256Fingerprint fontFingerprint;

    std::int64_t glyphCount() const noexcept { return static_cast<std::int64_t>(originalGlyphIdentifiers.size()); }

    friend bool operator==(const TrueTypeSubset&, const TrueTypeSubset&) = default;
};

struct TrueTypeSubsetBuilder {
    // cvt , fpgm, glyf, head, hhea, hmtx, loca, maxp, prep: the tables a subset may hold, in
    // the ascending tag order of its directory.
    static const std::vector<FontTableTag>& subsetTableTags();

    // Throws AppearanceFontError (closure reasons, glyphNotInFont, malformedCompositeGlyph,
    // malformedFontTable, missingRequiredTable, subsetTooLarge) and the source's errors.
    static TrueTypeSubset build(const AppearanceFont& font, std::span<const GlyphIdentifier> glyphs);

    // The TrueType checksum: big-endian 32-bit words, the last padded with zeros, summed mod 2^32.
    static std::uint32_t tableChecksum(std::span<const std::uint8_t> bytes);
    static std::string subsetTag(const Sha256Fingerprint& fingerprint, std::span<const GlyphIdentifier> glyphs);

    // Replaces each component identifier of a composite record by its new one, in place.
    static void remapCompositeGlyph(std::vector<std::uint8_t>& record,
                                    const std::map<GlyphIdentifier, GlyphIdentifier>& mapping,
                                    const AppearanceFontLimits& limits);
    // The file: offset table, directory and 4-aligned tables in ascending tag order, with
    // head's checkSumAdjustment set. subsetTooLarge beyond maximumSubsetBytes; malformedFontTable
    // without a head table.
    static std::vector<std::uint8_t> assembleFont(const std::map<FontTableTag, std::vector<std::uint8_t>>& tables,
                                                  const AppearanceFontLimits& limits);
    // The offset of a table in a file written by assembleFont.
    static std::optional<std::size_t> tableOffset(FontTableTag tag, std::span<const std::uint8_t> file);
    static std::array<std::uint8_t, 4> bigEndianWord(std::uint32_t value);
};

} // namespace tesk
