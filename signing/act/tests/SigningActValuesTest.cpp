/*
 * Checks the small values of a signing job against literal texts and bytes: the identifier built
 * from random draws, the length framing, the signature profiles and the publication refusal. A
 * scripted generator replaces the random source, so the identifier's digits are known in advance.
 * The two enumerations are looked up by raw value, with near misses that must find nothing.
 */
#include "signing/plan/PadesSignatureProfile.hpp"
#include "signing/act/SignaturePublicationError.hpp"
#include "signing/plan/SigningJobIdentifier.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <unordered_set>

namespace tesk {
namespace {

// Hands out the given draws front to back. Calling front() on an empty deque is undefined, so a
// script must hold at least as many values as the test draws, two for one identifier.
class ScriptedGenerator final : public TeskRandomNumberGenerator {
public:
    explicit ScriptedGenerator(std::deque<std::uint64_t> draws) : draws_(std::move(draws)) {}
    std::uint64_t nextUInt64() override {
        const auto value = draws_.front();
        draws_.pop_front();
        return value;
    }

private:
    std::deque<std::uint64_t> draws_;
};

TEST(SigningJobIdentifierTest, FieldNameFromTwoDrawsFirstDrawFirst) {
    // The two extremes show the fixed width: zero still fills sixteen digits, and the largest
    // value fills sixteen more. With the eight characters of the prefix that makes 8 + 32 = 40.
    ScriptedGenerator generator({0, std::numeric_limits<std::uint64_t>::max()});
    const SigningJobIdentifier identifier(generator);
    EXPECT_EQ(identifier.text(), "ZudeDoz_0000000000000000ffffffffffffffff");
    EXPECT_EQ(identifier.text().size(), 40U);

    // Unequal digits show that each draw is written most significant digit first, in lower case,
    // and that 0x10 is padded on the left.
    ScriptedGenerator ordered({0x0123456789abcdefULL, 0x10});
    EXPECT_EQ(SigningJobIdentifier(ordered).text(), "ZudeDoz_0123456789abcdef0000000000000010");
}

TEST(SigningJobIdentifierTest, EqualityByTextAndRedactedTextForm) {
    // The identifiers come from separate generators, so equality can rest on the drawn values
    // alone; c differs in its second draw only.
    ScriptedGenerator a({7, 9}), b({7, 9}), c({7, 10});
    const SigningJobIdentifier first(a), same(b), other(c);
    EXPECT_EQ(first, same);
    EXPECT_NE(first, other);
    EXPECT_EQ(std::hash<SigningJobIdentifier>{}(first), std::hash<SigningJobIdentifier>{}(same));
    EXPECT_EQ(first.description(), "<signing job identifier: redacted>");
    // Two different jobs give the same description, so it can't tell one job from another.
    EXPECT_EQ(other.description(), first.description());

    // Case-sensitive: a name differing only in case is another job.
    const auto upper = SignatureFieldIdentifier::fromName("ZudeDoz_000000000000000700000000000000A9");
    const auto lower = SignatureFieldIdentifier::fromName("ZudeDoz_000000000000000700000000000000a9");
    EXPECT_NE(SigningJobIdentifier(PdfSignatureFieldName{*upper}), SigningJobIdentifier(PdfSignatureFieldName{*lower}));
}

TEST(SigningJobIdentifierTest, AppendLengthPrefixed) {
    // The byte already in the buffer must survive, which shows that the call appends. Empty input
    // still adds its four length bytes.
    std::vector<std::uint8_t> buffer{0xAA};
    appendLengthPrefixed({}, buffer);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0xAA, 0, 0, 0, 0}));
    const std::vector<std::uint8_t> abc{0x61, 0x62, 0x63};
    appendLengthPrefixed(abc, buffer);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0xAA, 0, 0, 0, 0, 0, 0, 0, 3, 0x61, 0x62, 0x63}));
    // 0x010203 is 66051 bytes. Its length bytes 0, 1, 2, 3 all differ, so a wrong byte order can't
    // pass.
    std::vector<std::uint8_t> large(0x010203, 0x5A);
    std::vector<std::uint8_t> framed;
    appendLengthPrefixed(large, framed);
    // Stops the test here on a short result, since the slice below would run past its end.
    ASSERT_EQ(framed.size(), large.size() + 4);
    EXPECT_EQ((std::vector<std::uint8_t>(framed.begin(), framed.begin() + 4)),
              (std::vector<std::uint8_t>{0, 1, 2, 3}));
}

TEST(PadesSignatureProfileTest, RawValuesAndLevels) {
    using P = PadesSignatureProfile;
    struct Row {
        P profile;
        const char* raw;
        bool timestamp;
        bool validationData;
    };
    const Row rows[] = {
        {P::baselineB, "pades-b-b", false, false},
        {P::baselineT, "pades-b-t", true, false},
        {P::baselineLT, "pades-b-lt", true, true},
    };
    // Must hold before the loop indexes the list up to 2.
    ASSERT_EQ(allCases<P>().size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(allCases<P>()[i], rows[i].profile);
        EXPECT_EQ(rawValue(rows[i].profile), rows[i].raw);
        EXPECT_EQ(fromRawValue<P>(rows[i].raw), rows[i].profile);
        EXPECT_EQ(requiresTimestamp(rows[i].profile), rows[i].timestamp);
        EXPECT_EQ(requiresValidationData(rows[i].profile), rows[i].validationData);
        EXPECT_EQ(diagnosticCode(rows[i].profile).description(), std::string("signing.") + rows[i].raw);
    }
    // A longer text, another case, an empty text and a trailing space: the lookup takes exact
    // matches only.
    for (const char* text : {"pades-b-lta", "PADES-B-B", "", "pades-b-b "}) {
        EXPECT_EQ(fromRawValue<P>(text), std::nullopt) << text;
    }
}

TEST(SignaturePublicationErrorTest, ReasonsCodesAndMessages) {
    using R = SignaturePublicationError::Reason;
    EXPECT_EQ(fromRawValue<R>("baseline-b-downgrade-not-acknowledged"), R::downgradeNotAcknowledged);
    EXPECT_EQ(fromRawValue<R>("baseline-b-downgrade-not-acknowledged "), std::nullopt);
    EXPECT_EQ(fromRawValue<R>("downgradeNotAcknowledged"), std::nullopt);
    // The count and both ends pin the list, so adding or removing a reason means changing this
    // test.
    EXPECT_EQ(allCases<R>().size(), 10U);
    EXPECT_EQ(allCases<R>().front(), R::signatureTimestampRequired);
    EXPECT_EQ(allCases<R>().back(), R::publishedSignatureNotTheOneThatWasPrepared);

    const SignaturePublicationError error(R::publishedContentsPaddingNotZero);
    EXPECT_STREQ(error.what(), "signing.published-contents-padding-not-zero");
    EXPECT_TRUE(error.diagnosticFields().empty());
    EXPECT_EQ(error, SignaturePublicationError(R::publishedContentsPaddingNotZero));
    EXPECT_FALSE(error == SignaturePublicationError(R::publishedSignatureFieldNotFound));
    EXPECT_EQ(error.userMessage(), "Tesk could not save this signature safely. Nothing was saved.");
    EXPECT_EQ(SignaturePublicationError(R::downgradeNotAcknowledged).userMessage(),
              "Completing without the time stamp needs an explicit confirmation. Nothing was saved.");
}

} // namespace
} // namespace tesk
