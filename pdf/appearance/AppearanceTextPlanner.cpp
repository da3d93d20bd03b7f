/*
 * Turns text into a glyph plan: one glyph per character with its advance and box, plus the closure
 * of glyphs they need. The constructor picks one cmap subtable and keeps it as an
 * AppearanceCharacterMap. plan decodes UTF-8 where needed, then checks length and composed form
 * for the whole text, and drawability and mapping character by character; the first failed check
 * decides the error. A finished plan can total its widths, give back its text or be reduced to a
 * digest.
 */
#include "pdf/appearance/AppearanceTextPlanner.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tesk {

namespace {

using Reason = AppearanceFontError::Reason;

std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t at) { return AppearanceFont::readUInt16(bytes, at); }
std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at) { return AppearanceFont::readUInt32(bytes, at); }

constexpr char32_t maximumScalar = 0x10FFFF;

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace

// One validated subtable. Format 12 groups are kept as numbers; format 4 keeps the subtable's
// bytes, because a segment may index its glyph array.
class AppearanceCharacterMap {
public:
    // Characters from first to last, both included, map to consecutive glyphs from startGlyph.
    struct Group {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::uint32_t startGlyph = 0;
    };

    // The input may run on past the subtable, whose declared length says where it ends. Nothing is
    // returned for a bad table, so that the caller can try another.
    static std::optional<AppearanceCharacterMap> format12(std::vector<std::uint8_t> table) {
        if (table.size() < 16 || u16(table, 0) != 12 || u16(table, 2) != 0) {
            return std::nullopt;
        }
        const std::uint64_t length = u32(table, 4);
        const std::uint64_t count = u32(table, 12);
        // 64-bit arithmetic keeps 12 * count from wrapping. Two groups need a length of at least
        // 16 + 24 = 40.
        if (length > table.size() || 16 + 12 * count > length) {
            return std::nullopt;
        }
        AppearanceCharacterMap map;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto at = static_cast<std::size_t>(16 + 12 * i);
            const Group group{u32(table, at), u32(table, at + 4), u32(table, at + 8)};
            // Groups must rise without overlap, because glyph finds them by binary search.
            if (group.first > group.last || group.last > maximumScalar ||
                (!map.groups_.empty() && group.first <= map.groups_.back().last)) {
                return std::nullopt;
            }
            map.groups_.push_back(group);
        }
        return map;
    }

    // With n segments, the end codes start at 14, the start codes at 16 + 2n after a two-byte pad,
    // the deltas at 16 + 4n, the range offsets at 16 + 6n and the glyph array at 16 + 8n.
    static std::optional<AppearanceCharacterMap> format4(std::vector<std::uint8_t> table) {
        if (table.size() < 14 || u16(table, 0) != 4) {
            return std::nullopt;
        }
        const std::size_t length = u16(table, 2);
        // The field holds twice the segment count, so an odd value is refused below.
        const std::size_t segmentCount = u16(table, 6) / 2;
        if (length > table.size() || u16(table, 6) % 2 != 0 || segmentCount == 0 || 16 + 8 * segmentCount > length) {
            return std::nullopt;
        }
        // Cutting at the declared length lets the bound check in glyph stop a range offset at the
        // end of this subtable.
        table.resize(length);
        AppearanceCharacterMap map;
        map.segmentCount_ = segmentCount;
        for (std::size_t i = 0; i < segmentCount; ++i) {
            const auto last = u16(table, 14 + 2 * i);
            const auto first = u16(table, 16 + 2 * segmentCount + 2 * i);
            if (first > last || (i > 0 && last <= u16(table, 14 + 2 * (i - 1)))) {
                return std::nullopt;
            }
        }
        if (u16(table, 14 + 2 * (segmentCount - 1)) != 0xFFFF) {
            return std::nullopt;
        }
        map.format4_ = std::move(table);
        return map;
    }

    // 0 for no glyph.
    std::uint32_t glyph(char32_t scalar) const {
        // An accepted format 4 table has at least one segment, so empty bytes mark a format 12
        // map.
        if (format4_.empty()) {
            // Finds the first group that does not end below the character. A character in the gap
            // before that group has no glyph.
            const auto found = std::lower_bound(groups_.begin(), groups_.end(), scalar,
                                                [](const Group& g, char32_t c) { return g.last < c; });
            if (found == groups_.end() || scalar < found->first) {
                return 0;
            }
            // With a group from 0x41 to 0x5A that starts at glyph 10, 0x43 gives 12. A result too
            // large for a 16-bit identifier counts as no glyph.
            const std::uint64_t glyph = std::uint64_t{found->startGlyph} + (scalar - found->first);
            return glyph > 0xFFFF ? 0 : static_cast<std::uint32_t>(glyph);
        }
        if (scalar > 0xFFFF) {
            return 0;
        }
        const auto& t = format4_;
        const auto n = segmentCount_;
        std::size_t low = 0;
        std::size_t high = n;
        while (low < high) {
            const auto middle = (low + high) / 2;
            if (u16(t, 14 + 2 * middle) < scalar) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        const auto i = low; // the last segment ends at 0xFFFF, so one always matches
        const auto first = u16(t, 16 + 2 * n + 2 * i);
        if (scalar < first) {
            return 0;
        }
        const auto delta = u16(t, 16 + 4 * n + 2 * i);
        const auto rangeOffsetAt = 16 + 6 * n + 2 * i;
        const auto rangeOffset = u16(t, rangeOffsetAt);
        if (rangeOffset == 0) {
            // The sum wraps at 65536, so a delta can act as a negative number: 0x41 with 0xFFE4
            // gives 0x25.
            return (scalar + delta) & 0xFFFF;
        }
        // The range offset counts from its own position. With two segments, the first one's offset
        // lies at 28, so a value of 4 reaches 32, the start of the glyph array, and the character
        // three after first is read at 38.
        const auto at = rangeOffsetAt + rangeOffset + 2 * (scalar - first);
        if (at + 2 > t.size()) {
            return 0;
        }
        const auto glyph = u16(t, at);
        // A stored zero means no glyph and must not be shifted by the delta.
        return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
    }

private:
    std::vector<Group> groups_;
    std::vector<std::uint8_t> format4_;
    std::size_t segmentCount_ = 0;
};

