#pragma once

// The signature font as a strictly read TrueType file: its table directory, the glyph offsets
// of `loca` and the answers to the glyph questions of the appearance chain (where a glyph's
// record lies, its metrics, its box and its composite components). Characters are not its
// business; the text planner maps them.

#include "support/ByteSource.hpp"
#include "platform/RawValue.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// Bounds on every count of the appearance-font chain. A count equal to a bound is accepted.
struct AppearanceFontLimits {
    std::int64_t maximumTableCount = 64;
    std::int64_t maximumGlyphCount = 65536;
    std::int64_t maximumCompositeDepth = 8;
    std::int64_t maximumComponentCount = 64;
    std::int64_t maximumClosureCount = 1024;
    std::int64_t maximumTextScalarCount = 1024;
    std::int64_t maximumSubsetBytes = 1048576;

    static const AppearanceFontLimits standard;

    friend bool operator==(const AppearanceFontLimits&, const AppearanceFontLimits&) = default;
};

inline constexpr AppearanceFontLimits AppearanceFontLimits::standard{};

// In font units.
struct GlyphBoundingBox {
    std::int64_t xMinimum = 0;
    std::int64_t yMinimum = 0;
    std::int64_t xMaximum = 0;
    std::int64_t yMaximum = 0;

    friend bool operator==(const GlyphBoundingBox&, const GlyphBoundingBox&) = default;
};

// A table tag: its four bytes read big-endian.
struct FontTableTag {
    std::uint32_t rawValue = 0;

    static constexpr FontTableTag fromText(const char (&text)[5]) {
        return {static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
                static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
                static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
                static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]))};
    }

    static const FontTableTag head, maxp, hhea, hmtx, loca, glyf, cmap;

    // The four bytes in order as UTF-8, invalid bytes replaced.
    std::string description() const;

    friend bool operator==(const FontTableTag&, const FontTableTag&) = default;
    friend auto operator<=>(const FontTableTag&, const FontTableTag&) = default;
};

inline constexpr FontTableTag FontTableTag::head = fromText("head");
inline constexpr FontTableTag FontTableTag::maxp = fromText("maxp");
inline constexpr FontTableTag FontTableTag::hhea = fromText("hhea");
inline constexpr FontTableTag FontTableTag::hmtx = fromText("hmtx");
inline constexpr FontTableTag FontTableTag::loca = fromText("loca");
inline constexpr FontTableTag FontTableTag::glyf = fromText("glyf");
inline constexpr FontTableTag FontTableTag::cmap = fromText("cmap");

enum class AppearanceFontErrorReason {
    unsupportedFontFormat,
    malformedTableDirectory,
    missingRequiredTable,
    malformedFontTable,
    tooManyGlyphs,
    glyphNotInFont,
    malformedCompositeGlyph,
    glyphClosureTooLarge,
    fontDigestMismatch,
    fontNotOpenable,
    subsetTooLarge,
    textTooLong,
    textNotNormalized,
    unmappedScalar,
    undrawableScalar,
};

constexpr auto teskRawValueTable(AppearanceFontErrorReason) {
    using R = AppearanceFontErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unsupportedFontFormat, "unsupported-font-format"},
        {R::malformedTableDirectory, "malformed-table-directory"},
        {R::missingRequiredTable, "missing-required-table"},
        {R::malformedFontTable, "malformed-font-table"},
        {R::tooManyGlyphs, "too-many-glyphs"},
        {R::glyphNotInFont, "glyph-not-in-font"},
        {R::malformedCompositeGlyph, "malformed-composite-glyph"},
        {R::glyphClosureTooLarge, "glyph-closure-too-large"},
        {R::fontDigestMismatch, "font-digest-mismatch"},
        {R::fontNotOpenable, "font-not-openable"},
        {R::subsetTooLarge, "subset-too-large"},
        {R::textTooLong, "text-too-long"},
        {R::textNotNormalized, "text-not-normalized"},
        {R::unmappedScalar, "unmapped-scalar"},
        {R::undrawableScalar, "undrawable-scalar"},
    });
}

// The one error of the font reader, the font asset, the text planner and the subset builder.
class AppearanceFontError final : public TeskReasonError<AppearanceFontErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = AppearanceFontErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

struct HorizontalMetrics {
    std::uint16_t advanceWidth = 0;
    std::int16_t leftSideBearing = 0;

