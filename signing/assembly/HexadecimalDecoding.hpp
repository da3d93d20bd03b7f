#pragma once

// Decoding of the hexadecimal digits that carry a signature's CMS in /Contents.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

// The bytes that pairs of ASCII hexadecimal digits ("0"-"9", "A"-"F", "a"-"f") stand for, the
// first digit of a pair being the high nibble. An odd count or any other byte gives nothing; an
// empty input gives an empty array.
std::optional<std::vector<std::uint8_t>> decodeHexadecimal(std::span<const std::uint8_t> digits);

} // namespace tesk
