#pragma once

// The signature font in a PDF: a subset program (FontFile2), its descriptor, a CIDFontType2
// descendant with its widths, a ToUnicode CMap and the Type0 font over them (Identity-H; the
// CID is the subset glyph identifier and CIDToGIDMap is the identity).

#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "pdf/appearance/TrueTypeSubset.hpp"
#include "pdf/read/PdfObject.hpp"

#include <string>

namespace tesk {

class PdfIncrementalWriter;

struct PdfEmbeddedFont {
    // The Type0 font dictionary.
    PdfReference reference;
    // The subset tag, "+", "SourceSans3-Regular".
    std::string baseFontName;
    TrueTypeSubset subset;

    // Two bytes per glyph, the subset glyph identifier high byte first; glyphNotInFont for a
    // glyph the subset does not hold.
    PdfBytes encodeGlyphs(std::span<const PlannedGlyph> glyphs) const;

    friend bool operator==(const PdfEmbeddedFont&, const PdfEmbeddedFont&) = default;
};

struct PdfFontEmbedder {
    // Builds the subset of `requiredGlyphIdentifiers` and stages the five objects through
    // `writer` (consecutive numbers: program, descriptor, descendant, ToUnicode, Type0).
    // `glyphs` (every laid-out glyph, line after line) only feed the ToUnicode map. Errors of
    // the subset builder, the font and the writer pass unchanged; nothing is undone.
    static PdfEmbeddedFont embed(std::span<const PlannedGlyph> glyphs,
                                 std::span<const GlyphIdentifier> requiredGlyphIdentifiers, const AppearanceFont& font,
                                 PdfIncrementalWriter& writer);

    // Font units to the 1000-unit glyph space, halves away from zero.
    static std::int64_t scaled(std::int64_t value, std::int64_t unitsPerEm);
    // The ToUnicode CMap text for a subset and the glyphs drawn with it.
    static std::string toUnicodeCMap(std::span<const PlannedGlyph> glyphs, const TrueTypeSubset& subset);
};

} // namespace tesk
