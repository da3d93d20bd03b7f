/*
 * Builds the parts of diagnostic events: fields and categories whose names are checked on
 * construction, correlation identifiers drawn from an injected generator, and the fault event that
 * failure() assembles from an error.
 */
#include "platform/TeskDiagnostics.hpp"

#include "platform/SecureRandom.hpp"

namespace tesk {

TeskDiagnosticField::TeskDiagnosticField(std::string_view n, TeskDiagnosticValue v) : name(n), value(std::move(v)) {
    teskPrecondition(isValidDiagnosticName(n), "invalid diagnostic field name");
}

TeskDiagnosticCategory::TeskDiagnosticCategory(std::string_view s, std::string_view o) : subsystem(s), operation(o) {
    teskPrecondition(isValidDiagnosticName(s), "invalid diagnostic subsystem name");
    teskPrecondition(isValidDiagnosticName(o), "invalid diagnostic operation name");
}

std::uint64_t SystemRandomNumberGenerator::nextUInt64() { return platformSecureRandomUInt64(); }

TeskCorrelationIdentifier TeskCorrelationIdentifier::random(TeskRandomNumberGenerator& generator) {
    static constexpr char digits[] = "0123456789abcdef";
    auto value = generator.nextUInt64();
    // Written from the right, four bits per digit, so leading zeros stay and the text is 16 long:
    // 0x1f gives fourteen zeros and then 1f.
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[value & 15];
        value >>= 4;
    }
    return {std::move(text)};
}

TeskDiagnosticEvent TeskDiagnosticEvent::failure(const TeskDiagnosticCategory& category, const TeskDiagnosableError& error,
                                                 std::optional<TeskCorrelationIdentifier> correlation) {
    std::vector<TeskDiagnosticField> fields;
    // The code goes first, so an error without fields of its own still yields one field.
    fields.emplace_back("code", TeskDiagnosticValue::code(error.diagnosticCode()));
    for (auto& field : error.diagnosticFields()) {
        fields.push_back(std::move(field));
    }
    return {category, TeskDiagnosticSeverity::fault, std::move(correlation), std::move(fields)};
}

} // namespace tesk
