/*
 * Turns PDF date strings into system-clock instants and seconds since 1970 back into such strings.
 * Reading takes a full date and time followed by Z or a quoted offset, subtracts the offset to
 * reach UTC, and answers unusable input with an empty optional. Writing floors fractions, always
 * states the offset as zero, and throws PdfFieldAppendError for a time it cannot express. The
 * ranges differ: writing covers years 1 to 9999, reading only what the system clock can hold, so
 * some written strings cannot be read back.
 */
#include "pdf/write/PdfClaimedTime.hpp"

#include "pdf/write/PdfSignaturePreparationError.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace tesk {
namespace {

using namespace std::chrono;

constexpr std::int64_t secondsPerDay = 86400;

// Instants from 0001-01-01T00:00:00Z up to, not including, 10000-01-01T00:00:00Z have a
// four-digit common-era year.
constexpr std::int64_t firstWritableSecond = sys_days(year(1) / January / 1).time_since_epoch().count() * secondsPerDay;
// Exclusive bound, 253402300800; the first writable second is -62135596800.
constexpr std::int64_t endOfWritableSeconds =
    sys_days(year(10000) / January / 1).time_since_epoch().count() * secondsPerDay;

constexpr bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Does no bounds check: the caller must make sure that position + count stays within bytes, as
// parse does by testing the length first. Signs and spaces are refused like any other non-digit.
std::optional<int> readDigits(std::span<const std::uint8_t> bytes, std::size_t position, std::size_t count) {
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (!isDigit(bytes[i])) {
            return std::nullopt;
        }
        value = value * 10 + (bytes[i] - '0');
    }
    return value;
}

// Pads on the left and never shortens, so year 33 becomes "0033". Values must not be negative, or
// the zeros would land before the minus sign. The buffer holds any 64-bit value, so to_chars
// cannot fail.
void appendDigits(std::vector<std::uint8_t>& out, long long value, int width) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = static_cast<int>(result.ptr - buffer);
    for (int i = length; i < width; ++i) {
        out.push_back('0');
    }
    out.insert(out.end(), buffer, result.ptr);
}

} // namespace

std::optional<PdfClaimedTime> PdfClaimedTime::parse(std::span<const std::uint8_t> bytes) {
    // "D:" and fourteen digits make 16 bytes; checking this first keeps the fixed positions read
    // below in range.
    if (bytes.size() < 16 || bytes[0] != 'D' || bytes[1] != ':') {
        return std::nullopt;
    }
    const auto yearField = readDigits(bytes, 2, 4);
    const auto monthField = readDigits(bytes, 6, 2);
    const auto dayField = readDigits(bytes, 8, 2);
    const auto hourField = readDigits(bytes, 10, 2);
    const auto minuteField = readDigits(bytes, 12, 2);
    const auto secondField = readDigits(bytes, 14, 2);
    if (!yearField || !monthField || !dayField || !hourField || !minuteField || !secondField) {
        return std::nullopt;
    }

    std::int64_t offsetSeconds = 0;
    // The exact length puts the sign at 16, hours at 17, minutes at 20 and apostrophes at 19 and
    // 22. A string lacking the last apostrophe has 22 bytes and is refused.
    if (bytes.size() == 23) {
        int sign = 0;
        if (bytes[16] == '+') {
            sign = 1;
        } else if (bytes[16] == '-') {
            sign = -1;
        }
        if (sign == 0 || bytes[19] != '\'' || bytes[22] != '\'') {
            return std::nullopt;
        }
        const auto offsetHours = readDigits(bytes, 17, 2);
        const auto offsetMinutes = readDigits(bytes, 20, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) {
            return std::nullopt;
        }
        // Positive when local time is ahead of UTC, hence subtracted below: 12:00:00+02'00' has
        // offset 7200 and means 10:00:00 UTC.
        offsetSeconds = sign * (*offsetHours * 3600LL + *offsetMinutes * 60LL);
    } else if (bytes.size() == 17) {
        if (bytes[16] != 'Z') {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }

    const year_month_day date{year(*yearField), month(static_cast<unsigned>(*monthField)),
                              day(static_cast<unsigned>(*dayField))};
    // The date must be checked before sys_days converts it, as the fields may name a day that does
    // not exist, such as 20230229. Second 60 is refused too.
    if (!date.ok() || *hourField > 23 || *minuteField > 59 || *secondField > 59) {
        return std::nullopt;
    }
    const std::int64_t seconds = sys_days(date).time_since_epoch().count() * secondsPerDay +
                                 *hourField * 3600LL + *minuteField * 60LL + *secondField - offsetSeconds;

    // A system-clock instant counts nanoseconds in 64 bits (about the years 1678 to 2261);
    // a date outside that span is treated like any other unusable claimed time.
    using Clock = system_clock::duration;
    // Both limits are pulled in by one second, and the test precedes the cast to clock ticks,
    // which could otherwise overflow.
    constexpr auto maximumSeconds = duration_cast<std::chrono::seconds>(Clock::max()).count() - 1;
    constexpr auto minimumSeconds = duration_cast<std::chrono::seconds>(Clock::min()).count() + 1;
    if (seconds > maximumSeconds || seconds < minimumSeconds) {
        return std::nullopt;
    }
    return PdfClaimedTime{system_clock::time_point(duration_cast<Clock>(std::chrono::seconds(seconds)))};
}

std::vector<std::uint8_t> PdfClaimedTime::pdfDateStringOfSeconds(double secondsSinceEpoch) {
    // NaN would pass both range comparisons below, since each is false for it, and reach the
    // integer cast.
    if (!std::isfinite(secondsSinceEpoch)) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableClaimedTime);
    }
    // Floors instead of truncating towards zero: -0.5 becomes -1, the last second of 1969, not 0.
    const double whole = std::floor(secondsSinceEpoch);
    // Compared as doubles because casting an out-of-range double to an integer is undefined; both
    // bounds are exact in a double.
    if (whole < static_cast<double>(firstWritableSecond) || whole >= static_cast<double>(endOfWritableSeconds)) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableClaimedTime);
    }
    return pdfDateStringOfWholeSeconds(static_cast<std::int64_t>(whole));
}

std::vector<std::uint8_t> PdfClaimedTime::pdfDateStringOfWholeSeconds(std::int64_t secondsSinceEpoch) {
    // Checked again here for callers that pass whole seconds directly; it keeps the year within
    // four digits.
    if (secondsSinceEpoch < firstWritableSecond || secondsSinceEpoch >= endOfWritableSeconds) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableClaimedTime);
    }
    // Floor division: instants before 1970 count negative seconds.
    std::int64_t days = secondsSinceEpoch / secondsPerDay;
    std::int64_t secondOfDay = secondsSinceEpoch % secondsPerDay;
    // For -1 the division gives day 0 and remainder -1, corrected to day -1 and second 86399,
    // which is 1969-12-31 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        days -= 1;
    }
    const year_month_day date{sys_days(std::chrono::days(days))};

    std::vector<std::uint8_t> out{'D', ':'};
    // Two bytes of prefix, fourteen digits and seven of offset, the same 23-byte form that parse
    // accepts.
    out.reserve(23);
    appendDigits(out, static_cast<int>(date.year()), 4);
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    appendDigits(out, secondOfDay / 3600, 2);
    appendDigits(out, secondOfDay / 60 % 60, 2);
    appendDigits(out, secondOfDay % 60, 2);
    for (const char c : std::string_view("+00'00'")) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

} // namespace tesk
