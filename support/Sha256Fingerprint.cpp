/*
 * Builds, compares, prints and hashes 32-byte SHA-256 values. Both ways of making one go through
 * the length check in fromRawBytes, so a fingerprint holds exactly byteCount bytes.
 */
#include "support/Sha256Fingerprint.hpp"

#include "platform/Digest.hpp"
#include "platform/TeskError.hpp"

#include <algorithm>

namespace tesk {

std::optional<Sha256Fingerprint> Sha256Fingerprint::fromRawBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != byteCount) {
        return std::nullopt;
    }
    std::array<std::uint8_t, byteCount> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return Sha256Fingerprint(raw);
}

Sha256Fingerprint Sha256Fingerprint::digest(std::span<const std::uint8_t> bytes) {
    const auto fingerprint = fromRawBytes(PlatformDigest::digest(PlatformDigestAlgorithm::sha256, bytes));
    if (!fingerprint) {
        // fromRawBytes is empty only for a wrong length, so this is reached only if the platform
        // digest did not return 32 bytes.
        throw TeskInvariantError("sha256-digest-length");
    }
    return *fingerprint;
}

std::string Sha256Fingerprint::description() const { return "<sha-256 fingerprint: redacted>"; }

bool operator==(const Sha256Fingerprint& a, const Sha256Fingerprint& b) noexcept {
    // volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < Sha256Fingerprint::byteCount; ++i) {
        // OR keeps every differing bit: 0x0F against 0x0E leaves 0x01, and later equal bytes
        // cannot clear it.
        difference = static_cast<std::uint8_t>(difference | (a.rawBytes_[i] ^ b.rawBytes_[i]));
    }
    return difference == 0;
}

std::ostream& operator<<(std::ostream& out, const Sha256Fingerprint& fingerprint) {
    return out << fingerprint.description();
}

} // namespace tesk

std::size_t std::hash<tesk::Sha256Fingerprint>::operator()(const tesk::Sha256Fingerprint& fingerprint) const noexcept {
    // The byte count, then each byte in order (FNV-1a).
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto feed = [&hash](std::uint8_t byte) {
        hash ^= byte;
        // Unsigned multiplication wraps modulo 2^64, which the hash relies on.
        hash *= 0x100000001b3ULL;
    };
    feed(static_cast<std::uint8_t>(tesk::Sha256Fingerprint::byteCount));
    for (const auto byte : fingerprint.rawBytes()) {
        feed(byte);
    }
    return static_cast<std::size_t>(hash);
}
