#pragma once

// The revocation verdict of one certificate, as the combination of its OCSP and CRL outcomes.

#include "support/RawValue.hpp"

#include <array>

namespace tesk {

struct RevocationCombination {
    enum class Combined { good, revoked, unknown };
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
