/*
 * Turns pairs of hexadecimal digits into bytes, giving nothing at all when the input is malformed.
 */
#include "signing/assembly/HexadecimalDecoding.hpp"

namespace tesk {
namespace {

int nibble(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Lies outside 0 to 15, so the caller can tell a bad digit from a zero.
    return -1;
}

} // namespace

std::optional<std::vector<std::uint8_t>> decodeHexadecimal(std::span<const std::uint8_t> digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = nibble(digits[i]);
        const int low = nibble(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The digits "4" and "1" give 4 << 4 | 1 = 0x41.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

} // namespace tesk