namespace {

// Orders the usable cmap records by preference and returns the first whose subtable validates. A
// bad subtable is passed over, so the error at the end means that no candidate was left.
std::shared_ptr<const AppearanceCharacterMap> readCharacterMap(const AppearanceFont& font) {
    const auto range = font.tableRange(FontTableTag::cmap);
    if (!range) {
        throw AppearanceFontError(Reason::fontNotOpenable);
    }
    const auto cmap = font.source().read(*range);
    if (cmap.size() < 4) {
        throw AppearanceFontError(Reason::fontNotOpenable);
    }
    const std::size_t count = u16(cmap, 2);
    if (4 + 8 * count > cmap.size()) {
        throw AppearanceFontError(Reason::fontNotOpenable);
    }
    struct Candidate {
        int preference;
        std::size_t offset;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < count; ++i) {
        const auto platform = u16(cmap, 4 + 8 * i);
        const auto encoding = u16(cmap, 6 + 8 * i);
        const std::size_t offset = u32(cmap, 8 + 8 * i);
        int preference = -1;
        // Lower numbers are tried first: 0 and 1 are encodings for full Unicode, 2 and 3 those for
        // 16-bit characters. Other encodings are left out.
        if (platform == 3 && encoding == 10) {
            preference = 0;
        } else if (platform == 0 && (encoding == 4 || encoding == 6)) {
            preference = 1;
        } else if (platform == 3 && encoding == 1) {
            preference = 2;
        } else if (platform == 0 && encoding <= 3) {
            preference = 3;
        }
        // The format word is read before the subtable is validated, so room for it is checked
        // here.
        if (preference >= 0 && offset + 4 <= cmap.size()) {
            candidates.push_back({preference, offset});
        }
    }
    // A stable sort keeps records of equal preference in file order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.preference < b.preference; });
    for (const auto& candidate : candidates) {
        std::vector<std::uint8_t> table(cmap.begin() + static_cast<std::ptrdiff_t>(candidate.offset), cmap.end());
        const auto format = u16(table, 0);
        std::optional<AppearanceCharacterMap> map;
        if (candidate.preference <= 1 && format == 12) {
            map = AppearanceCharacterMap::format12(std::move(table));
        } else if (candidate.preference >= 2 && format == 4) {
            map = AppearanceCharacterMap::format4(std::move(table));
        }
        if (map) {
            return std::make_shared<const AppearanceCharacterMap>(std::move(*map));
        }
    }
    throw AppearanceFontError(Reason::fontNotOpenable);
}

// Invalid scalars (surrogates, values above U+10FFFF) stand as U+FFFD for the comparison; the
// drawability check refuses them afterwards.
std::u32string comparable(std::u32string_view text) {
    // One value replaces one value, so the length stays the same.
    std::u32string out(text);
    for (auto& c : out) {
        if (c > maximumScalar || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
    }
    return out;
}

bool isCanonicalComposition(std::u32string_view text) {
    // Text passes when NFC normalization changes nothing: U+00E9 passes, but e followed by U+0301
    // does not, as it would compose to U+00E9. Both sides of the comparison use the replaced copy,
    // so an invalid scalar does not count as a normalization fault.
    const auto scalars = comparable(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        throw TeskInvariantError("unicode-normalizer-unavailable");
    }
    const auto source = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                                      static_cast<std::int32_t>(scalars.size()));
    const auto composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) {
        throw TeskInvariantError("unicode-normalizer-unavailable");
    }
    // The size is counted in characters, not UTF-16 units. ICU reports the missing room for a
    // terminator as a warning, which U_SUCCESS accepts.
    std::u32string result(static_cast<std::size_t>(composed.countChar32()), U'\0');
    composed.toUTF32(reinterpret_cast<UChar32*>(result.data()), static_cast<std::int32_t>(result.size()), status);
    return U_SUCCESS(status) && result == scalars;
}

} // namespace

