/*
 * Turns pairs of digits into bytes, high digit first, and rejects the whole text at the first bad
 * pair.
 */
#include "signing/Hexadecimal.hpp"

namespace tesk {

namespace {

int digitValue(std::uint8_t c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::vector<std::uint8_t>> decodeHexadecimal(std::span<const std::uint8_t> text) {
    // Empty text passes and gives an empty vector, not nullopt.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "4f" this is 4 * 16 + 15 = 79.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

} // namespace tesk
