/*
 * Validates a TrueType font step by step, then answers questions about single glyphs by reading
 * small ranges of the source. The order in init matters: the glyph count from maxp bounds the
 * metric count of hhea, both together size hmtx, and head says how loca is encoded. Later queries
 * share the resulting state and rely on its checks: glyphRange turns two neighbouring loca offsets
 * into a range, and the box, component and closure queries build on it. Font faults end in
 * AppearanceFontError through fail.
 */
#include "pdf/appearance/AppearanceFont.hpp"

#include "support/RepairedUtf8String.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <set>

namespace tesk {

namespace {

using Reason = AppearanceFontError::Reason;

// Both versions announce glyf outlines; an OpenType font with CFF outlines starts with "OTTO" and
// is refused.
constexpr std::uint32_t trueTypeVersion = 0x00010000;
constexpr std::uint32_t appleTrueTypeVersion = 0x74727565; // "true"
constexpr std::uint32_t headMagicNumber = 0x5F0F3CF5;

// Flag bits of one component in a composite glyph: those that change the length of its record, and
// the one that says another follows.
constexpr std::uint16_t argumentsAreWords = 0x0001;
constexpr std::uint16_t haveScale = 0x0008;
constexpr std::uint16_t moreComponents = 0x0020;
constexpr std::uint16_t haveXAndYScale = 0x0040;
constexpr std::uint16_t haveTwoByTwo = 0x0080;

[[noreturn]] void fail(Reason reason) { throw AppearanceFontError(reason); }

// The conversion keeps the bits, so 0xFFF6 becomes -10.
std::int16_t readInt16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(AppearanceFont::readUInt16(bytes, offset));
}

// The optional is dereferenced directly, so a caller must first know that the range lies inside a
// table or glyph record whose length has been checked.
ByteRange rangeAt(std::int64_t start, std::int64_t length) {
    return *ByteRange::fromStartLength(ByteOffset(start), ByteLength(length));
}

} // namespace

std::string AppearanceFontError::userMessage() const {
    switch (reason) {
    case Reason::glyphClosureTooLarge:
    case Reason::subsetTooLarge:
    case Reason::textTooLong:
        return teskLocalizedString("There is too much text for a visible signature.");
    case Reason::fontDigestMismatch:
        return teskLocalizedString("Tesk's appearance font is not the one it shipped with. Reinstall Tesk.");
    case Reason::textNotNormalized:
        return teskLocalizedString("Tesk cannot draw this text as written. Retype it.");
    case Reason::unmappedScalar:
        return teskLocalizedString("A character in this text has no shape in Tesk's signature font. Use a visible "
                                   "signature with different text, or sign invisibly.");
    case Reason::undrawableScalar:
        return teskLocalizedString(
            "A character in this text cannot be drawn in a visible signature \u2014 an invisible character, a "
            "combining accent, or one that can reorder the text. Use a visible signature with different text, or "
            "sign invisibly.");
    // The remaining reasons concern the font rather than the text. A reason added to the enum
    // lands here until it gets its own case.
    default:
        return teskLocalizedString("Tesk's appearance font is not usable. Reinstall Tesk.");
    }
}

std::string FontTableTag::description() const {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(rawValue >> 24), static_cast<std::uint8_t>(rawValue >> 16),
                                  static_cast<std::uint8_t>(rawValue >> 8), static_cast<std::uint8_t>(rawValue)};
    return repairedUtf8String(bytes).text;
}

// cmap is not in the list, so init accepts a font without a character map.
const std::vector<FontTableTag>& AppearanceFont::requiredTableTags() {
    static const std::vector<FontTableTag> tags = {FontTableTag::head, FontTableTag::maxp, FontTableTag::hhea,
                                                   FontTableTag::hmtx, FontTableTag::loca, FontTableTag::glyf};
    return tags;
}

std::uint32_t AppearanceFont::readUInt32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // The bytes are widened to unsigned 32 bits before the shift, because a byte promoted to int
    // and shifted by 24 could reach the sign bit.
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | static_cast<std::uint32_t>(bytes[offset + 3]);
}

std::uint16_t AppearanceFont::readUInt16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

