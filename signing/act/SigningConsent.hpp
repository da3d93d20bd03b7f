#pragma once

// The one-use consent token of a signing act, and the byte helpers the act's checks share.

#include "der/DerObjectIdentifier.hpp"
#include "signing/plan/SigningJobIdentifier.hpp"
#include "support/ByteSource.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tesk {

struct SigningConsent {
    static constexpr std::size_t nonceByteCount = 16;

    SigningJobIdentifier jobIdentifier;
    Sha256Fingerprint reviewFingerprint;
    std::vector<std::uint8_t> nonce;

    // Two uniform 64-bit draws, each appended least significant byte first: 16 bytes.
    static std::vector<std::uint8_t> makeNonce(TeskRandomNumberGenerator& generator);

    // "<signing consent: redacted>", whatever the token holds.
    std::string description() const { return "<signing consent: redacted>"; }

    friend bool operator==(const SigningConsent&, const SigningConsent&) = default;
};

PlatformDigestAlgorithm platformDigestAlgorithm(DerDigestAlgorithm algorithm) noexcept;

// The digest of the given ranges of `source`, fed in order; the ranges must be ascending and
// disjoint. Throws what ByteSource::updateHash throws.
std::vector<std::uint8_t> digestByteRanges(std::span<const ByteRange> ranges, const ByteSource& source,
                                           DerDigestAlgorithm algorithm);

} // namespace tesk
