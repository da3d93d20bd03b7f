/*
 * Builds a smaller TrueType font that holds just the requested glyphs and the glyphs they are made
 * of. build numbers the glyph closure from zero, writes outlines, offsets and metrics in that
 * order, and adjusts the copied header tables to match. Composite outlines name other glyphs by
 * number, so they are rewritten through the same mapping. assembleFont then lays out the table
 * directory and data and sets the checksum of the whole file as its last step. The order of the
 * closure ties the mapping, the tables and the subset tag together, so it must stay fixed
 * throughout.
 */
#include "pdf/appearance/TrueTypeSubset.hpp"

#include <algorithm>
#include <limits>

namespace tesk {

namespace {

using Reason = AppearanceFontError::Reason;

// Flag bits of one component in a composite glyph. moreComponents says whether another follows;
// the others are needed here only to work out how many bytes the component takes.
constexpr std::uint16_t argumentsAreWords = 0x0001;
constexpr std::uint16_t haveScale = 0x0008;
constexpr std::uint16_t moreComponents = 0x0020;
constexpr std::uint16_t haveXAndYScale = 0x0040;
constexpr std::uint16_t haveTwoByTwo = 0x0080;

// The sum of all 32-bit words in a finished font file comes to this value; assembleFont stores the
// difference that makes it so.
constexpr std::uint32_t checksumMagic = 0xB1B0AFBA;

// Overwrites two bytes in place, high byte first; at + 1 must already lie inside the vector.
void putUInt16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void appendUInt16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void appendUInt32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    const auto word = TrueTypeSubsetBuilder::bigEndianWord(value);
    bytes.insert(bytes.end(), word.begin(), word.end());
}

// Ten bytes grow to twelve; an empty buffer or one already at a multiple of four stays as it is.
void padToFour(std::vector<std::uint8_t>& bytes) {
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
}

// Out-of-range values stop at the nearest limit instead of wrapping: 70000 becomes 65535, where a
// bare cast would give 4464.
std::uint16_t clampedUInt16(std::int64_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint16_t>::max()));
}

std::int16_t clampedInt16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

} // namespace

// The tables a subset can hold. build writes the glyph, header and metric tables each time, and
// the hinting tables "cvt ", fpgm and prep only when the source font has them.
const std::vector<FontTableTag>& TrueTypeSubsetBuilder::subsetTableTags() {
    static const std::vector<FontTableTag> tags = {
        FontTableTag::fromText("cvt "), FontTableTag::fromText("fpgm"), FontTableTag::glyf,
        FontTableTag::head,             FontTableTag::hhea,             FontTableTag::hmtx,
        FontTableTag::loca,             FontTableTag::maxp,             FontTableTag::fromText("prep")};
    return tags;
}

std::array<std::uint8_t, 4> TrueTypeSubsetBuilder::bigEndianWord(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Adds the bytes as big-endian 32-bit words, wrapping on overflow. Bytes missing from the last
// word count as zero, so a table has the same sum with or without its padding: 00 01 00 00 80
// gives 0x00010000 + 0x80000000 = 0x80010000.
std::uint32_t TrueTypeSubsetBuilder::tableChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word = word << 8 | (i + k < bytes.size() ? bytes[i + k] : 0);
        }
        sum += word;
    }
    return sum;
}

// The tag depends only on the font's fingerprint and the glyph list, so the same subset gets the
// same tag on each run. The order of the glyphs counts, because their numbers are hashed in
// sequence.
std::string TrueTypeSubsetBuilder::subsetTag(const Sha256Fingerprint& fingerprint,
                                             std::span<const GlyphIdentifier> glyphs) {
    static constexpr std::string_view domain = "tesk-subset-tag-1\n";
    std::vector<std::uint8_t> input(domain.begin(), domain.end());
    input.insert(input.end(), fingerprint.rawBytes().begin(), fingerprint.rawBytes().end());
    for (const auto glyph : glyphs) {
        appendUInt16(input, glyph);
    }
    const auto digest = Sha256Fingerprint::digest(input).rawBytes();
    std::string tag;
    for (std::size_t i = 0; i < 6; ++i) {
        // Each of the first six digest bytes becomes a capital letter: 0 gives A, 27 gives B and
        // 255 gives V, as 255 % 26 is 21.
        tag.push_back(static_cast<char>('A' + digest[i] % 26));
    }
    return tag;
}

