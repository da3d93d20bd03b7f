#pragma once

// Calendar fields of a UTC time as an instant; shared by the OCSP and CRL readers.

#include <chrono>

namespace tesk {

// OCSP and CRL times are whole seconds and may lie as far as year 9999, beyond what a
// nanosecond time_point holds: they are kept in seconds, like certificate validity times.
using RevocationInstant = std::chrono::sys_seconds;

// The instant of a UTC date and time on the Gregorian calendar, fields as the DER time
// readers checked them (years 0 to 9999). Seconds of 60 and 61 (leap seconds, which X.690
// times may carry) fall into the following minute.
RevocationInstant revocationInstant(int year, int month, int day, int hours, int minutes, int seconds);

} // namespace tesk
