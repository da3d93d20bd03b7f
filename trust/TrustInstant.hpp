#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesk {

// A point in time in whole seconds of UTC, at least one second after 1970-01-01T00:00:00Z.
// Its text form is exactly YYYY-MM-DDTHH:MM:SSZ.
class TrustInstant {
public:
    // Absent for 0: the epoch itself is not a valid instant.
    static std::optional<TrustInstant> fromSeconds(std::uint64_t secondsSince1970);
    // Absent unless the text is exactly a whole-second UTC instant in the text form.
    static std::optional<TrustInstant> parse(std::string_view text);

    std::uint64_t secondsSince1970() const noexcept { return seconds_; }
    // The year is written with more than four digits beyond 9999-12-31T23:59:59Z and then does
    // not parse back; callers never form such instants.
    std::string canonicalText() const;
    std::chrono::system_clock::time_point date() const;

    friend bool operator==(const TrustInstant&, const TrustInstant&) = default;
    friend auto operator<=>(const TrustInstant&, const TrustInstant&) = default;

private:
    explicit TrustInstant(std::uint64_t seconds) : seconds_(seconds) {}
    std::uint64_t seconds_;
};

// The largest whole number of seconds since 1970 not after the instant; 0 before 1970.
std::uint64_t trustWholeSecondsSince1970(std::chrono::system_clock::time_point instant);

} // namespace tesk

template <>
struct std::hash<tesk::TrustInstant> {
    std::size_t operator()(const tesk::TrustInstant& instant) const noexcept {
        return std::hash<std::uint64_t>{}(instant.secondsSince1970());
    }
};
