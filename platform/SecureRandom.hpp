#pragma once

#include <cstdint>
#include <span>

namespace tesk {

// Bytes from the operating system's cryptographic random source (OpenSSL's DRBG).
void platformSecureRandomBytes(std::span<std::uint8_t> out);
std::uint64_t platformSecureRandomUInt64();

} // namespace tesk
