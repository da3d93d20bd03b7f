#pragma once

#include "platform/TeskError.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

// The coarse size class that diagnostics report instead of a byte count.
enum class TeskSizeBucket { empty, upTo1KiB, upTo64KiB, upTo1MiB, upTo16MiB, upTo256MiB, above256MiB };

constexpr auto teskRawValueTable(TeskSizeBucket) {
    using B = TeskSizeBucket;
    return std::to_array<RawValueEntry<B>>({
        {B::empty, "empty"},
        {B::upTo1KiB, "up-to-1-kib"},
        {B::upTo64KiB, "up-to-64-kib"},
        {B::upTo1MiB, "up-to-1-mib"},
        {B::upTo16MiB, "up-to-16-mib"},
        {B::upTo256MiB, "up-to-256-mib"},
        {B::above256MiB, "above-256-mib"},
    });
}

constexpr TeskSizeBucket teskSizeBucket(std::int64_t byteCount) noexcept {
    if (byteCount == 0) return TeskSizeBucket::empty;
    if (byteCount < 1025) return TeskSizeBucket::upTo1KiB; // negative counts land here too
    if (byteCount <= 65536) return TeskSizeBucket::upTo64KiB;
    if (byteCount <= 1048576) return TeskSizeBucket::upTo1MiB;
    if (byteCount <= 16777216) return TeskSizeBucket::upTo16MiB;
    if (byteCount <= 268435456) return TeskSizeBucket::upTo256MiB;
    return TeskSizeBucket::above256MiB;
}

// A value of a diagnostic field: a closed set of kinds, never text, paths or bytes.
struct TeskDiagnosticValue {
    struct Count { std::int64_t value; friend bool operator==(const Count&, const Count&) = default; };
    struct DurationMilliseconds { std::int64_t value; friend bool operator==(const DurationMilliseconds&, const DurationMilliseconds&) = default; };
    struct Flag { bool value; friend bool operator==(const Flag&, const Flag&) = default; };
    struct Version { std::int64_t value; friend bool operator==(const Version&, const Version&) = default; };

    std::variant<TeskDiagnosticCode, Count, DurationMilliseconds, TeskSizeBucket, Flag, Version> kind;

    static TeskDiagnosticValue code(TeskDiagnosticCode c) { return {std::move(c)}; }
    static TeskDiagnosticValue count(std::int64_t n) { return {Count{n}}; }
    static TeskDiagnosticValue durationMilliseconds(std::int64_t ms) { return {DurationMilliseconds{ms}}; }
    static TeskDiagnosticValue size(TeskSizeBucket b) { return {b}; }
    static TeskDiagnosticValue flag(bool f) { return {Flag{f}}; }
    static TeskDiagnosticValue version(std::int64_t v) { return {Version{v}}; }

    friend bool operator==(const TeskDiagnosticValue&, const TeskDiagnosticValue&) = default;
};

struct TeskDiagnosticField {
    // Stops the program when the name breaks the diagnostic name rule.
    TeskDiagnosticField(std::string_view name, TeskDiagnosticValue value);

    std::string name;
    TeskDiagnosticValue value;

    friend bool operator==(const TeskDiagnosticField&, const TeskDiagnosticField&) = default;
};

struct TeskDiagnosticCategory {
    // Stops the program when either name breaks the diagnostic name rule.
    TeskDiagnosticCategory(std::string_view subsystem, std::string_view operation);

    std::string subsystem;
    std::string operation;

    // "subsystem.operation", for example "pdf.preflight".
    std::string description() const { return subsystem + "." + operation; }

    friend bool operator==(const TeskDiagnosticCategory&, const TeskDiagnosticCategory&) = default;
};

enum class TeskDiagnosticSeverity { info, fault };

constexpr auto teskRawValueTable(TeskDiagnosticSeverity) {
    return std::to_array<RawValueEntry<TeskDiagnosticSeverity>>({
        {TeskDiagnosticSeverity::info, "info"},
        {TeskDiagnosticSeverity::fault, "fault"},
    });
}

// An injected source of random 64-bit values (uniform over the whole range).
class TeskRandomNumberGenerator {
public:
    virtual ~TeskRandomNumberGenerator() = default;
    virtual std::uint64_t nextUInt64() = 0;
};

// The live generator over the system's cryptographic random source.
class SystemRandomNumberGenerator final : public TeskRandomNumberGenerator {
public:
    std::uint64_t nextUInt64() override;
};

// 16 lower-case hexadecimal digits tying together the events of one operation.
struct TeskCorrelationIdentifier {
    std::string rawValue;

    static TeskCorrelationIdentifier random(TeskRandomNumberGenerator& generator);
    const std::string& description() const noexcept { return rawValue; }

    friend bool operator==(const TeskCorrelationIdentifier&, const TeskCorrelationIdentifier&) = default;
};

struct TeskDiagnosticEvent {
    TeskDiagnosticCategory category;
    TeskDiagnosticSeverity severity;
    std::optional<TeskCorrelationIdentifier> correlation;
    std::vector<TeskDiagnosticField> fields;

    // The fault event of any error: its code as the field "code", followed by its own fields.
    // The user message never enters an event.
    static TeskDiagnosticEvent failure(const TeskDiagnosticCategory& category, const TeskDiagnosableError& error,
                                       std::optional<TeskCorrelationIdentifier> correlation);

    friend bool operator==(const TeskDiagnosticEvent&, const TeskDiagnosticEvent&) = default;
};

// The optional receiver of diagnostic events. `record` may be called from several threads at
// once and must not fail; a sink that cannot keep an event drops it.
class TeskDiagnosticSink {
public:
    virtual ~TeskDiagnosticSink() = default;
    virtual void record(TeskDiagnosticEvent event) noexcept = 0;
};

// Emits only when a sink is present; the emitter behaves the same either way.
inline void teskEmit(TeskDiagnosticSink* sink, TeskDiagnosticEvent event) noexcept {
    if (sink != nullptr) {
        sink->record(std::move(event));
    }
}

} // namespace tesk
