#pragma once

// Fonts for the appearance tests: the shipped file, Debian's DejaVu fonts, and small synthetic
// TrueType files written here table by table, so each defect sits in a font of its own.

#include "pdf/appearance/AppearanceFont.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesk::testing {

using FontBytes = std::vector<std::uint8_t>;

FontBytes fileBytes(const std::filesystem::path& path);
FontBytes shippedFontBytes();
inline const char* dejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* dejaVuSansOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";

AppearanceFont fontOf(const FontBytes& bytes, const AppearanceFontLimits& limits = AppearanceFontLimits::standard);

void putU16(FontBytes& bytes, std::size_t at, std::uint16_t value);
void putU32(FontBytes& bytes, std::size_t at, std::uint32_t value);
void appendU16(FontBytes& bytes, std::uint16_t value);
void appendU32(FontBytes& bytes, std::uint32_t value);

// A glyph record: a simple glyph's 10-byte header and a few bytes of outline, or a composite.
FontBytes simpleGlyph(std::int16_t xMin, std::int16_t yMin, std::int16_t xMax, std::int16_t yMax);
struct Component {
    std::uint16_t glyph = 0;
    std::uint16_t flags = 0; // MORE_COMPONENTS is set by compositeGlyph between components
};
FontBytes compositeGlyph(const std::vector<Component>& components);

// A complete TrueType font of the given glyph records with every required table, tables in
// ascending tag order; each field below can be set to a faulty value.
struct SyntheticFont {
    std::vector<FontBytes> glyphs = {simpleGlyph(0, 0, 500, 700)};
    std::uint32_t version = 0x00010000;
    std::uint16_t unitsPerEm = 1000;
    bool longLoca = true;
    std::uint16_t locationFormat = 1;            // written as is (follows longLoca unless changed)
    std::optional<std::uint16_t> numGlyphs;      // default: the number of records
    std::optional<std::uint16_t> metricCount;    // default: numGlyphs
    std::vector<std::uint16_t> advances;         // default: 500 + glyph index
    // Code point -> glyph, written as a (3,1) format 4 and, when any code point is above
    // U+FFFF, a (3,10) format 12 subtable. Without entries no cmap table is written.
    std::map<char32_t, std::uint16_t> characters;
    std::map<std::string, FontBytes> extraTables;
    std::vector<std::string> omitTables;

    std::map<std::string, FontBytes> tables() const;
    FontBytes build() const;
};

// Every reason of `Error` in declaration order with its English message; the Czech catalogue
// must translate each of them.
template <typename Error>
void expectUserMessages(const std::vector<std::pair<typename Error::Reason, std::string>>& rows) {
    const auto reasons = allCases<typename Error::Reason>();
    ASSERT_EQ(rows.size(), reasons.size());
    for (const auto& language : {"en", "cs"}) {
        teskSetPreferredLanguages({language});
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(std::string(language) + " " + std::string(rawValue(reasons[i])));
            EXPECT_EQ(rows[i].first, reasons[i]);
            const auto message = Error(reasons[i]).userMessage();
            if (language == std::string("en")) {
                EXPECT_EQ(message, rows[i].second);
            } else {
                EXPECT_NE(message, rows[i].second);
            }
        }
    }
    teskSetPreferredLanguages({});
}

// A font file of the given tables (tag -> bytes), directory in map order.
FontBytes assembleTables(const std::map<std::string, FontBytes>& tables, std::uint32_t version = 0x00010000);

// Runs a program and returns its standard output (and error); *status gets the exit status.
std::string runCommand(const std::string& command, int* status = nullptr);
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace tesk::testing
