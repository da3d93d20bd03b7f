/*
 * Checks the texts the windows show for digests, point values, instants and byte sizes. Two
 * settings shared by the whole process can alter such texts, the C locale and the preferred
 * interface language, so the tests vary them on purpose and compare exact strings. Point values
 * must ignore the locale and instants must ignore zone and language, while byte sizes follow the
 * language alone. Tests that change the locale use a fixture that sets it back.
 */
#include "app/model/kit/DisplayFormat.hpp"

#include "app/model/kit/tests/ScopedTimeZone.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

namespace tesk::app {
namespace {

TEST(DisplayFormatTest, LowercaseHex) {
    EXPECT_EQ(lowercaseHex({}), "");
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(lowercaseHex(bytes), "000fa0ff5c");
}

TEST(DisplayFormatTest, ShortFingerprint) {
    const std::string sha256 = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    struct Case {
        std::string in;
        std::string out;
    };
    // Beyond 16 characters the first 8 and the last 8 stay, with one ellipsis between them. In the
    // 17-character case only the "2" goes: abcdef01, then 34567890. The accented case has 1 + 7 +
    // 3 + 7 + 1 = 19 characters as a reader counts them and loses just "xyz"; counting bytes or
    // code points would cut it elsewhere.
    const std::vector<Case> cases{
        {"", ""},
        {"ABCDEF0123456789", "abcdef0123456789"}, // 16 characters stay whole
        {"ABCDEF01234567890", "abcdef01\u202634567890"},
        {sha256, "9f86d081\u2026b0f00a08"},
        // User-perceived characters: "e" with a combining acute accent counts once.
        {"E\u0301" "1234567" "xyz" "abcdefg" "E\u0301", "e\u0301" "1234567" "\u2026" "abcdefg" "e\u0301"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortFingerprint(c.in), c.out) << c.in;
    }
}

TEST(DisplayFormatTest, LowercasedTextLowersEveryLetterNotOnlyAscii) {
    EXPECT_EQ(lowercasedText(""), "");
    // The Czech capitals take two bytes each in UTF-8, so lowering byte by byte as ASCII would
    // leave them unchanged.
    EXPECT_EQ(lowercasedText("Tesk support code: PDF.X-1\nČÁST Š"), "tesk support code: pdf.x-1\nčást š");
}

class DisplayFormatLocaleTest : public testing::Test {
protected:
    // The C locale belongs to the process, so a Czech one left behind would reach later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(DisplayFormatLocaleTest, PointValueUsesAFullStopWhateverTheLocale) {
    struct Case {
        double in;
        const char* out;
    };
    // One decimal at most, and none when it would be zero. 2.25 and -3.75 are exact in binary and
    // so true ties, which go to the even digit: 2.2 and -3.8. Negative zero loses its sign.
    const std::vector<Case> cases{
        {2.0, "2"}, {2.25, "2.2"}, {2.26, "2.3"}, {0.5, "0.5"}, {-0.0, "0"}, {-3.75, "-3.8"}, {144.0, "144"}, {595.28, "595.3"},
    };
    for (const char* locale : {"C", "cs_CZ.UTF-8"}) {
        // A locale that is not installed fails the test but does not stop it, so the remaining one
        // is still checked.
        if (!std::setlocale(LC_ALL, locale)) {
            ADD_FAILURE() << "the locale " << locale << " is not installed (scripts/setup generates it)";
            continue;
        }
        for (const auto& c : cases) {
            EXPECT_EQ(formatPointValue(c.in), c.out) << c.in << " under " << locale;
        }
    }
}

// An instant reads alike on every screen: in UTC to the whole second, whatever the person's time
// zone, language and clock (the English 12-hour one included).
TEST(DisplayFormatTest, AnInstantReadsInUtcWhateverTheZoneAndLanguage) {
    using namespace std::chrono;
    // New York is five hours behind UTC on this date, so local time would show as 08:04:05.
    const ScopedTimeZone newYork("America/New_York");
    // The 900 milliseconds are cut off, not rounded: the text must end in 05, not 06.
    const auto instant = sys_days(year(2026) / 3 / 5) + hours(13) + minutes(4) + seconds(5) + milliseconds(900);
    for (const char* language : {"en", "cs"}) {
        teskSetPreferredLanguages({language});
        EXPECT_EQ(instantText(instant), "2026-03-05 13:04:05 UTC") << language;
    }
    teskSetPreferredLanguages({"en"});
}

// SI units as the desktop's file manager counts them, the number and the unit in the interface
// language whatever the C locale says.
TEST_F(DisplayFormatLocaleTest, ByteSizesInSiUnitsInTheInterfaceLanguage) {
    struct Case {
        std::uint64_t bytes;
        const char* english;
        const char* czech;
    };
    // The unit is chosen after rounding: 999,949 bytes are 999.9 kB, but 999,950 would round to
    // 1000.0 kB and so become 1.0 MB. Sizes past the terabyte stay in TB, as 2500.0 shows. The
    // byte counts 1, 3 and 999 cover the three Czech plural forms.
    const std::vector<Case> cases{
        {0, "0 bytes", "0 bajtů"},
        {1, "1 byte", "1 bajt"},
        {3, "3 bytes", "3 bajty"},
        {999, "999 bytes", "999 bajtů"},
        {1000, "1.0 kB", "1,0 kB"},
        {1024, "1.0 kB", "1,0 kB"},
        {999'949, "999.9 kB", "999,9 kB"},
        {999'950, "1.0 MB", "1,0 MB"},
        {69'886'961, "69.9 MB", "69,9 MB"},
        {4'700'000'000, "4.7 GB", "4,7 GB"},
        {2'500'000'000'000'000, "2500.0 TB", "2500,0 TB"},
    };
    // With the C locale in force, the decimal comma in the Czech texts can come only from the
    // interface language.
    std::setlocale(LC_ALL, "C");
    for (const char* language : {"en", "cs"}) {
        teskSetPreferredLanguages({language});
        for (const auto& c : cases) {
            EXPECT_EQ(byteSizeText(c.bytes), std::string(language) == "cs" ? c.czech : c.english) << c.bytes << " in " << language;
        }
    }
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk::app
