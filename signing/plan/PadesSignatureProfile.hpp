#pragma once

// The PAdES baseline level of a planned, requested or produced signature (ETSI EN 319 142-1).

#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

namespace tesk {

enum class PadesSignatureProfile { baselineB, baselineT, baselineLT };

constexpr auto teskRawValueTable(PadesSignatureProfile) {
    using P = PadesSignatureProfile;
    return std::to_array<RawValueEntry<P>>({
        {P::baselineB, "pades-b-b"},
        {P::baselineT, "pades-b-t"},
        {P::baselineLT, "pades-b-lt"},
    });
}

// B-T and B-LT carry a signature time stamp.
constexpr bool requiresTimestamp(PadesSignatureProfile profile) noexcept {
    return profile != PadesSignatureProfile::baselineB;
}

// Only B-LT carries validation data.
constexpr bool requiresValidationData(PadesSignatureProfile profile) noexcept {
    return profile == PadesSignatureProfile::baselineLT;
}

// signing.<raw value>, the value of "profile" diagnostic fields. Inline, so that the plan's
// values can use the profile without the signing core's library.
inline TeskDiagnosticCode diagnosticCode(PadesSignatureProfile profile) {
    return TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(profile));
}

} // namespace tesk
