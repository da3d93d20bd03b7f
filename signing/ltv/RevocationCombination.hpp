#pragma once

// The revocation verdict of one certificate, as the combination of its OCSP and CRL outcomes.

#include "platform/RawValue.hpp"
#include "trust/CrlCache.hpp"

#include <array>
#include <optional>

namespace tesk {

struct RevocationCombination {
    enum class Combined { good, revoked, unknown };

    // Revoked from either source wins; otherwise OCSP good or CRL not listed is good; anything
    // else, two absent outcomes included, is unknown. Absent: the source was not asked.
    static Combined combine(const std::optional<OcspOutcome>& ocsp, const std::optional<CrlOutcome>& crl) noexcept;
};

constexpr auto teskRawValueTable(RevocationCombination::Combined) {
    using C = RevocationCombination::Combined;
    return std::to_array<RawValueEntry<C>>({
        {C::good, "good"},
        {C::revoked, "revoked"},
        {C::unknown, "unknown"},
    });
}

} // namespace tesk
