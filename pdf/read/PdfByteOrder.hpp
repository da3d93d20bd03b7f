#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tesk {

// The order of PDF names wherever one is needed (dictionary keys on writing, /AA keys on
// checking): unsigned bytes, a proper prefix first.
constexpr bool byteStringSortsAfter(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

// The same order over text; chars compare as unsigned bytes.
inline bool byteStringSortsAfter(std::string_view a, std::string_view b) noexcept {
    return byteStringSortsAfter(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                                std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

// The ascending comparator of that order, for sorting and for ordered maps; byte vectors,
// spans and text (as its UTF-8 bytes) may be mixed.
struct PdfByteStringOrder {
    using is_transparent = void;

    static std::span<const std::uint8_t> view(std::span<const std::uint8_t> s) noexcept { return s; }
    static std::span<const std::uint8_t> view(const std::vector<std::uint8_t>& s) noexcept { return s; }
    static std::span<const std::uint8_t> view(std::string_view s) noexcept {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
        return byteStringSortsAfter(view(b), view(a));
    }
};

// Puts byte strings in ascending order; equal strings keep their order.
template <typename ByteStrings>
void sortByteStrings(ByteStrings& strings) {
    std::stable_sort(strings.begin(), strings.end(), PdfByteStringOrder{});
}

} // namespace tesk