AppearanceFont AppearanceFont::init(ByteSource source, const AppearanceFontLimits& limits) {
    // Offset table.
    const auto offsetTable = source.read(source.checkedIntegerRange(0, 12));
    const auto version = readUInt32(offsetTable, 0);
    if (version != trueTypeVersion && version != appleTrueTypeVersion) {
        fail(Reason::unsupportedFontFormat);
    }
    const std::int64_t tableCount = readUInt16(offsetTable, 4);
    // The count is bounded before it sizes the directory read. Ten tables end the directory at 12
    // + 160 = 172.
    if (tableCount == 0 || tableCount > limits.maximumTableCount) {
        fail(Reason::malformedTableDirectory);
    }

    // Table directory. Checksums are not verified: the asset's digest covers every byte.
    const auto directoryEnd = 12 + 16 * tableCount;
    const auto directory = source.read(source.checkedIntegerRange(12, 16 * tableCount));
    std::map<FontTableTag, ByteRange> tables;
    for (std::int64_t i = 0; i < tableCount; ++i) {
        const auto record = static_cast<std::size_t>(16 * i);
        const FontTableTag tag{readUInt32(directory, record)};
        const std::int64_t offset = readUInt32(directory, record + 8);
        const std::int64_t length = readUInt32(directory, record + 12);
        // A table may not start inside the header or directory, and a repeated tag is refused
        // rather than letting one record win.
        if (offset < directoryEnd || tables.contains(tag)) {
            fail(Reason::malformedTableDirectory);
        }
        // A range outside the source is a fault of the directory here, so the source's error is
        // translated.
        try {
            tables.emplace(tag, source.checkedIntegerRange(offset, length));
        } catch (const ByteSourceError&) {
            fail(Reason::malformedTableDirectory);
        }
    }
    for (const auto& tag : requiredTableTags()) {
        if (!tables.contains(tag)) {
            fail(Reason::missingRequiredTable);
        }
    }
    const auto lengthOf = [&](FontTableTag tag) { return tables.at(tag).length().rawValue(); };

    if (lengthOf(FontTableTag::head) < 54) {
        fail(Reason::malformedFontTable);
    }
    const auto head = source.read(tables.at(FontTableTag::head));
    const std::int64_t unitsPerEm = readUInt16(head, 18);
    const auto locationFormat = readUInt16(head, 50);
    // A location format above 1 would leave the entry size of loca undefined.
    if (readUInt32(head, 12) != headMagicNumber || unitsPerEm < 16 || unitsPerEm > 16384 || locationFormat > 1) {
        fail(Reason::malformedFontTable);
    }
    const bool longOffsets = locationFormat == 1;

    if (lengthOf(FontTableTag::maxp) < 6) {
        fail(Reason::malformedFontTable);
    }
    const std::int64_t glyphCount =
        readUInt16(source.read(rangeAt(tables.at(FontTableTag::maxp).start().rawValue() + 4, 2)), 0);
    if (glyphCount == 0) {
        fail(Reason::malformedFontTable);
    }
    if (glyphCount > limits.maximumGlyphCount) {
        fail(Reason::tooManyGlyphs);
    }

    if (lengthOf(FontTableTag::hhea) < 36) {
        fail(Reason::malformedFontTable);
    }
    const std::int64_t metricCount =
        readUInt16(source.read(rangeAt(tables.at(FontTableTag::hhea).start().rawValue() + 34, 2)), 0);
    // At least one long metric is needed, because glyphs past the last one take their advance
    // width from it.
    if (metricCount < 1 || metricCount > glyphCount) {
        fail(Reason::malformedFontTable);
    }
    // A long metric takes 4 bytes, a lone side bearing 2. With 100 glyphs and 90 long metrics the
    // table needs 360 + 20 = 380 bytes. horizontalMetrics computes its positions on the strength
    // of this check.
    if (lengthOf(FontTableTag::hmtx) < 4 * metricCount + 2 * (glyphCount - metricCount)) {
        fail(Reason::malformedFontTable);
    }

    const std::int64_t entrySize = longOffsets ? 4 : 2;
    // One entry more than there are glyphs, so that the last glyph has an end as well.
    const auto locaLength = (glyphCount + 1) * entrySize;
    if (lengthOf(FontTableTag::loca) < locaLength) {
        fail(Reason::malformedFontTable);
    }
    const auto loca = source.read(rangeAt(tables.at(FontTableTag::loca).start().rawValue(), locaLength));
    const auto glyfLength = lengthOf(FontTableTag::glyf);
    std::vector<std::int64_t> offsets;
    offsets.reserve(static_cast<std::size_t>(glyphCount + 1));
    for (std::int64_t i = 0; i <= glyphCount; ++i) {
        const auto at = static_cast<std::size_t>(i * entrySize);
        // Short entries store half the offset: 16 means byte 32 of glyf.
        const std::int64_t offset = longOffsets ? std::int64_t{readUInt32(loca, at)} : 2 * std::int64_t{readUInt16(loca, at)};
        // Offsets may not decrease or pass the end of glyf, so glyphRange can subtract neighbours
        // without getting a negative length. Equal neighbours are accepted and mean an empty
        // glyph.
        if (offset > glyfLength || (!offsets.empty() && offset < offsets.back())) {
            fail(Reason::malformedFontTable);
        }
        offsets.push_back(offset);
    }

    // The digest covers the whole source, including bytes outside the tables, and must be taken
    // before the source is moved into the state.
    const std::vector<ByteRange> whole = {source.checkedIntegerRange(0, source.byteCount().rawValue())};
    const auto digest = *Sha256Fingerprint::fromRawBytes(source.sha256Digest(whole));

    return AppearanceFont(std::make_shared<const State>(State{std::move(source), digest, unitsPerEm, glyphCount, limits,
                                                              std::move(tables), longOffsets, metricCount,
                                                              std::move(offsets)}));
}

