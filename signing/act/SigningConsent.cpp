#include "signing/act/SigningConsent.hpp"

#include "platform/Digest.hpp"

namespace tesk {

std::vector<std::uint8_t> SigningConsent::makeNonce(TeskRandomNumberGenerator& generator) {
    std::vector<std::uint8_t> nonce;
    nonce.reserve(nonceByteCount);
    while (nonce.size() < nonceByteCount) {
        auto draw = generator.nextUInt64();
        for (int i = 0; i < 8; ++i) {
            nonce.push_back(static_cast<std::uint8_t>(draw & 0xFFU));
            draw >>= 8;
        }
    }
    nonce.resize(nonceByteCount);
    return nonce;
}

std::vector<std::uint8_t> digestByteRanges(std::span<const ByteRange> ranges, const ByteSource& source,
                                           DerDigestAlgorithm algorithm) {
    auto platformAlgorithm = PlatformDigestAlgorithm::sha256;
    switch (algorithm) {
    case DerDigestAlgorithm::sha256: platformAlgorithm = PlatformDigestAlgorithm::sha256; break;
    case DerDigestAlgorithm::sha384: platformAlgorithm = PlatformDigestAlgorithm::sha384; break;
    case DerDigestAlgorithm::sha512: platformAlgorithm = PlatformDigestAlgorithm::sha512; break;
    }
    return source.updateHash(ranges, PlatformDigest(platformAlgorithm));
}

} // namespace tesk
