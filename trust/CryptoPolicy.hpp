#pragma once

// The built-in cryptographic policy: which signature mechanisms are accepted, from when each
// draws a warning or is refused, and the RSA key-size rule. Compiled in, judged by a validity
// window like the trusted-list snapshot.

#include "platform/RawValue.hpp"
#include "trust/TrustInstant.hpp"
#include "trust/TrustSnapshotEvaluation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

struct CryptoPolicyPayload {
    struct Mechanism {
        enum class Kind : std::uint8_t {
            ecdsaP256Sha256 = 1,
            ecdsaP384Sha384 = 2,
            ecdsaP521Sha512 = 3,
            rsaPssSha256 = 4,
            rsaPssSha384 = 5,
            rsaPssSha512 = 6,
            rsaPkcs1Sha256 = 7,
            rsaPkcs1Sha384 = 8,
            rsaPkcs1Sha512 = 9,
        };

        Kind kind;
        std::optional<TrustInstant> warningFrom;
        std::optional<TrustInstant> disallowedFrom;

        // Exactly 1 to 9.
        static std::optional<Kind> kindFromRawValue(std::uint8_t raw);
        static constexpr std::uint8_t rawValue(Kind kind) { return static_cast<std::uint8_t>(kind); }
        static const std::vector<Kind>& allKinds();

        friend bool operator==(const Mechanism&, const Mechanism&) = default;
    };

    struct RsaRule {
        std::uint32_t minimumBitCount;
        std::uint32_t legacyMinimumBitCount;
        TrustInstant legacyIssuanceCutoff;
        std::optional<TrustInstant> legacySunset;

        friend bool operator==(const RsaRule&, const RsaRule&) = default;
    };

    std::uint64_t policyVersion;
    std::string sourceReference;
    TrustInstant generatedAt;
    TrustInstant validFrom;
    TrustInstant validUntil;
    std::vector<Mechanism> mechanisms;
    RsaRule rsaRule;

    friend bool operator==(const CryptoPolicyPayload&, const CryptoPolicyPayload&) = default;

    // The built-in policy, built once on first use.
    static const CryptoPolicyPayload& bundled();
    // The state of the built-in policy's window at an instant: valid, expiring, expired or future.
    static TrustSnapshotState validityState(std::chrono::system_clock::time_point instant,
                                            const TrustSnapshotPolicy& policy);
};

} // namespace tesk
