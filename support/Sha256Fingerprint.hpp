#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace tesk {

// The SHA-256 of a document, certificate or review. Compared without early exit; its text
// forms never show the bytes (who must show or store one formats rawBytes() itself).
class Sha256Fingerprint {
public:
    static constexpr std::size_t byteCount = 32;

    // Nothing unless exactly 32 bytes are given.
    static std::optional<Sha256Fingerprint> fromRawBytes(std::span<const std::uint8_t> bytes);
    // SHA-256 (FIPS 180-4) of all the bytes.
    static Sha256Fingerprint digest(std::span<const std::uint8_t> bytes);

    const std::array<std::uint8_t, byteCount>& rawBytes() const noexcept { return rawBytes_; }

    // "<sha-256 fingerprint: redacted>"
    std::string description() const;

    // Visits every byte whatever the first difference, so timing does not tell where it is.
    friend bool operator==(const Sha256Fingerprint& a, const Sha256Fingerprint& b) noexcept;
    friend std::ostream& operator<<(std::ostream& out, const Sha256Fingerprint& fingerprint);

private:
    explicit Sha256Fingerprint(const std::array<std::uint8_t, byteCount>& bytes) noexcept : rawBytes_(bytes) {}

    std::array<std::uint8_t, byteCount> rawBytes_;
};

} // namespace tesk

template <>
struct std::hash<tesk::Sha256Fingerprint> {
    std::size_t operator()(const tesk::Sha256Fingerprint& fingerprint) const noexcept;
};
