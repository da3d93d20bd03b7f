/*
 * Appends one variable-length field to a byte buffer so that fields written one after another keep
 * their boundaries.
 */
#include "signing/plan/SigningJobIdentifier.hpp"

#include "platform/Checked.hpp"

#include <limits>

namespace tesk {

void appendLengthPrefixed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& buffer) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        teskFatal("length-prefixed field longer than 4294967295 bytes");
    }
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Shifting fixes the order whatever the host's own byte order: 258 bytes give 00 00 01 02.
    buffer.push_back(static_cast<std::uint8_t>(length >> 24));
    buffer.push_back(static_cast<std::uint8_t>(length >> 16));
    buffer.push_back(static_cast<std::uint8_t>(length >> 8));
    buffer.push_back(static_cast<std::uint8_t>(length));
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

} // namespace tesk
