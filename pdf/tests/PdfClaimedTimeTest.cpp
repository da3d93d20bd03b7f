/*
 * Checks the conversion between PDF date strings and clock instants in both directions. Parsing
 * accepts one strict form, fourteen digits after "D:" and then Z or a signed offset with both
 * apostrophes, and yields nothing for the other inputs tried. Writing gives UTC with an explicit
 * zero offset, drops the fraction of a second and throws for years outside 1 to 9999. Written
 * strings within the system clock's range are parsed again, so the two directions must agree.
 */
#include "pdf/model/PdfClaimedTime.hpp"

#include "pdf/write/PdfSignaturePreparationError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tesk {
namespace {

using namespace std::chrono;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Counts from the epoch in UTC, so expected values do not depend on the time zone of the machine
// running the tests.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

std::optional<system_clock::time_point> parsed(std::string_view text) {
    const auto time = PdfClaimedTime::parse(bytes(text));
    if (!time) return std::nullopt;
    return time->instant;
}

TEST(PdfClaimedTime, ParsesAcceptedForms) {
    const struct {
        const char* text;
        system_clock::time_point instant;
    } rows[] = {
        {"D:20240315103000Z", utc(2024, 3, 15, 10, 30, 0)},
        {"D:20240315103000+01'00'", utc(2024, 3, 15, 9, 30, 0)},
        {"D:20240315103000-05'30'", utc(2024, 3, 15, 16, 0, 0)},
        {"D:20240315103000+23'59'", utc(2024, 3, 14, 10, 31, 0)},
        {"D:20240315103000+00'00'", utc(2024, 3, 15, 10, 30, 0)},
        {"D:20240229120000Z", utc(2024, 2, 29, 12, 0, 0)},
        {"D:20000229235959Z", utc(2000, 2, 29, 23, 59, 59)},
        {"D:19691231235959Z", utc(1969, 12, 31, 23, 59, 59)},
        {"D:20240101003000+01'00'", utc(2023, 12, 31, 23, 30, 0)},
    };
    // A positive offset is ahead of UTC and gets subtracted: 10:30 at +23'59' is 10:31 on the day
    // before, while 10:30 at -05'30' is 16:00.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parsed(row.text), row.instant);
    }
}

TEST(PdfClaimedTime, RefusesEveryOtherForm) {
    // The signed and blank-padded years are here because common number readers skip a leading sign
    // or blank; each position has to hold a digit. February 29 in 2023 shows that the calendar is
    // checked, not just the range of each field.
    for (const char* text : {
             "D:20240315103000+24'00'", "D:20240315103000+01'60'", "D:20240315103000",
             "D:20240315103000+01'00", "D:20240315103000z", "D:20240315103000Z00'00'", "D:202403151030Z",
             "20240315103000Z", "D:20230229120000Z", "D:2024031510300AZ", "D:20240315103000Z ",
             "D:20241315103000Z", "D:20240431103000Z", "D:20240315243000Z", "D:20240315106000Z",
             "D:20240315103060Z", "D:20240015103000Z", "D:20240300103000Z", "D:20240315103000*01'00'",
             "D:20240315103000+01\"00'", "D:20240315103000+0a'00'", "D:+0240315103000Z", "D: 0240315103000Z",
             "d:20240315103000Z", "", "D:",
             // Real dates that a system-clock instant cannot hold.
             "D:08000101000000Z", "D:99991231235959Z", "D:00000101000000Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parsed(text), std::nullopt);
    }
}

TEST(PdfClaimedTime, WritesUtcWithExplicitOffset) {
    const struct {
        system_clock::time_point instant;
        const char* text;
    } rows[] = {
        {utc(2024, 3, 15, 10, 30, 0) + milliseconds(750), "D:20240315103000+00'00'"},
        {utc(2024, 3, 15, 10, 30, 0) + nanoseconds(999'999'999), "D:20240315103000+00'00'"},
        {utc(1969, 12, 31, 23, 59, 59) + milliseconds(500), "D:19691231235959+00'00'"},
        {utc(2000, 2, 29, 0, 0, 0), "D:20000229000000+00'00'"},
        {utc(2261, 12, 31, 23, 59, 59), "D:22611231235959+00'00'"},
    };
    // The fraction must be cut towards the past. Half a second before the epoch belongs to
    // 23:59:59 of 1969; cutting towards zero would write 1970 instead.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto written = PdfClaimedTime::pdfDateString(row.instant);
        EXPECT_EQ(text(written), row.text);
        EXPECT_EQ(written.size(), 23u);
        // What is written reads back as the instant cut to its whole second.
        EXPECT_EQ(parsed(row.text), floor<seconds>(row.instant));
    }
}

TEST(PdfClaimedTime, WritesFourDigitYearsOnlyAndRefusesTheRest) {
    using Seconds = sys_time<duration<double>>;
    // Seconds held in a double reach years that a 64-bit nanosecond clock cannot represent.
    const auto year800 = Seconds(sys_days(year(800) / 6 / 1)) + duration<double>(0.5);
    EXPECT_EQ(text(PdfClaimedTime::pdfDateString(year800)), "D:08000601000000+00'00'");
    EXPECT_EQ(text(PdfClaimedTime::pdfDateString(sys_days(year(1) / 1 / 1))), "D:00010101000000+00'00'");
    EXPECT_EQ(text(PdfClaimedTime::pdfDateString(sys_days(year(9999) / 12 / 31) + seconds(86399))),
              "D:99991231235959+00'00'");

    // Generic because the instants passed in have different clock types. Another exception type
    // escapes and fails the test, and a call that returns normally counts as not refused.
    const auto refused = [](auto instant) {
        try {
            PdfClaimedTime::pdfDateString(instant);
        } catch (const PdfFieldAppendError& error) {
            return error.reason == PdfFieldAppendError::Reason::unusableClaimedTime;
        }
        return false;
    };
    EXPECT_TRUE(refused(sys_days(year(10000) / 1 / 1)));
    EXPECT_TRUE(refused(sys_days(year(1) / 1 / 1) - seconds(1)));
    EXPECT_TRUE(refused(Seconds(sys_days(year(10000) / 1 / 1)) - duration<double>(0.25) + duration<double>(1)));
    // Half a second before year 1 lies in year 0. Cutting towards the epoch first would move it up
    // to year 1 and wrongly accept it.
    EXPECT_TRUE(refused(Seconds(sys_days(year(1) / 1 / 1)) - duration<double>(0.5)));
    EXPECT_TRUE(refused(Seconds(duration<double>(std::numeric_limits<double>::infinity()))));
    EXPECT_TRUE(refused(Seconds(duration<double>(-std::numeric_limits<double>::infinity()))));
    // NaN compares false with every bound, so a check that only looks for values too low or too
    // high would let it through. Converting such a value to an integer would be undefined.
    EXPECT_TRUE(refused(Seconds(duration<double>(std::numeric_limits<double>::quiet_NaN()))));
    EXPECT_TRUE(refused(Seconds(duration<double>(1e300))));
}

} // namespace
} // namespace tesk
