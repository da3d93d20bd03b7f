#pragma once

#include "platform/RawValue.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tesk {

// The persistent reference of a card identity (an RFC 7512 PKCS#11 URI); never empty and
// never printed.
class PersistentIdentityHint {
public:
    // No hint for an empty reference.
    static std::optional<PersistentIdentityHint> make(std::vector<std::uint8_t> rawValue);

    const std::vector<std::uint8_t>& rawValue() const noexcept { return rawValue_; }
    std::string description() const { return "<persistent identity hint: redacted>"; }

    friend bool operator==(const PersistentIdentityHint&, const PersistentIdentityHint&) = default;
    friend std::ostream& operator<<(std::ostream& out, const PersistentIdentityHint& hint) {
        return out << hint.description();
    }

private:
    explicit PersistentIdentityHint(std::vector<std::uint8_t> rawValue) : rawValue_(std::move(rawValue)) {}
    std::vector<std::uint8_t> rawValue_;
};

// What is known of a card identity without touching its key.
struct TokenIdentityMetadata {
    enum class PublicKeyType { ellipticCurve, rsa, unknown };

    bool isTokenBacked = false;
    // SHA-256 of the certificate's DER as 64 upper-case hexadecimal digits.
    std::string certificateSHA256;
    std::string subjectSummary;
    std::string issuerSummary;
    std::string serialNumberHex;
    std::optional<std::chrono::system_clock::time_point> notValidBefore;
    std::optional<std::chrono::system_clock::time_point> notValidAfter;
    PublicKeyType publicKeyType = PublicKeyType::unknown;
    std::optional<std::int64_t> publicKeySizeInBits;
    std::vector<std::string> keyUsage;
    std::optional<PersistentIdentityHint> persistentReferenceHint;
    std::vector<std::uint8_t> certificateDerBytes;

    friend bool operator==(const TokenIdentityMetadata&, const TokenIdentityMetadata&) = default;
};

constexpr auto teskRawValueTable(TokenIdentityMetadata::PublicKeyType) {
    using T = TokenIdentityMetadata::PublicKeyType;
    return std::to_array<RawValueEntry<T>>({
        {T::ellipticCurve, "ellipticCurve"},
        {T::rsa, "rsa"},
        {T::unknown, "unknown"},
    });
}

} // namespace tesk