// Replaces the component glyph numbers in place and leaves everything else, so the record keeps
// its length. The mapping must hold every component; one that is missing throws. After a throw the
// record may be partly rewritten, so it must be dropped, as build does with its local copy.
void TrueTypeSubsetBuilder::remapCompositeGlyph(std::vector<std::uint8_t>& record,
                                                const std::map<GlyphIdentifier, GlyphIdentifier>& mapping,
                                                const AppearanceFontLimits& limits) {
    // The loop compares the count only when a further component follows, so a limit that allows
    // none has to be caught before the first.
    if (limits.maximumComponentCount <= 0) {
        throw AppearanceFontError(Reason::malformedCompositeGlyph);
    }
    // The components start after the contour count and the four bounding box values, two bytes
    // each.
    std::size_t cursor = 10;
    std::int64_t count = 1;
    while (true) {
        // The flags and the glyph number take four bytes. This also catches a cursor that the
        // previous component moved past the end.
        if (record.size() < cursor + 4) {
            throw AppearanceFontError(Reason::malformedCompositeGlyph);
        }
        const auto flags = AppearanceFont::readUInt16(record, cursor);
        const auto found = mapping.find(AppearanceFont::readUInt16(record, cursor + 2));
        if (found == mapping.end()) {
            throw AppearanceFontError(Reason::malformedCompositeGlyph);
        }
        putUInt16(record, cursor + 2, found->second);
        // Two arguments follow the flags and glyph number, as words (8 bytes in all) or as single
        // bytes (6). One, two or four 2-byte scale values may come next. Flags 0x0029 mean words,
        // one scale and more to come, so the component takes 10 bytes and the next starts at 20.
        cursor += (flags & argumentsAreWords) ? 8 : 6;
        if (flags & haveScale) {
            cursor += 2;
        } else if (flags & haveXAndYScale) {
            cursor += 4;
        } else if (flags & haveTwoByTwo) {
            cursor += 8;
        }
        if (!(flags & moreComponents)) {
            return;
        }
        // The count already includes the component about to be read: with a limit of 2, a third
        // one throws.
        if (++count > limits.maximumComponentCount) {
            throw AppearanceFontError(Reason::malformedCompositeGlyph);
        }
    }
}

