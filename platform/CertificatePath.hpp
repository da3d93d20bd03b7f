#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

using PlatformDerBytes = std::vector<std::uint8_t>;

// Verifies a certificate path from `leaf` to one of `anchors` at `instant` with OpenSSL:
// the store holds only the given anchors (never the system store), an anchor may be an
// intermediate (partial chain), no revocation is checked, no purpose is imposed. Certificates
// that do not read as exactly one DER certificate are left out; with no anchor left, or any
// failure, there is no chain. The chain is returned leaf first, as OpenSSL built it.
std::optional<std::vector<PlatformDerBytes>> platformVerifyCertificatePath(
    std::span<const std::uint8_t> leaf, const std::vector<std::span<const std::uint8_t>>& intermediates,
    const std::vector<std::span<const std::uint8_t>>& anchors, std::chrono::system_clock::time_point instant);

} // namespace tesk
