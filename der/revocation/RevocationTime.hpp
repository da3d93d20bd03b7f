#pragma once

// Calendar fields of a UTC time as an instant; shared by the OCSP and CRL readers.

#include <chrono>
#include <optional>

namespace tesk {

// The instant of a UTC date and time on the Gregorian calendar. Seconds of 60 and 61 (leap
// seconds, which X.690 times may carry) fall into the following minute. None when the instant
// lies outside what a system_clock::time_point can hold.
std::optional<std::chrono::system_clock::time_point> revocationInstant(int year, int month, int day, int hours,
                                                                       int minutes, int seconds);

} // namespace tesk
