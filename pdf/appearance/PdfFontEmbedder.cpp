/*
 * Turns planned glyphs into a font that a PDF can embed, and turns the same glyphs into the byte
 * codes that select them. A subset is built first, then each PDF object is staged before the one
 * that points at it, since the later dictionary needs the earlier reference. The subset's glyph
 * mapping ties everything together: widths, the Unicode map and the encoded text all use its new
 * identifiers. Embedding therefore has to come before encoding, and the encoded glyphs must belong
 * to the set the subset was built from.
 */
#include "pdf/appearance/PdfFontEmbedder.hpp"

#include "pdf/appearance/AppearanceFontAsset.hpp"
#include "pdf/write/PdfIncrementalWriter.hpp"

#include <cmath>

namespace tesk {

namespace {

using W = PdfWritableValue;

// Reinterprets the unsigned 16 bits as two's complement, so 0xFF38 becomes -200. Descents and box
// corners may be negative and would otherwise come out as large positive numbers.
std::int64_t int16At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::int16_t>(AppearanceFont::readUInt16(bytes, at));
}

// Emits exactly four digits, high nibble first, so 0x41 becomes 0041. Bits above the low sixteen
// are lost, which is why larger scalars are split before they get here.
void appendHex4(std::string& out, std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(digits[(value >> shift) & 0xF]);
    }
}

// A table that may be absent or unreadable: nothing then.
std::optional<std::vector<std::uint8_t>> optionalTable(const AppearanceFont& font, FontTableTag tag) {
    const auto range = font.tableRange(tag);
    if (!range) {
        return std::nullopt;
    }
    // Only a read failure counts as absence; any other exception still reaches the caller of
    // embed.
    try {
        return font.source().read(*range);
    } catch (const ByteSourceError&) {
        return std::nullopt;
    }
}

// The number is reserved before the value is staged, so the order of the calls in embed fixes the
// order of the object numbers.
PdfWritableValue stage(PdfIncrementalWriter& writer, PdfWritableValue value) {
    const auto reference = writer.reserveObjectNumber();
    writer.stageObject(std::move(value), reference);
    return W::reference(reference);
}

} // namespace

std::int64_t PdfFontEmbedder::scaled(std::int64_t value, std::int64_t unitsPerEm) {
    // A value already in thousandths needs no arithmetic, and a size below 1 is passed through so
    // that the division never meets zero. With 2048 units, 1024 becomes 500.
    if (unitsPerEm == 1000 || unitsPerEm < 1) {
        return value;
    }
    return static_cast<std::int64_t>(std::round(static_cast<double>(value) * 1000.0 / static_cast<double>(unitsPerEm)));
}

PdfBytes PdfEmbeddedFont::encodeGlyphs(std::span<const PlannedGlyph> glyphs) const {
    PdfBytes out;
    out.reserve(2 * glyphs.size());
    for (const auto& glyph : glyphs) {
        const auto found = subset.glyphMapping.find(glyph.glyphIdentifier);
        // An unmapped glyph stops the whole encoding, because a skipped or replaced code would
        // draw different text from what was planned.
        if (found == subset.glyphMapping.end()) {
            throw AppearanceFontError(AppearanceFontError::Reason::glyphNotInFont);
        }
        out.push_back(static_cast<std::uint8_t>(found->second >> 8));
        out.push_back(static_cast<std::uint8_t>(found->second));
    }
    return out;
}

std::string PdfFontEmbedder::toUnicodeCMap(std::span<const PlannedGlyph> glyphs, const TrueTypeSubset& subset) {
    // The first glyph in line order names the text of a subset glyph.
    std::map<GlyphIdentifier, char32_t> entries;
    for (const auto& glyph : glyphs) {
        const auto found = subset.glyphMapping.find(glyph.glyphIdentifier);
        // Glyphs outside the subset are passed over here, unlike in encodeGlyphs, which throws for
        // them.
        if (found != subset.glyphMapping.end()) {
            // emplace leaves an existing key alone, so when two scalars share a glyph the earlier
            // one stays. The map also sorts the codes in ascending order.
            entries.emplace(found->second, glyph.scalar);
        }
    }
    std::string text = "/CIDInit /ProcSet findresource begin\n"
                       "12 dict begin\n"
                       "begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n"
                       "/CMapType 2 def\n"
                       "1 begincodespacerange\n"
                       "<0000> <ffff>\n"
                       "endcodespacerange\n";
    auto entry = entries.begin();
    while (entry != entries.end()) {
        // A bfchar block may hold at most 100 entries, so 250 entries are written as blocks of
        // 100, 100 and 50. No entries means no block at all.
        const auto blockSize = std::min<std::size_t>(100, static_cast<std::size_t>(std::distance(entry, entries.end())));
        text += std::to_string(blockSize) + " beginbfchar\n";
        for (std::size_t i = 0; i < blockSize; ++i, ++entry) {
            text += "<";
            appendHex4(text, entry->first);
            text += "> <";
            const auto scalar = static_cast<std::uint32_t>(entry->second);
            // Values here are UTF-16BE, so a scalar beyond 0xFFFF becomes a surrogate pair:
            // U+1F600 leaves 0xF600 after the subtraction and is written as d83d de00.
            if (scalar > 0xFFFF) {
                appendHex4(text, 0xD800 + ((scalar - 0x10000) >> 10));
                appendHex4(text, 0xDC00 + ((scalar - 0x10000) & 0x3FF));
            } else {
                appendHex4(text, scalar);
            }
            text += ">\n";
        }
        text += "endbfchar\n";
    }
    text += "endcmap\n"
            "CMapName currentdict /CMap defineresource pop\n"
            "end\n"
            "end\n";
    return text;
}

