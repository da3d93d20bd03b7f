/*
 * Makes the random nonce that marks a consent as belonging to one act, and digests byte ranges
 * with the platform algorithm matching a DER one.
 */
#include "signing/act/SigningConsent.hpp"

#include "platform/Digest.hpp"

namespace tesk {

std::vector<std::uint8_t> SigningConsent::makeNonce(TeskRandomNumberGenerator& generator) {
    std::vector<std::uint8_t> nonce;
    nonce.reserve(nonceByteCount);
    while (nonce.size() < nonceByteCount) {
        auto draw = generator.nextUInt64();
        // A draw of 0x0102030405060708 is appended as 08, 07 and so on down to 01.
        for (int i = 0; i < 8; ++i) {
            nonce.push_back(static_cast<std::uint8_t>(draw & 0xFFU));
            draw >>= 8;
        }
    }
    // Changes nothing at 16 bytes; a count not divisible by 8 would be overshot by the last draw
    // and cut here.
    nonce.resize(nonceByteCount);
    return nonce;
}

PlatformDigestAlgorithm platformDigestAlgorithm(DerDigestAlgorithm algorithm) noexcept {
    switch (algorithm) {
    case DerDigestAlgorithm::sha256: return PlatformDigestAlgorithm::sha256;
    case DerDigestAlgorithm::sha384: return PlatformDigestAlgorithm::sha384;
    case DerDigestAlgorithm::sha512: return PlatformDigestAlgorithm::sha512;
    }
    return PlatformDigestAlgorithm::sha256;
}

std::vector<std::uint8_t> digestByteRanges(std::span<const ByteRange> ranges, const ByteSource& source,
                                           DerDigestAlgorithm algorithm) {
    return source.updateHash(ranges, PlatformDigest(platformDigestAlgorithm(algorithm)));
}

} // namespace tesk
