// Arbitrary bytes as the signature font: the reader, every glyph query, the character map,
// the planner and the subset builder must refuse or answer, never crash or overrun.

#include "pdf/appearance/AppearanceTextPlanner.hpp"
#include "pdf/appearance/TrueTypeSubset.hpp"

#include <cstddef>
#include <cstdint>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Low limits keep a single run short and its memory small, so that large tables or deep
    // composites do not show up as timeouts.
    const AppearanceFontLimits limits{.maximumTableCount = 64, .maximumGlyphCount = 4096, .maximumCompositeDepth = 8,
                                      .maximumComponentCount = 64, .maximumClosureCount = 256,
                                      .maximumTextScalarCount = 64, .maximumSubsetBytes = 1 << 20};
    try {
        const auto font = AppearanceFont::init(DataByteSource({data, data + size}, TeskInputLimits::standard), limits);
        std::vector<GlyphIdentifier> glyphs;
        // At most 64 glyphs are queried. The inner try lets one refused glyph be skipped, and only
        // glyphs that pass all three queries are kept.
        for (std::int64_t g = 0; g < font.glyphCount() && g < 64; ++g) {
            try {
                font.horizontalMetrics(g);
                font.boundingBox(g);
                font.componentGlyphIdentifiers(g);
                glyphs.push_back(static_cast<GlyphIdentifier>(g));
            } catch (const TeskDiagnosableError&) {
            }
        }
        // Has its own try so that a refused subset does not keep the planner from running.
        try {
            TrueTypeSubsetBuilder::build(font, glyphs);
        } catch (const TeskDiagnosableError&) {
        }
        const AppearanceTextPlanner planner(font);
        // The text has 22 scalars, under the cap of 64, and mixes ASCII, accented letters and one
        // scalar beyond U+FFFF.
        planner.plan(std::u32string_view(U"Jan Nov\u00e1k \u017elu\u0165ou\u010dk\u00fd 1\U0001F600"));
    } catch (const TeskDiagnosableError&) {
    }
    return 0;
}
