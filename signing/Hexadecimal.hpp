#pragma once

// Hexadecimal text to bytes, as written in a PDF /Contents string or a fingerprint.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

// Upper- and lower-case digits; absent for an odd count or any other byte (spaces included).
std::optional<std::vector<std::uint8_t>> decodeHexadecimal(std::span<const std::uint8_t> text);

} // namespace tesk
