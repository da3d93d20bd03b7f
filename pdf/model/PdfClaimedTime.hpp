#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace tesk {

// The claimed signing instant of a signature dictionary's /M entry.
struct PdfClaimedTime {
    std::chrono::system_clock::time_point instant;

    // Reads the value bytes of a PDF date string. Only "D:YYYYMMDDHHmmSSZ" and
    // "D:YYYYMMDDHHmmSS+HH'mm'" (or "-") are accepted: a date without seconds or without an
    // explicit zone is never guessed. Absent also when the date does not exist or lies outside
    // what a system-clock instant can hold.
    static std::optional<PdfClaimedTime> parse(std::span<const std::uint8_t> bytes);

    // The 23 bytes "D:YYYYMMDDHHmmSS+00'00'" of the instant in UTC, the fraction of a second
    // dropped. Throws PdfFieldAppendError(unusableClaimedTime) for an instant outside the years
    // 0001 to 9999, or one that is not finite. Defined by the writing layer (tesk_pdf_write),
    // which owns that error: reading code that only parses never links it.
    template <typename Duration>
    static std::vector<std::uint8_t> pdfDateString(std::chrono::sys_time<Duration> instant) {
        // Coarse units (days) go through seconds as a double, so no count can overflow.
        if constexpr (std::chrono::treat_as_floating_point_v<typename Duration::rep> ||
                      std::ratio_greater_v<typename Duration::period, std::ratio<1>>) {
            return pdfDateStringOfSeconds(std::chrono::duration<double>(instant.time_since_epoch()).count());
        } else {
            return pdfDateStringOfWholeSeconds(
                std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count());
        }
    }

    friend bool operator==(const PdfClaimedTime&, const PdfClaimedTime&) = default;

private:
    static std::vector<std::uint8_t> pdfDateStringOfSeconds(double secondsSinceEpoch);
    static std::vector<std::uint8_t> pdfDateStringOfWholeSeconds(std::int64_t secondsSinceEpoch);
};

} // namespace tesk