// Decodes strictly: a malformed sequence yields nothing for the whole text instead of a
// replacement character. Empty input gives an empty string.
std::optional<std::u32string> appearanceScalars(std::string_view utf8) {
    std::u32string out;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(utf8[at]); };
    while (i < utf8.size()) {
        const auto lead = byte(i);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could start just overlong forms of ASCII, so two-byte leads begin at 0xC2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > utf8.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return std::nullopt;
            }
            // A continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            value = value << 6 | (byte(i + k) & 0x3F);
        }
        // The minimum refuses overlong forms: E0 81 81 decodes to 0x41, which is below 0x800. F4
        // 90 80 80 reaches 0x110000 and is too large.
        if (value < minimum || value > maximumScalar || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

// The map is read from the member font_, since the parameter has been moved from, so font_ must be
// initialized first.
AppearanceTextPlanner::AppearanceTextPlanner(AppearanceFont font)
    : font_(std::move(font)), characterMap_(readCharacterMap(font_)) {}

std::optional<GlyphIdentifier> AppearanceTextPlanner::glyphIdentifier(char32_t scalar) const {
    const auto glyph = characterMap_->glyph(scalar);
    // Glyph 0 (.notdef) and glyphs the font lacks count as no glyph.
    if (glyph == 0 || !font_.containsGlyph(glyph)) {
        return std::nullopt;
    }
    return static_cast<GlyphIdentifier>(glyph);
}

bool AppearanceTextPlanner::isDrawable(char32_t scalar) {
    if (scalar > maximumScalar) {
        return false;
    }
    const auto c = static_cast<UChar32>(scalar);
    // Noncharacters such as U+FFFF have the unassigned category, which the switch below would let
    // through.
    if (u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT)) {
        return false;
    }
    // Space characters fall to the default and are drawable. So do unassigned ones, which plan
    // refuses if the font does not map them.
    switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
        return false;
    default:
        return true;
    }
}

AppearanceGlyphPlan AppearanceTextPlanner::plan(std::string_view utf8) const {
    const auto scalars = appearanceScalars(utf8);
    if (!scalars) {
        // Malformed UTF-8 gets the same error as a character that cannot be drawn.
        throw AppearanceFontError(Reason::undrawableScalar);
    }
    return plan(std::u32string_view(*scalars));
}

