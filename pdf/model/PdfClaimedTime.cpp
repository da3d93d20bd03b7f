/*
 * Converts the bytes of a PDF date string to an instant in UTC. The digits are read at fixed
 * positions, the total length selects the zone form, and the calendar date and the clock's range
 * are checked before the conversion. Unusable input gives an empty result at whichever step finds
 * it.
 */
#include "pdf/model/PdfClaimedTime.hpp"

#include <limits>

namespace tesk {
namespace {

using namespace std::chrono;

constexpr std::int64_t secondsPerDay = 86400;

constexpr bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Does no bounds check, so the caller must make sure that position + count lies within the bytes.
// The fields read here have at most four digits, which an int holds easily.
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

} // namespace

std::optional<PdfClaimedTime> PdfClaimedTime::parse(std::span<const std::uint8_t> bytes) {
    // Sixteen bytes cover the prefix and all fourteen digits, so the reads up to index 15 stay in
    // range.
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
    // 23 bytes means a signed offset and 17 a final Z; other lengths are refused. The length test
    // also makes the fixed indexes below valid.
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
        // The sign applies to hours and minutes together: -05'30' gives -(18000 + 1800) = -19800.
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
    // ok() refuses dates such as 30 February; the time fields need their own limits, and second 60
    // is refused.
    if (!date.ok() || *hourField > 23 || *minuteField > 59 || *secondField > 59) {
        return std::nullopt;
    }
    // The offset is subtracted because local time is ahead of UTC when it is positive: 2 January
    // 1970, 00:00:00 at +01'00' is 86400 - 3600 = 82800.
    const std::int64_t seconds = sys_days(date).time_since_epoch().count() * secondsPerDay +
                                 *hourField * 3600LL + *minuteField * 60LL + *secondField - offsetSeconds;

    // A system-clock instant counts nanoseconds in 64 bits (about the years 1678 to 2261);
    // a date outside that span is treated like any other unusable claimed time.
    using Clock = system_clock::duration;
    // Both limits lie a second inside the clock's range, so the conversion to its finer ticks
    // below cannot overflow.
    constexpr auto maximumSeconds = duration_cast<std::chrono::seconds>(Clock::max()).count() - 1;
    constexpr auto minimumSeconds = duration_cast<std::chrono::seconds>(Clock::min()).count() + 1;
    if (seconds > maximumSeconds || seconds < minimumSeconds) {
        return std::nullopt;
    }
    return PdfClaimedTime{system_clock::time_point(duration_cast<Clock>(std::chrono::seconds(seconds)))};
}

} // namespace tesk