// Searches the directory, a 12-byte header followed by 16-byte records, and returns the offset
// stored 8 bytes into the first match. The search ends at the last record that fits in the file,
// even if the header announces more. The offset itself is not compared with the file size, so the
// caller has to do that.
std::optional<std::size_t> TrueTypeSubsetBuilder::tableOffset(FontTableTag tag, std::span<const std::uint8_t> file) {
    if (file.size() < 12) {
        return std::nullopt;
    }
    const std::size_t count = AppearanceFont::readUInt16(file, 4);
    for (std::size_t i = 0; i < count && 12 + 16 * i + 16 <= file.size(); ++i) {
        const auto record = 12 + 16 * i;
        if (AppearanceFont::readUInt32(file, record) == tag.rawValue) {
            return AppearanceFont::readUInt32(file, record + 8);
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> TrueTypeSubsetBuilder::assembleFont(
    const std::map<FontTableTag, std::vector<std::uint8_t>>& tables, const AppearanceFontLimits& limits) {
    const auto count = static_cast<std::uint16_t>(tables.size());
    std::uint16_t selector = 0;
    // Finds the largest power of two not above the table count. Nine tables give selector 3, a
    // search range of 16 * 8 = 128 and a remainder of 144 - 128 = 16.
    while ((2u << selector) <= count) {
        ++selector;
    }
    const auto searchRange = static_cast<std::uint16_t>(16u << selector);
    std::vector<std::uint8_t> file;
    appendUInt32(file, 0x00010000);
    appendUInt16(file, count);
    appendUInt16(file, count == 0 ? 0 : searchRange);
    appendUInt16(file, selector);
    appendUInt16(file, static_cast<std::uint16_t>(count == 0 ? 0 : 16 * count - searchRange));

    std::vector<std::uint8_t> data;
    // Offsets count from the start of the file, so the directory's size must be known first: 12 +
    // 16 * 9 = 156 for nine tables. It is a multiple of four, so padding the data alone keeps each
    // table aligned.
    const std::uint32_t dataStart = 12 + 16 * std::uint32_t{count};
    for (const auto& [tag, bytes] : tables) { // std::map keeps the tags ascending
        appendUInt32(file, tag.rawValue);
        appendUInt32(file, tableChecksum(bytes));
        appendUInt32(file, dataStart + static_cast<std::uint32_t>(data.size()));
        // The recorded length leaves out the padding, while the next table's offset includes it.
        appendUInt32(file, static_cast<std::uint32_t>(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
        padToFour(data);
    }
    file.insert(file.end(), data.begin(), data.end());
    if (static_cast<std::int64_t>(file.size()) > limits.maximumSubsetBytes) {
        throw AppearanceFontError(Reason::subsetTooLarge);
    }
    // The adjustment takes bytes 8 to 11 of the head table, so at least 12 bytes must follow its
    // offset.
    const auto head = tableOffset(FontTableTag::head, file);
    if (!head || *head + 12 > file.size()) {
        throw AppearanceFontError(Reason::malformedFontTable);
    }
    // The sum is taken while that field is still zero, which the caller has to arrange. Any byte
    // changed after this would make the stored value wrong. The unsigned subtraction may wrap, as
    // the sum itself does.
    const auto adjustment = bigEndianWord(checksumMagic - tableChecksum(file));
    std::copy(adjustment.begin(), adjustment.end(), file.begin() + static_cast<std::ptrdiff_t>(*head + 8));
    return file;
}

TrueTypeSubset TrueTypeSubsetBuilder::build(const AppearanceFont& font, std::span<const GlyphIdentifier> glyphs) {
    auto originals = font.glyphClosure(glyphs);
    std::map<GlyphIdentifier, GlyphIdentifier> mapping;
    for (std::size_t i = 0; i < originals.size(); ++i) {
        // A glyph's place in the closure is its new number: for 5, 36 and 68, glyph 36 becomes 1.
        mapping.emplace(originals[i], static_cast<GlyphIdentifier>(i));
    }

    std::vector<std::uint8_t> glyf;
    std::vector<std::uint8_t> loca;
    std::vector<std::uint8_t> hmtx;
    for (const auto original : originals) {
        // The offset is noted before the outline is added, so a glyph without one, such as a
        // space, shares its offset with the next entry and has length zero.
        appendUInt32(loca, static_cast<std::uint32_t>(glyf.size()));
        if (!font.containsGlyph(original)) {
            throw AppearanceFontError(Reason::glyphNotInFont);
        }
        auto record = font.glyphData(original);
        if (!record.empty()) {
            // A record too short for its contour count cannot be told simple or composite.
            if (record.size() < 2) {
                throw AppearanceFontError(Reason::malformedFontTable);
            }
            // A negative contour count marks a composite glyph. Simple outlines refer to no other
            // glyphs and are copied unchanged.
            if (static_cast<std::int16_t>(AppearanceFont::readUInt16(record, 0)) < 0) {
                remapCompositeGlyph(record, mapping, font.limits());
            }
        }
        glyf.insert(glyf.end(), record.begin(), record.end());
        padToFour(glyf);
        // Checked for each glyph, so the buffer stops growing soon after it passes the limit.
        if (static_cast<std::int64_t>(glyf.size()) > font.limits().maximumSubsetBytes) {
            throw AppearanceFontError(Reason::subsetTooLarge);
        }
    }
    // One offset more than there are glyphs: the last marks where the final outline ends.
    appendUInt32(loca, static_cast<std::uint32_t>(glyf.size()));
    // Each glyph gets its own advance and bearing pair, which is why hhea below can give the full
    // glyph count as its number of metrics.
    for (const auto original : originals) {
        const auto metrics = font.horizontalMetrics(original);
        appendUInt16(hmtx, clampedUInt16(metrics.advanceWidth));
        appendUInt16(hmtx, static_cast<std::uint16_t>(clampedInt16(metrics.leftSideBearing)));
    }

    const auto glyphCount = static_cast<std::uint16_t>(originals.size());
    auto head = font.tableData(FontTableTag::head);
    // Byte 50 selects the format of loca; 1 stands for the 32-bit offsets written above.
    putUInt16(head, 50, 1);
    // Clears the whole-file adjustment copied from the source font, which would otherwise enter
    // the sums in assembleFont.
    std::fill(head.begin() + 8, head.begin() + 12, std::uint8_t{0});
    auto hhea = font.tableData(FontTableTag::hhea);
    putUInt16(hhea, 34, glyphCount);
    auto maxp = font.tableData(FontTableTag::maxp);
    putUInt16(maxp, 4, glyphCount);

    std::map<FontTableTag, std::vector<std::uint8_t>> tables = {
        {FontTableTag::glyf, std::move(glyf)}, {FontTableTag::head, std::move(head)},
        {FontTableTag::hhea, std::move(hhea)}, {FontTableTag::hmtx, std::move(hmtx)},
        {FontTableTag::loca, std::move(loca)}, {FontTableTag::maxp, std::move(maxp)}};
    // The hinting tables go along unchanged when the font has them.
    for (const auto tag : {FontTableTag::fromText("cvt "), FontTableTag::fromText("fpgm"), FontTableTag::fromText("prep")}) {
        if (font.tableRange(tag)) {
            tables.emplace(tag, font.tableData(tag));
        }
    }
    auto file = assembleFont(tables, font.limits());
    // The tag is made from the whole closure, not from the glyphs asked for, and before originals
    // is moved into the result.
    auto tag = subsetTag(font.fingerprint(), originals);
    return {std::move(file), std::move(mapping), std::move(originals), std::move(tag), font.fingerprint()};
}

} // namespace tesk