PdfEmbeddedFont PdfFontEmbedder::embed(std::span<const PlannedGlyph> glyphs,
                                       std::span<const GlyphIdentifier> requiredGlyphIdentifiers,
                                       const AppearanceFont& font, PdfIncrementalWriter& writer) {
    // Building the subset before anything is staged means that a failure here leaves the writer
    // untouched.
    auto subset = TrueTypeSubsetBuilder::build(font, requiredGlyphIdentifiers);
    const auto baseFontName = subset.subsetTag + "+" + std::string(AppearanceFontAsset::postScriptName);
    const auto unitsPerEm = font.unitsPerEm();

    const auto head = font.tableData(FontTableTag::head);
    const auto hhea = font.tableData(FontTableTag::hhea);
    const auto ascent = scaled(int16At(hhea, 4), unitsPerEm);
    const auto descent = scaled(int16At(hhea, 6), unitsPerEm);
    // The ascent stands in for the cap height unless the OS/2 table supplies one.
    auto capHeight = ascent;
    // The cap height field exists from table version 2 and ends at byte 90. The size is tested
    // first, so neither read can run past a short table.
    if (const auto os2 = optionalTable(font, FontTableTag::fromText("OS/2"));
        os2 && os2->size() >= 90 && AppearanceFont::readUInt16(*os2, 0) >= 2) {
        capHeight = scaled(int16At(*os2, 88), unitsPerEm);
    }
    std::int64_t italicAngle = 0;
    if (const auto post = optionalTable(font, FontTableTag::fromText("post")); post && post->size() >= 8) {
        // The integer half of the 16.16 angle, which rounds down.
        italicAngle = int16At(*post, 4);
    }

    // Length1 is the byte count of the font program before any stream filter, so it is taken from
    // the subset bytes themselves.
    const auto program = stage(writer, W::streamFromTextKeys(
                                           {{"Length1", W::integer(static_cast<std::int64_t>(subset.bytes.size()))}},
                                           subset.bytes));
    // Flags depend on the whole-degree angle above: any nonzero value adds the italic bit, turning
    // 32 into 96. The box corners come from the full font's head table, so they cover at least
    // what the subset draws.
    const auto descriptor = stage(
        writer, W::dictionaryFromTextKeys({
                    {"Type", W::nameFromText("FontDescriptor")},
                    {"FontName", W::nameFromText(baseFontName)},
                    {"Flags", W::integer(italicAngle == 0 ? 32 : 96)},
                    {"FontBBox", W::array({W::integer(scaled(int16At(head, 36), unitsPerEm)),
                                           W::integer(scaled(int16At(head, 38), unitsPerEm)),
                                           W::integer(scaled(int16At(head, 40), unitsPerEm)),
                                           W::integer(scaled(int16At(head, 42), unitsPerEm))})},
                    {"ItalicAngle", W::integer(italicAngle)},
                    {"Ascent", W::integer(ascent)},
                    {"Descent", W::integer(descent)},
                    {"CapHeight", W::integer(capHeight)},
                    {"StemV", W::integer(80)},
                    {"FontFile2", program},
                }));
    W::Array widths;
    widths.reserve(subset.originalGlyphIdentifiers.size());
    // The position in this list is the new glyph identifier and the value is the old one. Metrics
    // are looked up by the old identifier, while the W array, starting at 0, relies on the order
    // of the new ones; reordering would give glyphs each other's widths.
    for (const auto original : subset.originalGlyphIdentifiers) {
        widths.push_back(W::integer(scaled(font.horizontalMetrics(original).advanceWidth, unitsPerEm)));
    }
    const auto descendant = stage(
        writer, W::dictionaryFromTextKeys({
                    {"Type", W::nameFromText("Font")},
                    {"Subtype", W::nameFromText("CIDFontType2")},
                    {"BaseFont", W::nameFromText(baseFontName)},
                    {"CIDSystemInfo", W::dictionaryFromTextKeys({{"Registry", W::literalString({'A', 'd', 'o', 'b', 'e'})},
                                                                 {"Ordering", W::literalString({'I', 'd', 'e', 'n', 't',
                                                                                                'i', 't', 'y'})},
                                                                 {"Supplement", W::integer(0)}})},
                    {"FontDescriptor", descriptor},
                    {"CIDToGIDMap", W::nameFromText("Identity")},
                    {"W", W::array({W::integer(0), W::array(std::move(widths))})},
                }));
    const auto cmap = toUnicodeCMap(glyphs, subset);
    const auto toUnicode = stage(writer, W::streamFromTextKeys({}, PdfBytes(cmap.begin(), cmap.end())));
    // Staged without the helper because the result needs the bare reference, not a value wrapping
    // it.
    const auto reference = writer.reserveObjectNumber();
    writer.stageObject(W::dictionaryFromTextKeys({
                           {"Type", W::nameFromText("Font")},
                           {"Subtype", W::nameFromText("Type0")},
                           {"BaseFont", W::nameFromText(baseFontName)},
                           {"Encoding", W::nameFromText("Identity-H")},
                           {"DescendantFonts", W::array({descendant})},
                           {"ToUnicode", toUnicode},
                       }),
                       reference);
    // The subset is moved only now, since the widths and the Unicode map still read it above.
    return {reference, baseFontName, std::move(subset)};
}

} // namespace tesk
