/*
 * Checks the hexadecimal decoder against a table of inputs, and the self-verification error across
 * its whole list of reasons: raw value, diagnostic code and user message. The messages depend on
 * the preferred languages, a global setting, so the error test sets them before it reads a message
 * and sets an empty list at its end.
 */
#include "signing/Hexadecimal.hpp"
#include "signing/assembly/PadesSelfVerificationError.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Views the characters as bytes without copying them, so the text has to live only as long as the
// call.
std::optional<Bytes> decode(std::string_view text) {
    return decodeHexadecimal(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(HexadecimalDecoding, AcceptsBothCasesAndRefusesOddOrForeignBytes) {
    struct Case {
        std::string_view input;
        std::optional<Bytes> expected;
    };
    // Empty input is valid and gives an empty value, while an odd number of digits gives none:
    // "3082" is two bytes, "308" is refused.
    const Case cases[] = {
        {"", Bytes{}},
        {"0", std::nullopt},
        {"0a1B", Bytes{0x0A, 0x1B}},
        {"0g", std::nullopt},
        {"FFff00", Bytes{0xFF, 0xFF, 0x00}},
        {"09AFaf", Bytes{0x09, 0xAF, 0xAF}},
        {"0 ", std::nullopt},
        {"G0", std::nullopt},
        {"/0", std::nullopt},  // the bytes just below "0" and above "9", "F", "f"
        {":0", std::nullopt},
        {"@0", std::nullopt},
        {"`0", std::nullopt},
        {"0<", std::nullopt},
        {"3082", Bytes{0x30, 0x82}},
        {"308", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(decode(c.input), c.expected);
    }
    // A string_view made from a literal ends at the first zero byte, so this input cannot stand in
    // the table; it is built at length two and then overwritten.
    std::string nul("00");
    nul[1] = '\0';
    EXPECT_EQ(decode(nul), std::nullopt);
}

TEST(PadesSelfVerificationError, ReasonsCodesAndMessages) {
    using R = PadesSelfVerificationError::Reason;
    const std::string a = "Tesk could not verify the signature in the file it produced. Nothing was saved.";
    const std::string b = "The time stamp on this signature could not be verified. Nothing was saved.";
    const std::string c =
        "A time stamp was supplied for a signature that was not approved with one. Nothing was saved.";
    teskSetPreferredLanguages({"en"});
    const auto all = allCases<R>();
    // The count and the two ends pin the list: a reason added or moved there has to be entered
    // here too.
    ASSERT_EQ(all.size(), 29u);
    EXPECT_EQ(all.front(), R::inputNotAnExactPrefix);
    EXPECT_EQ(all.back(), R::validationDataNotTheDecidedStatus);
    for (const auto reason : all) {
        SCOPED_TRACE(std::string(rawValue(reason)));
        const PadesSelfVerificationError error(reason);
        EXPECT_TRUE(std::string(rawValue(reason)).starts_with("self-check-"));
        EXPECT_EQ(fromRawValue<R>(rawValue(reason)), reason);
        EXPECT_EQ(std::string(error.what()), "signing." + std::string(rawValue(reason)));
        EXPECT_EQ(error.diagnosticCode(), TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(reason)));
        EXPECT_TRUE(error.diagnosticFields().empty());
        // These three reasons share the time stamp message, signatureTimestampNotExpected has its
        // own, and the rest fall back to the general one.
        const bool timestampReason = reason == R::signatureTimestampNotVerified ||
                                     reason == R::signatureTimestampNotTheOnlyUnsignedAttribute ||
                                     reason == R::signatureTimestampInvalid;
        EXPECT_EQ(error.userMessage(),
                  reason == R::signatureTimestampNotExpected ? c : (timestampReason ? b : a));
    }
    EXPECT_EQ(rawValue(R::signatureTimestampNotTheOnlyUnsignedAttribute),
              "self-check-signature-timestamp-not-the-only-unsigned-attribute");
    EXPECT_EQ(rawValue(R::byteRangeNotTheWholeFile), "self-check-byte-range-not-the-whole-file");
    // Neither the bare prefix nor a name without it is read as a reason.
    EXPECT_EQ(fromRawValue<R>("self-check-"), std::nullopt);
    EXPECT_EQ(fromRawValue<R>("input-not-an-exact-prefix"), std::nullopt);
    EXPECT_TRUE(PadesSelfVerificationError(R::publicKeyUnavailable) ==
                PadesSelfVerificationError(R::publicKeyUnavailable));
    EXPECT_FALSE(PadesSelfVerificationError(R::publicKeyUnavailable) ==
                 PadesSelfVerificationError(R::signatureValueNotVerified));
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(PadesSelfVerificationError(R::contentsPaddingNotZero).userMessage(),
              "Aplikace Tesk nemohla ověřit podpis v souboru, který vytvořila. Nic nebylo uloženo.");
    EXPECT_EQ(PadesSelfVerificationError(R::signatureTimestampInvalid).userMessage(),
              "Časové razítko tohoto podpisu nebylo možné ověřit. Nic nebylo uloženo.");
    // Keeps the Czech setting from reaching tests that run later in the same process.
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
