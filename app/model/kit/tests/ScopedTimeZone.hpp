#pragma once

// The time zone dates are shown in, set for a test's length. A date on screen is the day in the
// person's own zone, and no instant falls on one day in every zone (they run from UTC-12 to
// UTC+14), so a test that reads a date sets the zone it reads it in.

#include <unicode/timezone.h>

#include <memory>

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : previous_(icu::TimeZone::createDefault()) {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    }
    ~ScopedTimeZone() { icu::TimeZone::adoptDefault(previous_.release()); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::unique_ptr<icu::TimeZone> previous_;
};
