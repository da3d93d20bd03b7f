/*
 * Checks the parts of a signing consent: how its nonce is drawn, which fields its equality covers,
 * and how the digest over byte ranges is formed. Expected digests are computed directly from
 * slices of the same buffer, so the range reader is compared with an independent path.
 */
#include "signing/act/SigningConsent.hpp"

#include "platform/Digest.hpp"
#include "support/ByteSourceError.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace tesk {
namespace {

// Replays fixed draws and also tells how many are left, which lets a test prove how many were
// taken. The script must not run out, because front() needs an element.
class ScriptedGenerator final : public TeskRandomNumberGenerator {
public:
    explicit ScriptedGenerator(std::deque<std::uint64_t> draws) : draws_(std::move(draws)) {}
    std::uint64_t nextUInt64() override {
        const auto value = draws_.front();
        draws_.pop_front();
        return value;
    }
    std::size_t remaining() const { return draws_.size(); }

private:
    std::deque<std::uint64_t> draws_;
};

// The optional result is dereferenced unchecked, so callers must pass a start and length that form
// a range.
ByteRange range(std::int64_t start, std::int64_t length) {
    return *ByteRange::fromStartLength(ByteOffset(start), ByteLength(length));
}

TEST(SigningConsentTest, NonceIsTwoDrawsLeastSignificantByteFirst) {
    // The third value is there to be left over: one remaining draw proves that exactly two were
    // used. The first gives 08 07 up to 01, lowest byte first.
    ScriptedGenerator generator({0x0102030405060708ULL, std::numeric_limits<std::uint64_t>::max(), 99});
    const auto nonce = SigningConsent::makeNonce(generator);
    EXPECT_EQ(nonce, (std::vector<std::uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(generator.remaining(), 1U);
}

TEST(SigningConsentTest, EqualityOverAllFieldsAndRedactedText) {
    // Two draws go into an identifier, and the declarators below are initialised left to right:
    // (1, 2), (1, 2) and (1, 3).
    ScriptedGenerator ids({1, 2, 1, 2, 1, 3});
    const SigningJobIdentifier job(ids), sameJob(ids), otherJob(ids);
    const auto fingerprint = Sha256Fingerprint::digest(std::vector<std::uint8_t>{1, 2, 3});
    const auto otherFingerprint = Sha256Fingerprint::digest(std::vector<std::uint8_t>{1, 2, 4});
    const std::vector<std::uint8_t> nonce(16, 0x11);
    auto lastByte = nonce;
    // Turns the last 0x11 into 0x10, so a comparison that stops early would be caught.
    lastByte.back() ^= 1;
    const SigningConsent consent{job, fingerprint, nonce};
    EXPECT_EQ(consent, (SigningConsent{sameJob, fingerprint, nonce}));
    EXPECT_NE(consent, (SigningConsent{otherJob, fingerprint, nonce}));
    EXPECT_NE(consent, (SigningConsent{job, otherFingerprint, nonce}));
    EXPECT_NE(consent, (SigningConsent{job, fingerprint, lastByte}));
    EXPECT_NE(consent, (SigningConsent{job, fingerprint, std::vector<std::uint8_t>(15, 0x11)}));
    EXPECT_EQ(consent.description(), "<signing consent: redacted>");
}

TEST(SigningConsentTest, DigestByteRangesFeedsTheRangesInOrder) {
    // The length is no round multiple of a block. The second range then holds 1 MiB + 12 bytes,
    // from 2 MiB + 5 to the end.
    std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Neighbouring bytes differ and the pattern repeats only after 256, so a range shifted by
        // one byte reads other data.
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    const DataByteSource source(bytes, TeskInputLimits::standard);
    // The shape of a /ByteRange: everything except a hole in the middle.
    const std::int64_t holeStart = 1000, holeEnd = 2 * 1024 * 1024 + 5;
    const std::vector<ByteRange> ranges{range(0, holeStart),
                                        range(holeEnd, static_cast<std::int64_t>(bytes.size()) - holeEnd)};
    struct Row {
        DerDigestAlgorithm algorithm;
        PlatformDigestAlgorithm platform;
        std::size_t length;
    };
    for (const auto& row : {Row{DerDigestAlgorithm::sha256, PlatformDigestAlgorithm::sha256, 32},
                            Row{DerDigestAlgorithm::sha384, PlatformDigestAlgorithm::sha384, 48},
                            Row{DerDigestAlgorithm::sha512, PlatformDigestAlgorithm::sha512, 64}}) {
        PlatformDigest expected(row.platform);
        expected.update(std::span(bytes).first(holeStart));
        expected.update(std::span(bytes).subspan(holeEnd));
        const auto digest = digestByteRanges(ranges, source, row.algorithm);
        EXPECT_EQ(digest.size(), row.length);
        EXPECT_EQ(digest, expected.finish());
    }

    // Ranges given backwards are refused, not sorted.
    const std::vector<ByteRange> reversed{ranges[1], ranges[0]};
    EXPECT_THROW(digestByteRanges(reversed, source, DerDigestAlgorithm::sha256), ByteSourceError);
    // One byte past the end is enough for a refusal.
    const std::vector<ByteRange> beyond{range(0, static_cast<std::int64_t>(bytes.size()) + 1)};
    EXPECT_THROW(digestByteRanges(beyond, source, DerDigestAlgorithm::sha256), ByteSourceError);
}

} // namespace
} // namespace tesk
