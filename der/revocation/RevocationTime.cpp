/*
 * Converts calendar fields to an instant by adding durations to a day count, so 2024-12-31
 * 23:59:60 becomes 2025-01-01 00:00:00 without a special case.
 */
#include "der/revocation/RevocationTime.hpp"

namespace tesk {

RevocationInstant revocationInstant(int year, int month, int day, int hours, int minutes, int seconds) {
    using namespace std::chrono;
    const sys_days date = std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                          std::chrono::day(static_cast<unsigned>(day));
    return date + std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
}

} // namespace tesk