    friend bool operator==(const HorizontalMetrics&, const HorizontalMetrics&) = default;
};

using GlyphIdentifier = std::uint16_t;

// A parsed, immutable font. Copies share the parsed state and the byte source, which is only
// read; every glyph query reads just what it needs from the source.
class AppearanceFont {
public:
    // head, maxp, hhea, hmtx, loca, glyf, in this order.
    static const std::vector<FontTableTag>& requiredTableTags();

    // Parses the offset table, the directory, head, maxp, hhea, hmtx and loca, and hashes the
    // whole source. Throws AppearanceFontError, or the source's ByteSourceError for a source
    // too short for the offset table or the directory.
    static AppearanceFont init(ByteSource source, const AppearanceFontLimits& limits = AppearanceFontLimits::standard);

    const ByteSource& source() const noexcept { return state_->source; }
    const Sha256Fingerprint& fingerprint() const noexcept { return state_->fingerprint; }
    std::int64_t unitsPerEm() const noexcept { return state_->unitsPerEm; }
    std::int64_t glyphCount() const noexcept { return state_->glyphCount; }
    const AppearanceFontLimits& limits() const noexcept { return state_->limits; }
    const std::map<FontTableTag, ByteRange>& tables() const noexcept { return state_->tables; }
    bool indexToLocationIsLong() const noexcept { return state_->indexToLocationIsLong; }
    std::int64_t horizontalMetricCount() const noexcept { return state_->horizontalMetricCount; }
    // glyphCount + 1 offsets from the start of glyf, never decreasing.
    const std::vector<std::int64_t>& glyphOffsets() const noexcept { return state_->glyphOffsets; }

    bool containsGlyph(std::int64_t glyph) const noexcept { return glyph >= 0 && glyph < glyphCount(); }
    // glyphNotInFont for a glyph not below glyphCount.
    ByteRange glyphRange(std::int64_t glyph) const;
    // Empty, without a read, for an empty glyph.
    std::vector<std::uint8_t> glyphData(std::int64_t glyph) const;
    HorizontalMetrics horizontalMetrics(std::int64_t glyph) const;
    // Nothing for an empty glyph; malformedFontTable for a record shorter than 10 bytes.
    std::optional<GlyphBoundingBox> boundingBox(std::int64_t glyph) const;
    // The components of a composite glyph in record order, duplicates kept; empty for a simple
    // or empty glyph. malformedFontTable or malformedCompositeGlyph for a bad record.
    std::vector<GlyphIdentifier> componentGlyphIdentifiers(std::int64_t glyph) const;
    // The given glyphs, glyph 0 and, transitively, every component of a composite among them:
    // ascending, without duplicates. malformedCompositeGlyph beyond maximumCompositeDepth
    // levels, glyphClosureTooLarge beyond maximumClosureCount glyphs (glyph 0 included).
    std::vector<GlyphIdentifier> glyphClosure(std::span<const GlyphIdentifier> glyphs) const;

    std::optional<ByteRange> tableRange(FontTableTag tag) const;
    // missingRequiredTable when the directory has no such table.
    std::vector<std::uint8_t> tableData(FontTableTag tag) const;
    // Ascending by raw value.
    std::vector<FontTableTag> tableTags() const;

    // fontDigestMismatch unless the fingerprint equals `expected` (compared in constant time).
    void requireFingerprint(const Sha256Fingerprint& expected) const;

    // The big-endian value at `offset`; the caller checks that the four bytes exist.
    static std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t offset);
    static std::uint16_t readUInt16(std::span<const std::uint8_t> bytes, std::size_t offset);

private:
    struct State {
        ByteSource source;
        Sha256Fingerprint fingerprint;
        std::int64_t unitsPerEm = 0;
        std::int64_t glyphCount = 0;
        AppearanceFontLimits limits;
        std::map<FontTableTag, ByteRange> tables;
        bool indexToLocationIsLong = false;
        std::int64_t horizontalMetricCount = 0;
        std::vector<std::int64_t> glyphOffsets;
    };

    explicit AppearanceFont(std::shared_ptr<const State> state) : state_(std::move(state)) {}

    const ByteRange& requiredRange(FontTableTag tag) const;

    std::shared_ptr<const State> state_;
};

} // namespace tesk
