#include "der/revocation/RevocationTime.hpp"

#include <cstdint>

namespace tesk {

std::optional<std::chrono::system_clock::time_point> revocationInstant(int year, int month, int day, int hours,
                                                                       int minutes, int seconds) {
    using namespace std::chrono;
    const sys_days date = std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                          std::chrono::day(static_cast<unsigned>(day));
    const std::int64_t total = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 +
                               std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + seconds;
    constexpr auto largest = duration_cast<std::chrono::seconds>(system_clock::duration::max()).count();
    constexpr auto smallest = duration_cast<std::chrono::seconds>(system_clock::duration::min()).count();
    if (total >= largest || total <= smallest) {
        return std::nullopt;
    }
    return system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds(total)));
}

} // namespace tesk