AppearanceGlyphPlan AppearanceTextPlanner::plan(std::u32string_view text) const {
    // The length comes first, so the normalizer works on bounded input.
    if (static_cast<std::int64_t>(text.size()) > font_.limits().maximumTextScalarCount) {
        throw AppearanceFontError(Reason::textTooLong);
    }
    // Checked before drawability, so an accent that could be composed is reported as text to
    // retype rather than as an undrawable character.
    if (!isCanonicalComposition(text)) {
        throw AppearanceFontError(Reason::textNotNormalized);
    }
    std::vector<PlannedGlyph> glyphs;
    std::vector<GlyphIdentifier> identifiers;
    glyphs.reserve(text.size());
    for (const auto scalar : text) {
        if (!isDrawable(scalar)) {
            throw AppearanceFontError(Reason::undrawableScalar);
        }
        const auto glyph = glyphIdentifier(scalar);
        if (!glyph) {
            throw AppearanceFontError(Reason::unmappedScalar);
        }
        const auto metrics = font_.horizontalMetrics(*glyph);
        glyphs.push_back({*glyph, scalar, metrics.advanceWidth, font_.boundingBox(*glyph)});
        identifiers.push_back(*glyph);
    }
    // A repeated character stays repeated in glyphs, while the closure merges duplicates and adds
    // glyph 0 and composite parts.
    auto required = font_.glyphClosure(identifiers);
    return {font_.unitsPerEm(), std::move(glyphs), std::move(required), font_.fingerprint()};
}

std::int64_t AppearanceGlyphPlan::totalAdvanceWidth() const {
    std::int64_t total = 0;
    for (const auto& glyph : glyphs) {
        total += glyph.advanceWidth;
    }
    return total;
}

std::u32string AppearanceGlyphPlan::text() const {
    std::u32string out;
    for (const auto& glyph : glyphs) {
        out.push_back(glyph.scalar);
    }
    return out;
}

// Hashes a fixed layout in which numbers take four bytes and lists follow their count, so
// neighbouring fields cannot run into each other. Changing the order or width of a field changes
// the digest of the same plan.
Sha256Fingerprint AppearanceGlyphPlan::digest() const {
    static constexpr std::string_view domain = "tesk-appearance-glyph-plan-1\n";
    std::vector<std::uint8_t> bytes(domain.begin(), domain.end());
    const auto& fingerprint = fontFingerprint.rawBytes();
    bytes.insert(bytes.end(), fingerprint.begin(), fingerprint.end());
    // Values of an accepted font fit these widths; others are cut to them, never a failure.
    appendBigEndian(bytes, static_cast<std::uint32_t>(unitsPerEm));
    appendBigEndian(bytes, static_cast<std::uint32_t>(glyphs.size()));
    for (const auto& glyph : glyphs) {
        appendBigEndian(bytes, glyph.glyphIdentifier);
        appendBigEndian(bytes, static_cast<std::uint32_t>(glyph.scalar));
        appendBigEndian(bytes, static_cast<std::uint32_t>(glyph.advanceWidth));
        // The marker byte tells a glyph without a box from one whose box is all zeros. An entry
        // takes 29 bytes with a box and 13 without.
        if (glyph.boundingBox) {
            bytes.push_back(1);
            for (const auto v : {glyph.boundingBox->xMinimum, glyph.boundingBox->yMinimum, glyph.boundingBox->xMaximum,
                                 glyph.boundingBox->yMaximum}) {
                // Negative coordinates are written in two's complement: -10 becomes 0xFFFFFFF6.
                appendBigEndian(bytes, static_cast<std::uint32_t>(v));
            }
        } else {
            bytes.push_back(0);
        }
    }
    appendBigEndian(bytes, static_cast<std::uint32_t>(requiredGlyphIdentifiers.size()));
    for (const auto glyph : requiredGlyphIdentifiers) {
        appendBigEndian(bytes, glyph);
    }
    return Sha256Fingerprint::digest(bytes);
}

} // namespace tesk
