/*
 * Converts between UTC seconds since 1970 and the fixed twenty-character text form, using integer
 * calendar arithmetic with no time zone or locale involved. Parsing checks the layout, reads the
 * digits, checks the ranges and then converts the date to a day number and back to catch days that
 * do not exist. Writing runs the same day conversion in reverse. Both ways of creating an instant
 * refuse zero, so an existing instant holds at least 1.
 */
#include "trust/TrustInstant.hpp"

#include <array>
#include <charconv>

namespace tesk {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the end of the year. 1970-01-01
    // thus belongs to year 1969, era 4, year of era 369, day of year 306, and gives 584388 +
    // 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so 399 is subtracted first to round negative years down.
    // January of year 0 becomes year -1, which must fall in era -1 as year 399, not in era 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The terms take out the leap days so that 365 divides evenly. On the last day of an era,
    // 146096 - 100 + 4 - 1 = 145999 gives year 399; without the final term it would give 400,
    // outside the era.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// ASCII digits only: non-ASCII digits never reach here as single bytes, and any byte outside
// "0".."9" refuses the text.
std::optional<unsigned> readDigits(std::string_view text, std::size_t first, std::size_t count) {
    // The caller must have checked that the range lies inside the text. With at most four digits
    // read, the value cannot overflow.
    unsigned value = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

void appendPadded(std::string& out, std::uint64_t value, int width) {
    // The largest 64-bit value has 20 digits, so the conversion always fits. A value wider than
    // the width is written whole, never cut.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const auto length = static_cast<int>(result.ptr - buffer.data());
    for (int i = length; i < width; ++i) {
        out.push_back('0');
    }
    out.append(buffer.data(), result.ptr);
}

} // namespace

std::optional<TrustInstant> TrustInstant::fromSeconds(std::uint64_t secondsSince1970) {
    if (secondsSince1970 == 0) {
        return std::nullopt;
    }
    return TrustInstant(secondsSince1970);
}

std::optional<TrustInstant> TrustInstant::parse(std::string_view text) {
    // Twenty scalars: a text of twenty bytes with a multi-byte scalar fails the digit and
    // separator checks below, as does any text of twenty scalars that is not twenty bytes.
    if (text.size() != 20) {
        return std::nullopt;
    }
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = readDigits(text, 0, 4);
    const auto month = readDigits(text, 5, 2);
    const auto day = readDigits(text, 8, 2);
    const auto hour = readDigits(text, 11, 2);
    const auto minute = readDigits(text, 14, 2);
    const auto second = readDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    // Second 60 is refused, so a leap second has no instant here.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    // The range check lets 2023-02-30 through; its day number converts back to 2023-03-02, and the
    // mismatch refuses it.
    const auto days = daysFromCivil(*year, *month, *day);
    const auto back = civilFromDays(days);
    if (back.year != static_cast<std::int64_t>(*year) || back.month != *month || back.day != *day) {
        return std::nullopt;
    }
    const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
    // Must come before the cast, which would turn a time before 1970 into a huge positive number.
    if (seconds <= 0) {
        return std::nullopt;
    }
    return TrustInstant(static_cast<std::uint64_t>(seconds));
}

std::string TrustInstant::canonicalText() const {
    const std::uint64_t days = seconds_ / 86400;
    const std::uint64_t ofDay = seconds_ % 86400;
    const auto date = civilFromDays(static_cast<std::int64_t>(days));
    std::string out;
    out.reserve(20);
    appendPadded(out, static_cast<std::uint64_t>(date.year), 4);
    out.push_back('-');
    appendPadded(out, date.month, 2);
    out.push_back('-');
    appendPadded(out, date.day, 2);
    out.push_back('T');
    appendPadded(out, ofDay / 3600, 2);
    out.push_back(':');
    appendPadded(out, ofDay % 3600 / 60, 2);
    out.push_back(':');
    appendPadded(out, ofDay % 60, 2);
    out.push_back('Z');
    return out;
}

std::chrono::system_clock::time_point TrustInstant::date() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds_)));
}

std::uint64_t trustWholeSecondsSince1970(std::chrono::system_clock::time_point instant) {
    const auto since = instant.time_since_epoch();
    // Any instant before 1970 yields 0, even half a second before; a negative count would wrap
    // around in the unsigned result.
    if (since.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since).count());
}

} // namespace tesk
