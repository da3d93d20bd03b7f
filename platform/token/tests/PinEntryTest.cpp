#include "platform/token/PinEntry.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include "platform/token/tests/support/TestTokens.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tesk {
namespace {

using testing::TestTokens;

PlatformPinEntryRequest request(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return {TestTokens::pinentryPath(), "Tesk", "Enter the PIN of the card \"100% A\nB\".", "PIN:", timeout};
}

std::optional<PlatformTokenErrorReason> failureOf(const PlatformPinEntryRequest& r) {
    try {
        platformAskPin(r);
    } catch (const PlatformTokenError& error) {
        return error.reason;
    }
    return std::nullopt;
}

TEST(PlatformAskPin, DecodesThePinOfTheDialog) {
    ::setenv("TESK_TEST_PINENTRY", "answer", 1);
    const struct {
        const char* sent;
        std::string pin;
    } cases[] = {
        {"123456", "123456"},
        {"a%25b%0Ac", std::string("a%b\nc")},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ::setenv("TESK_TEST_PIN", c.sent, 1);
        const PlatformSecret pin = platformAskPin(request());
        EXPECT_EQ(std::string(pin.data(), pin.size()), c.pin);
    }
}

TEST(PlatformAskPin, TellsCancellationFromFailure) {
    const struct {
        std::string mode;
        PlatformTokenErrorReason failure;
    } cases[] = {
        {"cancel", PlatformTokenErrorReason::pinEntryCancelled},
        {"garbage", PlatformTokenErrorReason::pinEntryFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("TESK_TEST_PINENTRY", c.mode.c_str(), 1);
        EXPECT_EQ(failureOf(request()), c.failure);
    }
    ::setenv("TESK_TEST_PIN", "12%zz", 1);
    ::setenv("TESK_TEST_PINENTRY", "answer", 1);
    EXPECT_EQ(failureOf(request()), PlatformTokenErrorReason::pinEntryFailed);

    auto missing = request();
    missing.program = "/nonexistent/pinentry";
    EXPECT_EQ(failureOf(missing), PlatformTokenErrorReason::pinEntryFailed);
}

TEST(PlatformAskPin, EndsADialogThatNeverAnswers) {
    ::setenv("TESK_TEST_PINENTRY", "silent", 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(request(std::chrono::milliseconds(300))), PlatformTokenErrorReason::pinEntryFailed);
    // Bounded by the timeout plus the reaping grace, far below the dialog's own 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(PlatformAssuanEscape, EscapesWhatWouldBreakALine) {
    EXPECT_EQ(platformAssuanEscape("a%b\r\nc d\x7f"), "a%25b%0D%0Ac d%7F");
    EXPECT_EQ(platformAssuanEscape("K\xc3\xa1rta"), "K\xc3\xa1rta");
}

} // namespace
} // namespace tesk
