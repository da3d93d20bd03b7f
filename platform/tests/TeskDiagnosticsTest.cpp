/*
 * Pins down what diagnostic events may hold and how they compare, print and reach a sink. The
 * tests go from size buckets and event fields to correlation identifiers, delivery, and the names
 * that stop the program. Fixed generators and a recording sink replace the real ones where an
 * exact result is expected.
 */
#include "platform/TeskDiagnostics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesk {
namespace {

TEST(TeskSizeBucket, BoundariesAreInclusive) {
    using B = TeskSizeBucket;
    // Each limit is tested together with the value just above it: 1024 is still up-to-1-kib, 1025
    // is already up-to-64-kib. Only 0 counts as empty; a negative size such as -1 falls in the
    // smallest bucket that is not empty.
    const struct {
        std::int64_t bytes;
        B bucket;
        const char* raw;
    } cases[] = {
        {0, B::empty, "empty"},
        {1, B::upTo1KiB, "up-to-1-kib"},
        {1024, B::upTo1KiB, "up-to-1-kib"},
        {-1, B::upTo1KiB, "up-to-1-kib"},
        {1025, B::upTo64KiB, "up-to-64-kib"},
        {65536, B::upTo64KiB, "up-to-64-kib"},
        {65537, B::upTo1MiB, "up-to-1-mib"},
        {1048576, B::upTo1MiB, "up-to-1-mib"},
        {1048577, B::upTo16MiB, "up-to-16-mib"},
        {16777216, B::upTo16MiB, "up-to-16-mib"},
        {16777217, B::upTo256MiB, "up-to-256-mib"},
        {268435456, B::upTo256MiB, "up-to-256-mib"},
        {268435457, B::above256MiB, "above-256-mib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(teskSizeBucket(c.bytes), c.bucket);
        EXPECT_EQ(rawValue(c.bucket), c.raw);
        EXPECT_EQ(fromRawValue<B>(c.raw), c.bucket);
    }
    // The table above has at least one row for each of the seven buckets, so a new bucket fails
    // here until its rows are added.
    EXPECT_EQ(allCases<B>().size(), 7u);
    // Raw values match by exact case, and an unknown text gives no value instead of a default.
    EXPECT_EQ(fromRawValue<B>("Empty"), std::nullopt);
    EXPECT_EQ(fromRawValue<TeskDiagnosticSeverity>("fault"), TeskDiagnosticSeverity::fault);
    EXPECT_EQ(fromRawValue<TeskDiagnosticSeverity>("error"), std::nullopt);
}

TEST(TeskDiagnosticEvent, FailureEventCarriesOnlyTheCode) {
    const TeskDiagnosticCategory category("signing", "signature-plan");
    const auto event =
        TeskDiagnosticEvent::failure(category, TeskCancellationError(TeskCancellationError::Origin::user), std::nullopt);
    EXPECT_EQ(event.severity, TeskDiagnosticSeverity::fault);
    EXPECT_EQ(event.category, category);
    EXPECT_FALSE(event.correlation.has_value());
    // ASSERT, because the next lines index the first field. An error's user message or other text
    // must not appear as a second field.
    ASSERT_EQ(event.fields.size(), 1u);
    EXPECT_EQ(event.fields[0].name, "code");
    EXPECT_EQ(event.fields[0].value,
              TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::cancellation, "user")));
}

TEST(TeskDiagnosticEvent, EqualityIsOrderSensitiveAndByKind) {
    const TeskDiagnosticCategory category("pdf", "preflight");
    const TeskDiagnosticField a("job-count", TeskDiagnosticValue::count(2));
    const TeskDiagnosticField b("token-backed", TeskDiagnosticValue::flag(true));
    const TeskDiagnosticEvent one{category, TeskDiagnosticSeverity::info, std::nullopt, {a, b}};
    // Has the same fields as `one` in reverse order, which makes it a different event.
    const TeskDiagnosticEvent two{category, TeskDiagnosticSeverity::info, std::nullopt, {b, a}};
    EXPECT_FALSE(one == two);
    EXPECT_EQ(one, (TeskDiagnosticEvent{category, TeskDiagnosticSeverity::info, std::nullopt, {a, b}}));
    // The same number under different kinds is not the same value.
    EXPECT_FALSE(TeskDiagnosticValue::count(5) == TeskDiagnosticValue::version(5));
    EXPECT_FALSE(TeskDiagnosticValue::count(5) == TeskDiagnosticValue::durationMilliseconds(5));
    EXPECT_EQ(category.description(), "pdf.preflight");
}

// Returns the same number on every call, which makes the identifier drawn from it predictable.
struct FixedGenerator final : TeskRandomNumberGenerator {
    std::uint64_t value;
    explicit FixedGenerator(std::uint64_t v) : value(v) {}
    std::uint64_t nextUInt64() override { return value; }
};

TEST(TeskCorrelationIdentifier, SixteenLowerCaseHexDigits) {
    // The third value has ten hex digits, so its identifier must be filled up with six zeros at
    // the front; the first two are the ends of the 64-bit range.
    FixedGenerator zero(0), all(std::numeric_limits<std::uint64_t>::max()), some(0xABCDEF0123ull);
    EXPECT_EQ(TeskCorrelationIdentifier::random(zero).description(), "0000000000000000");
    EXPECT_EQ(TeskCorrelationIdentifier::random(all).description(), "ffffffffffffffff");
    EXPECT_EQ(TeskCorrelationIdentifier::random(some).rawValue, "000000abcdef0123");

    SystemRandomNumberGenerator system;
    // The system generator's value is not known beforehand, so only the length and the character
    // set can be checked.
    const auto drawn = TeskCorrelationIdentifier::random(system).rawValue;
    EXPECT_EQ(drawn.size(), 16u);
    EXPECT_EQ(drawn.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Keeps events in order of arrival. record() is noexcept, so a failed allocation in push_back
// would end the program.
struct RecordingSink final : TeskDiagnosticSink {
    std::vector<TeskDiagnosticEvent> events;
    void record(TeskDiagnosticEvent event) noexcept override { events.push_back(std::move(event)); }
};

TEST(TeskEmit, DeliversOnlyWhenASinkIsPresent) {
    RecordingSink sink;
    const TeskDiagnosticEvent event{TeskDiagnosticCategory("io", "workspace"), TeskDiagnosticSeverity::info,
                                    std::nullopt, {}};
    // A null sink is allowed and drops the event, so callers need no check of their own; only the
    // second call leaves a trace.
    teskEmit(nullptr, event);
    teskEmit(&sink, event);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0], event);
}

// Each line breaks one rule in one place, a capital, a space or a leading hyphen, and the message
// must say which part was wrong.
TEST(TeskDiagnosticsDeathTest, InvalidNamesStopTheProgram) {
    EXPECT_DEATH(TeskDiagnosticField("Code", TeskDiagnosticValue::flag(true)), "invalid diagnostic field name");
    EXPECT_DEATH(TeskDiagnosticCategory("pdf", "pre flight"), "invalid diagnostic operation name");
    EXPECT_DEATH(TeskDiagnosticCategory("-pdf", "preflight"), "invalid diagnostic subsystem name");
}

} // namespace
} // namespace tesk
