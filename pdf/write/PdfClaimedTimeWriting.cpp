// The writing half of PdfClaimedTime: it lives in the writing layer, whose error it raises.
#include "pdf/model/PdfClaimedTime.hpp"

#include "pdf/write/PdfSignaturePreparationError.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tesk {
namespace {

using namespace std::chrono;

constexpr std::int64_t secondsPerDay = 86400;

// Instants from 0001-01-01T00:00:00Z up to, not including, 10000-01-01T00:00:00Z have a
// four-digit common-era year.
constexpr std::int64_t firstWritableSecond = sys_days(year(1) / January / 1).time_since_epoch().count() * secondsPerDay;
constexpr std::int64_t endOfWritableSeconds =
    sys_days(year(10000) / January / 1).time_since_epoch().count() * secondsPerDay;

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

std::vector<std::uint8_t> PdfClaimedTime::pdfDateStringOfSeconds(double secondsSinceEpoch) {
    if (!std::isfinite(secondsSinceEpoch)) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableClaimedTime);
    }
    const double whole = std::floor(secondsSinceEpoch);
    if (whole < static_cast<double>(firstWritableSecond) || whole >= static_cast<double>(endOfWritableSeconds)) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableClaimedTime);
    }
    return pdfDateStringOfWholeSeconds(static_cast<std::int64_t>(whole));
}

std::vector<std::uint8_t> PdfClaimedTime::pdfDateStringOfWholeSeconds(std::int64_t secondsSinceEpoch) {
    if (secondsSinceEpoch < firstWritableSecond || secondsSinceEpoch >= endOfWritableSeconds) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableClaimedTime);
    }
    // Floor division: instants before 1970 count negative seconds.
    std::int64_t days = secondsSinceEpoch / secondsPerDay;
    std::int64_t secondOfDay = secondsSinceEpoch % secondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        days -= 1;
    }
    const year_month_day date{sys_days(std::chrono::days(days))};

    std::vector<std::uint8_t> out{'D', ':'};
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