// After init this can fail just for tags outside requiredTableTags, for example when tableData
// asks for cmap.
const ByteRange& AppearanceFont::requiredRange(FontTableTag tag) const {
    const auto found = state_->tables.find(tag);
    if (found == state_->tables.end()) {
        fail(Reason::missingRequiredTable);
    }
    return found->second;
}

ByteRange AppearanceFont::glyphRange(std::int64_t glyph) const {
    if (!containsGlyph(glyph)) {
        fail(Reason::glyphNotInFont);
    }
    const auto& offsets = glyphOffsets();
    const auto start = offsets[static_cast<std::size_t>(glyph)];
    const auto end = offsets[static_cast<std::size_t>(glyph) + 1];
    // The offsets count from the start of glyf. With glyf at 5000 and offsets 100 and 140, the
    // range starts at 5100 and is 40 bytes long.
    return source().checkedIntegerRange(requiredRange(FontTableTag::glyf).start().rawValue() + start, end - start);
}

std::vector<std::uint8_t> AppearanceFont::glyphData(std::int64_t glyph) const {
    const auto range = glyphRange(glyph);
    if (range.length().rawValue() == 0) {
        return {};
    }
    return source().read(range);
}

HorizontalMetrics AppearanceFont::horizontalMetrics(std::int64_t glyph) const {
    if (!containsGlyph(glyph)) {
        fail(Reason::glyphNotInFont);
    }
    const auto hmtx = requiredRange(FontTableTag::hmtx).start().rawValue();
    const auto longCount = horizontalMetricCount();
    // With 90 long metrics, glyph 95 uses metric 89, read at hmtx + 356. Its own side bearing then
    // comes from hmtx + 360 + 10.
    const auto metric = std::min(glyph, longCount - 1);
    const auto longMetric = source().read(rangeAt(hmtx + 4 * metric, 4));
    HorizontalMetrics result{readUInt16(longMetric, 0), readInt16(longMetric, 2)};
    if (glyph >= longCount) {
        // Past the last long metric: the last advance width, the glyph's own side bearing.
        result.leftSideBearing = readInt16(source().read(rangeAt(hmtx + 4 * longCount + 2 * (glyph - longCount), 2)), 0);
    }
    return result;
}

std::optional<GlyphBoundingBox> AppearanceFont::boundingBox(std::int64_t glyph) const {
    const auto range = glyphRange(glyph);
    if (range.length().rawValue() == 0) {
        return std::nullopt;
    }
    if (range.length().rawValue() < 10) {
        fail(Reason::malformedFontTable);
    }
    const auto header = source().read(rangeAt(range.start().rawValue(), 10));
    // The first two header bytes hold the contour count, so the box starts at offset 2.
    return GlyphBoundingBox{readInt16(header, 2), readInt16(header, 4), readInt16(header, 6), readInt16(header, 8)};
}

