#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace tesk {

// Orders byte strings lexicographically. Transparent, so a map keyed by owned bytes is searched
// with a view without copying it. Ordered containers of byte vectors use it rather than the
// vector's own <=>, which GCC 12 at -O3 flags falsely (-Wstringop-overread).
struct ByteStringLess {
    using is_transparent = void;
    bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const noexcept {
        return std::ranges::lexicographical_compare(a, b);
    }
};

} // namespace tesk
