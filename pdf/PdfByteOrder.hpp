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
constexpr bool byteStringSortsAfter(std::string_view a, std::string_view b) noexcept {
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// The ascending-order comparator of that order, for sorting and for ordered maps.
struct PdfByteStringOrder {
    bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const noexcept {
        return byteStringSortsAfter(b, a);
    }
    bool operator()(std::string_view a, std::string_view b) const noexcept { return byteStringSortsAfter(b, a); }
    bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const noexcept {
        return byteStringSortsAfter(std::span<const std::uint8_t>(b), std::span<const std::uint8_t>(a));
    }
};

// Puts byte strings in ascending order; equal strings keep their order.
template <typename ByteStrings>
void sortByteStrings(ByteStrings& strings) {
    std::stable_sort(strings.begin(), strings.end(), PdfByteStringOrder{});
}

} // namespace tesk
