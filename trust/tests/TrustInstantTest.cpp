/*
 * Pins how a trust instant moves between text, whole seconds since 1970 and clock time, and how
 * snapshot error reasons map to codes and messages. Accepted text has to survive the round trip:
 * parse yields the seconds, and canonicalText gives back the very same characters. Zero and
 * earlier are not instants at all, so both the text and the number route refuse them. The tests
 * share no state and can run in any order.
 */
#include "trust/TrustInstant.hpp"
#include "trust/TrustSnapshotError.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tesk {
namespace {

TEST(TrustInstant, ParsesTextsAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        // No value means that parse must refuse the text.
        std::optional<std::uint64_t> seconds;
    };
    // The dates probe the calendar: 2000 is a leap year but 1900 is not, and 2024-02-29 at noon is
    // 1709164800 + 43200 = 1709208000. The full-width row splits its literal because a \x escape
    // would otherwise swallow the hex digits 026 after it.
    const Case cases[] = {
        {"1970-01-01T00:00:01Z", 1},
        {"1970-01-01T00:00:00Z", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"2000-02-29T00:00:00Z", 951782400},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"1900-02-29T12:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-00-10T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-01-00T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T23:60:00Z", std::nullopt},
        {"2026-01-01T23:59:60Z", std::nullopt},
        {"2026-01-01T23:59:59Z", 1767311999},
        {"2026-01-01t23:59:59Z", std::nullopt},
        {"2026-01-01T23:59:59z", std::nullopt},
        {"2026-01-01 23:59:59Z", std::nullopt},
        {"2026-01-01T23:59:59+00:00", std::nullopt},
        {"2026-01-01T23:59:59.5Z", std::nullopt},
        {"2026-01-01T23:59:5Z", std::nullopt},
        {"2026-01-01T23:59:599Z", std::nullopt},
        {"", std::nullopt},
        {"\xef\xbc\x92" "026-01-01T23:59:59Z", std::nullopt},      // full-width 2
        {"2026-01-01T23:59:\xd9\xa5\xd9\xa9Z", std::nullopt},       // Arabic-Indic 5 9
        {"+026-01-01T23:59:59Z", std::nullopt},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = TrustInstant::parse(c.text);
        // A mismatch here ends the whole test, so later rows are not tried.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->secondsSince1970(), *c.seconds);
            EXPECT_EQ(parsed->canonicalText(), c.text);
        }
    }
}

TEST(TrustInstant, SecondsFormDatesAndWholeSeconds) {
    EXPECT_FALSE(TrustInstant::fromSeconds(0));
    EXPECT_EQ(TrustInstant::fromSeconds(1)->canonicalText(), "1970-01-01T00:00:01Z");
    EXPECT_EQ(TrustInstant::fromSeconds(951868800)->canonicalText(), "2000-03-01T00:00:00Z");
    EXPECT_LT(*TrustInstant::fromSeconds(5), *TrustInstant::fromSeconds(6));
    const auto instant = *TrustInstant::fromSeconds(1767311999);
    EXPECT_EQ(trustWholeSecondsSince1970(instant.date()), 1767311999u);
    // Fractions round down, not to the nearest second: 0.9 s after stays at 1767311999, while 0.1
    // s before gives 1767311998.
    EXPECT_EQ(trustWholeSecondsSince1970(instant.date() + std::chrono::milliseconds(900)), 1767311999u);
    EXPECT_EQ(trustWholeSecondsSince1970(instant.date() - std::chrono::milliseconds(100)), 1767311998u);
    // Times before 1970 give 0 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(trustWholeSecondsSince1970(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), 0u);
}

TEST(TrustSnapshotError, CodesAndUserMessage) {
    // Adding or removing a reason breaks this count.
    EXPECT_EQ(allCases<TrustSnapshotErrorReason>().size(), 14u);
    for (const auto reason : allCases<TrustSnapshotErrorReason>()) {
        const TrustSnapshotError error(reason);
        EXPECT_EQ(error.diagnosticCode().description(), "trust." + std::string(rawValue(reason)));
        EXPECT_EQ(error.userMessage(), "The qualification data file could not be used. Signing is unaffected; "
                                       "qualified status reads as unknown.");
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    EXPECT_STREQ(TrustSnapshotError(TrustSnapshotErrorReason::malformedOid).what(), "trust.snapshot-malformed-oid");
    EXPECT_EQ(fromRawValue<TrustSnapshotErrorReason>("snapshot-criteria-not-canonical"),
              TrustSnapshotErrorReason::criteriaNotCanonical);
    EXPECT_FALSE(fromRawValue<TrustSnapshotErrorReason>("Snapshot-limit-exceeded"));
}

} // namespace
} // namespace tesk
