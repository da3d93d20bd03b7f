/*
 * Feeds hand-built DER answers to the response reader and checks which error comes out, if any,
 * and what the parsed object holds. The response helper wraps the status info and an optional
 * token, and readOutcome turns the constructor's success or failure into a comparable value.
 * Together the tests fix the reader's path: size caps before parsing, then the outer shape, then
 * the status, which decides whether a token is required or forbidden.
 */
#include "der/tsp/TspTimeStampResponse.hpp"
#include "der/tsp/tests/TspTestParts.hpp"

namespace tesk {
namespace {

using namespace tesk::test;
using T = TspError::Reason;
using R = DerCanonicalError::Reason;
using S = TspStatusInfo::Status;
using F = TspStatusInfo::FailureInfo;

std::optional<std::string> readOutcome(const Bytes& bytes, const CmsLimits& limits = CmsLimits::standard) {
    return tspOutcome([&] { TspTimeStampResponse(bytes, limits); });
}

// The default token adds no bytes, so the outer SEQUENCE then has the status info as its sole
// element.
Bytes response(const Bytes& statusInfoContent, const Bytes& token = {}) {
    return tlv(0x30, concat({tlv(0x30, statusInfoContent), token}));
}

// The bytes go in unchecked; rows that need invalid UTF-8 spell it out in hex instead.
Bytes utf8(std::string_view text) { return tlv(0x0C, Bytes(text.begin(), text.end())); }

TEST(TspStatusInfo, RawValues) {
    EXPECT_EQ(tspAllStatuses().size(), 6u);
    for (std::int64_t v = 0; v < 6; ++v) {
        ASSERT_TRUE(tspStatusFromRawValue(v));
        EXPECT_EQ(rawValue(*tspStatusFromRawValue(v)), v);
        EXPECT_EQ(tspAllStatuses()[static_cast<std::size_t>(v)], *tspStatusFromRawValue(v));
        EXPECT_EQ(isGranted(*tspStatusFromRawValue(v)), v < 2);
    }
    EXPECT_EQ(tspStatusFromRawValue(6), std::nullopt);
    EXPECT_EQ(tspStatusFromRawValue(-1), std::nullopt);
    const std::vector<std::int64_t> bits{0, 2, 5, 14, 15, 16, 17, 25};
    ASSERT_EQ(tspAllFailureInfos().size(), bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
        EXPECT_EQ(rawValue(tspAllFailureInfos()[i]), bits[i]);
        EXPECT_EQ(tspFailureInfoFromRawValue(bits[i]), tspAllFailureInfos()[i]);
    }
    // Bits without a name stay unmapped, including direct neighbours of named ones such as 1, 13,
    // 24 and 26, and 31, the last bit that fits in four bytes.
    for (const std::int64_t other : {1, 3, 13, 24, 26, 31, -1}) {
        EXPECT_EQ(tspFailureInfoFromRawValue(other), std::nullopt);
    }
}

TEST(TspTimeStampResponse, StatusTable) {
    struct Case {
        const char* name;
        Bytes statusInfo;
        std::optional<std::string> expected;
        // Status, bits and strings are compared only when expected is empty, so {} in a failing
        // row means no expectation.
        S status;
        std::vector<std::int64_t> bits;
        std::vector<std::string> strings;
    };
    // Length 06 covers the unused-bits byte and five data bytes. No bit is set, yet this is
    // refused while four zero bytes pass: the cap counts bytes, not set bits.
    const Bytes bits5 = hex("03 06 00 00 00 00 00 00");
    // The first content byte of a BIT STRING counts the unused bits at the end, and bit 0 is the
    // top bit of the next byte. So 05 20 is bit 2, 01 00 02 is bit 8 + 6 = 14, and 06 40 00 00 40
    // gives bits 1 and 24 + 1 = 25. In 05 21 a bit is set among the five unused ones, which DER
    // forbids. Strings and bits are both optional but must come in that order.
    const std::vector<Case> cases = {
        {"rejection", hex("02 01 02"), std::nullopt, S::rejection, {}, {}},
        {"waiting", hex("02 01 03"), std::nullopt, S::waiting, {}, {}},
        {"revocation notification", hex("02 01 05"), std::nullopt, S::revocationNotification, {}, {}},
        {"granted without token", hex("02 01 00"), code(T::tokenMissing), {}, {}, {}},
        {"granted with mods without token", hex("02 01 01"), code(T::tokenMissing), {}, {}, {}},
        {"badRequest", hex("02 01 02 03 02 05 20"), std::nullopt, S::rejection, {2}, {}},
        {"badAlg", hex("02 01 02 03 02 07 80"), std::nullopt, S::rejection, {0}, {}},
        {"timeNotAvailable", hex("02 01 02 03 03 01 00 02"), std::nullopt, S::rejection, {14}, {}},
        {"unnamed bit 1 and systemFailure", hex("02 01 02 03 05 06 40 00 00 40"), std::nullopt, S::rejection, {1, 25}, {}},
        {"four bytes of bits", hex("02 01 02 03 05 00 00 00 00 00"), std::nullopt, S::rejection, {}, {}},
        {"five bytes of bits", concat({hex("02 01 02"), bits5}), code(T::limitExceeded), {}, {}, {}},
        {"strings and bits", concat({hex("02 01 02"), tlv(0x30, concat({utf8("policy"), utf8("n\xC3\xA1zev")})), hex("03 02 00 01")}),
         std::nullopt, S::rejection, {7}, {"policy", "n\xC3\xA1zev"}},
        {"status 6", hex("02 01 06"), code(T::malformedResponse), {}, {}, {}},
        {"status -1", hex("02 01 FF"), code(T::malformedResponse), {}, {}, {}},
        {"status not an INTEGER", hex("0A 01 02"), code(R::unexpectedTag), {}, {}, {}},
        {"status non-minimal", hex("02 02 00 02"), code(R::nonMinimalInteger), {}, {}, {}},
        {"empty status info", {}, code(T::malformedResponse), {}, {}, {}},
        {"four elements", concat({hex("02 01 02"), tlv(0x30, utf8("a")), hex("03 01 00 05 00")}), code(T::malformedResponse), {}, {}, {}},
        {"empty statusString", hex("02 01 02 30 00"), code(T::malformedResponse), {}, {}, {}},
        {"PrintableString", concat({hex("02 01 02"), tlv(0x30, hex("13 01 41"))}), code(R::unexpectedTag), {}, {}, {}},
        {"constructed UTF8String", concat({hex("02 01 02"), tlv(0x30, tlv(0x2C, utf8("a")))}), code(R::malformedValue), {}, {}, {}},
        {"invalid UTF-8", concat({hex("02 01 02"), tlv(0x30, hex("0C 02 C3 28"))}), code(T::malformedResponse), {}, {}, {}},
        {"overlong UTF-8", concat({hex("02 01 02"), tlv(0x30, hex("0C 02 C0 AF"))}), code(T::malformedResponse), {}, {}, {}},
        {"UTF-8 surrogate", concat({hex("02 01 02"), tlv(0x30, hex("0C 03 ED A0 80"))}), code(T::malformedResponse), {}, {}, {}},
        {"statusString primitive", hex("02 01 02 10 00"), code(R::unexpectedTag), {}, {}, {}},
        {"bits before strings", concat({hex("02 01 02 03 02 05 20"), tlv(0x30, utf8("a"))}), code(T::malformedResponse), {}, {}, {}},
        {"third element not a BIT STRING", concat({hex("02 01 02"), tlv(0x30, utf8("a")), hex("05 00")}), code(T::malformedResponse), {}, {}, {}},
        {"second element neither", hex("02 01 02 05 00"), code(T::malformedResponse), {}, {}, {}},
        {"bits with unused bits set", hex("02 01 02 03 02 05 21"), code(R::malformedValue), {}, {}, {}},
        {"granted with failure bits (not related)", hex("02 01 00 03 02 05 20"), code(T::tokenMissing), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = response(c.statusInfo);
        EXPECT_EQ(readOutcome(bytes), c.expected);
        if (!c.expected) {
            // Read again outside tspOutcome: an exception here would end the whole test, not just
            // this row.
            const TspTimeStampResponse read(bytes, CmsLimits::standard);
            EXPECT_EQ(read.statusInfo().status, c.status);
            EXPECT_EQ(read.statusInfo().failureInfoBits, c.bits);
            EXPECT_EQ(read.statusInfo().statusStrings, c.strings);
            EXPECT_EQ(read.token(), std::nullopt);
        }
    }
}

TEST(TspTimeStampResponse, StringLimits) {
    // Each call puts only one dimension at its bound: 33 one-letter strings are tiny, so the count
    // must be the cause, and a lone string of 16385 letters can fail only by its length. Both
    // bounds are inclusive.
    auto strings = [](std::size_t count, std::size_t length) {
        Bytes members;
        for (std::size_t i = 0; i < count; ++i) {
            members = concat({members, tlv(0x0C, Bytes(length, 'a'))});
        }
        return response(concat({hex("02 01 02"), tlv(0x30, members)}));
    };
    EXPECT_EQ(readOutcome(strings(32, 1)), std::nullopt);
    EXPECT_EQ(readOutcome(strings(33, 1)), code(T::limitExceeded));
    EXPECT_EQ(readOutcome(strings(1, 16384)), std::nullopt);
    EXPECT_EQ(readOutcome(strings(1, 16385)), code(T::limitExceeded));
}

TEST(TspTimeStampResponse, WithToken) {
    const Bytes token = TokenParts{}.encode();
    for (const char* status : {"02 01 00", "02 01 01"}) {
        const TspTimeStampResponse read(response(hex(status), token), CmsLimits::standard);
        ASSERT_TRUE(read.token());
        // The token must come out as the exact slice of the input and read the same as when handed
        // over alone.
        EXPECT_EQ(read.token()->derBytes(), token);
        EXPECT_EQ(*read.token(), TspTimeStampToken(token, CmsLimits::standard));
    }
    // A refusal with a token is refused before the token is looked at.
    EXPECT_EQ(readOutcome(response(hex("02 01 02"), hex("05 00"))), code(T::statusForbidsToken));
    // This token is well formed, so the status alone causes the refusal.
    EXPECT_EQ(readOutcome(response(hex("02 01 03"), token)), code(T::statusForbidsToken));
    // The token reader's own errors pass unchanged.
    EXPECT_EQ(readOutcome(response(hex("02 01 00"), hex("05 00"))), code(R::unexpectedTag));
    TokenParts noCertificates;
    noCertificates.certificates = {};
    EXPECT_EQ(readOutcome(response(hex("02 01 00"), noCertificates.encode())), code(T::tokenWithoutCertificates));
    // Outer shape.
    EXPECT_EQ(readOutcome(hex("30 00")), code(T::malformedResponse));
    EXPECT_EQ(readOutcome(tlv(0x30, concat({tlv(0x30, hex("02 01 00")), token, hex("05 00")}))), code(T::malformedResponse));
    EXPECT_EQ(readOutcome(hex("31 05 30 03 02 01 02")), code(R::unexpectedTag));
    EXPECT_EQ(readOutcome(hex("30 05 31 03 02 01 02")), code(R::unexpectedTag));
    // The outer length promises 5 bytes and only 4 follow.
    EXPECT_EQ(readOutcome(hex("30 05 30 03 02 01")), code(R::truncatedValue));

    const TspTimeStampResponse a(response(hex("02 01 00"), token), CmsLimits::standard);
    const TspTimeStampResponse b(response(hex("02 01 00"), token), CmsLimits::standard);
    EXPECT_EQ(a, b);
    EXPECT_EQ(derHashValue(a), derHashValue(b));
    // The token is the same in both, so the status takes part in equality.
    EXPECT_NE(a, TspTimeStampResponse(response(hex("02 01 01"), token), CmsLimits::standard));
}

TEST(TspTimeStampResponse, SizeCaps) {
    // A fixed 65536-byte cap, whatever the limits say; then the limits' own cap.
    auto padded = [](std::size_t total) {
        // rejection with one status string filling the rest: 30 83 .. 30 83 .. 02 01 02 30 83 .. 0C 83 ..
        const std::size_t content = total - 4 - 4 - 3 - 4 - 4;
        // The overhead is 19 bytes: four headers of 4 bytes (tag, 82 and two length bytes) and 3
        // for the status. For a total of 65537 the string gets 65518 letters and the outer length
        // is 65533. The sum holds only while every length needs exactly two bytes, that is from
        // 256 to 65535.
        return response(concat({hex("02 01 02"), tlv(0x30, tlv(0x0C, Bytes(content, 'a')))}));
    };
    // Confirms the arithmetic above; if it were off, the checks below would miss the cap by some
    // bytes.
    ASSERT_EQ(padded(65537).size(), 65537u);
    // The element limit has to grow as well, since the single string is far above the 16384 bytes
    // that the standard limits accept.
    const CmsLimits large{.maximumEncodedBytes = 1 << 20, .maximumElementBytes = 1 << 20};
    EXPECT_EQ(readOutcome(padded(65537), large), code(T::limitExceeded));
    EXPECT_EQ(readOutcome(padded(65536), large), std::nullopt);
    // The two caps report different codes, which tells them apart: 65536 bytes pass the fixed cap
    // and then exceed the 60000 given here.
    EXPECT_EQ(readOutcome(padded(65536), CmsLimits{.maximumEncodedBytes = 60000, .maximumElementBytes = 1 << 20}),
              code(R::inputTooLarge));
    // Not parsed: bytes that are no DER meet the same caps.
    EXPECT_EQ(readOutcome(Bytes(65537, 0xFF), large), code(T::limitExceeded));
    EXPECT_EQ(readOutcome(Bytes(60001, 0xFF), CmsLimits{.maximumEncodedBytes = 60000}), code(R::inputTooLarge));
}

TEST(TspTimeStampResponse, TextShowsCountsOnly) {
    const Bytes bytes = response(concat({hex("02 01 02"), tlv(0x30, utf8("secret words")), hex("03 02 05 20")}));
    const TspTimeStampResponse read(bytes, CmsLimits::standard);
    EXPECT_EQ(read.statusInfo().failureInfo(), std::vector{F::badRequest});
    EXPECT_EQ(textOf(read),
              "TspTimeStampResponse(TspStatusInfo(status: rejection, failureInfoBits: [2], statusStrings: 1 redacted), "
              "token: absent)");
    // Bits 1 and 31 have no name, so failureInfo() drops them and returns bit 14 alone, while the
    // text keeps all three numbers.
    const TspStatusInfo unnamed{S::grantedWithMods, {}, {1, 14, 31}};
    EXPECT_EQ(unnamed.failureInfo(), std::vector{F::timeNotAvailable});
    EXPECT_EQ(textOf(unnamed), "TspStatusInfo(status: grantedWithMods, failureInfoBits: [1, 14, 31], statusStrings: 0 redacted)");
    const TspTimeStampResponse granted(response(hex("02 01 00"), TokenParts{}.encode()), CmsLimits::standard);
    EXPECT_EQ(textOf(granted), "TspTimeStampResponse(TspStatusInfo(status: granted, failureInfoBits: [], statusStrings: 0 "
                               "redacted), token: present)");
}

} // namespace
} // namespace tesk
