/*
 * Fills buffers from OpenSSL's RAND_bytes and stops the program when it fails, so callers never
 * see partly filled output.
 */
#include "platform/SecureRandom.hpp"

#include "platform/Checked.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace tesk {

void platformSecureRandomBytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes an int length, so a span longer than INT_MAX is filled in several
        // calls.
        const auto chunk = out.size() > static_cast<std::size_t>(INT_MAX) ? static_cast<std::size_t>(INT_MAX)
                                                                          : out.size();
        teskPrecondition(RAND_bytes(out.data(), static_cast<int>(chunk)) == 1,
                         "the system random source failed");
        out = out.subspan(chunk);
    }
}

std::uint64_t platformSecureRandomUInt64() {
    std::uint8_t bytes[8];
    platformSecureRandomBytes(bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace tesk