std::vector<GlyphIdentifier> AppearanceFont::componentGlyphIdentifiers(std::int64_t glyph) const {
    const auto range = glyphRange(glyph);
    if (range.length().rawValue() == 0) {
        return {};
    }
    if (range.length().rawValue() < 10) {
        fail(Reason::malformedFontTable);
    }
    // A negative contour count marks a composite glyph. Reading just the header first avoids
    // loading the full record of a simple glyph.
    if (readInt16(source().read(rangeAt(range.start().rawValue(), 10)), 0) >= 0) {
        return {};
    }
    const auto record = source().read(range);
    // The loop tests the limit after storing a component, so a limit of zero has to be refused
    // before it starts.
    if (limits().maximumComponentCount <= 0) {
        fail(Reason::malformedCompositeGlyph);
    }
    std::vector<GlyphIdentifier> components;
    std::size_t cursor = 10;
    while (true) {
        if (record.size() < cursor + 4) {
            fail(Reason::malformedCompositeGlyph);
        }
        const auto flags = readUInt16(record, cursor);
        const auto component = readUInt16(record, cursor + 2);
        // A glyph that names itself is refused here. Longer cycles pass this check and are ended
        // by the visited set in glyphClosure.
        if (!containsGlyph(component) || component == glyph) {
            fail(Reason::malformedCompositeGlyph);
        }
        components.push_back(component);
        // Arguments and transform are skipped, never read.
        cursor += (flags & argumentsAreWords) ? 8 : 6;
        // The first matching scale flag decides how many transform bytes follow. A component at 10
        // with word arguments and a single scale puts the next one at 10 + 8 + 2 = 20.
        if (flags & haveScale) {
            cursor += 2;
        } else if (flags & haveXAndYScale) {
            cursor += 4;
        } else if (flags & haveTwoByTwo) {
            cursor += 8;
        }
        if (!(flags & moreComponents)) {
            return components;
        }
        // Reached when another component is announced, so a record with exactly the permitted
        // number passes.
        if (static_cast<std::int64_t>(components.size()) >= limits().maximumComponentCount) {
            fail(Reason::malformedCompositeGlyph);
        }
    }
}

std::vector<GlyphIdentifier> AppearanceFont::glyphClosure(std::span<const GlyphIdentifier> glyphs) const {
    // Glyph 0 is always kept and its components never read.
    std::set<GlyphIdentifier> visited = {0};
    // The search goes one nesting level per round, and level 0 holds the requested glyphs. An
    // empty request yields glyph 0 alone.
    std::vector<GlyphIdentifier> work(glyphs.begin(), glyphs.end());
    std::int64_t level = 0;
    while (!work.empty()) {
        // With a limit of 8, levels 0 to 8 are expanded and a non-empty level 9 fails, even if its
        // glyphs were visited before.
        if (level > limits().maximumCompositeDepth) {
            fail(Reason::malformedCompositeGlyph);
        }
        std::vector<GlyphIdentifier> next;
        for (const auto glyph : work) {
            // Marking a glyph before its components are read keeps shared parts from being read
            // twice and makes cycles end.
            if (!visited.insert(glyph).second) {
                continue;
            }
            if (static_cast<std::int64_t>(visited.size()) > limits().maximumClosureCount) {
                fail(Reason::glyphClosureTooLarge);
            }
            // A requested identifier that the font lacks fails here with glyphNotInFont.
            const auto components = componentGlyphIdentifiers(glyph);
            next.insert(next.end(), components.begin(), components.end());
        }
        work = std::move(next);
        ++level;
    }
    return {visited.begin(), visited.end()};
}

std::optional<ByteRange> AppearanceFont::tableRange(FontTableTag tag) const {
    const auto found = tables().find(tag);
    if (found == tables().end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::uint8_t> AppearanceFont::tableData(FontTableTag tag) const { return source().read(requiredRange(tag)); }

std::vector<FontTableTag> AppearanceFont::tableTags() const {
    std::vector<FontTableTag> tags;
    for (const auto& [tag, range] : tables()) {
        tags.push_back(tag);
    }
    return tags;
}

void AppearanceFont::requireFingerprint(const Sha256Fingerprint& expected) const {
    // Compares the digest that init computed, so nothing is read again. init itself does not
    // compare it; that is left to the caller.
    if (!(fingerprint() == expected)) {
        fail(Reason::fontDigestMismatch);
    }
}

} // namespace tesk
