/*
 * Tests how timestamp authority presets become options for the user, and how stored credentials
 * reach the timestamp client. The mapping derives transport security from the endpoint's scheme,
 * drops terms links that are not URLs and translates the authentication mode into a credential
 * requirement. The bridge is run over a small store whose answer depends on the identifier, so a
 * found, a missing and a failing lookup can each be followed through it.
 */
#include "signing/identity/TimestampAuthorityOptions.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tesk {
namespace {

using R = TimestampCredentialRequirement;

TsaPreset preset(std::string endpoint, std::string terms, TsaPresetAuthMode mode) {
    TsaPreset p;
    p.identifier = "loopback";
    p.operatorName = "Loopback Operator";
    p.endpointUrl = std::move(endpoint);
    p.termsUrl = std::move(terms);
    p.authMode = mode;
    return p;
}

TEST(TimestampAuthorityOptionTest, BuiltInAndPresetMapping) {
    const auto builtIn = TimestampAuthorityOption::presetOptions();
    ASSERT_EQ(builtIn.size(), TsaPreset::builtIn().size());
    ASSERT_FALSE(builtIn.empty());
    EXPECT_EQ(builtIn[0].identifier, TsaPreset::builtIn()[0].identifier);
    EXPECT_EQ(builtIn[0].credential, R::none);
    EXPECT_FALSE(builtIn[0].usesTransportSecurity);
    EXPECT_TRUE(builtIn[0].termsUrl.has_value());

    // Both presets share one identifier and still give two options, so nothing is merged. The
    // capital "HTTPS" must count as transport security, which a plain comparison with "https"
    // would miss.
    const auto options = TimestampAuthorityOption::presetOptions({
        preset("HTTPS://127.0.0.1/tsa", "https://127.0.0.1/terms", TsaPresetAuthMode::httpsCredential),
        preset("http://127.0.0.1/tsa", "not a url", TsaPresetAuthMode::httpsClientCertificate),
    });
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0], (TimestampAuthorityOption{"loopback", "Loopback Operator", "https://127.0.0.1/terms", true,
                                                    R::basic}));
    EXPECT_FALSE(options[1].usesTransportSecurity);
    // Terms that do not parse as a URL leave the field empty; the option itself is kept.
    EXPECT_FALSE(options[1].termsUrl.has_value());
    EXPECT_EQ(options[1].credential, R::clientCertificate);
    EXPECT_TRUE(TimestampAuthorityOption::presetOptions({}).empty());
}

TEST(TimestampAuthorityOptionTest, RequirementRawValuesAreExact) {
    EXPECT_EQ(fromRawValue<R>("clientCertificate"), R::clientCertificate);
    // Near misses of the raw values: another separator, another case and the empty string are all
    // refused.
    for (const char* text : {"client-certificate", "clientcertificate", "Basic", "NONE", ""}) {
        EXPECT_FALSE(fromRawValue<R>(text).has_value()) << text;
    }
}

class Store final : public TimestampCredentialProviding {
public:
    std::optional<TimestampBasicCredential> credential(const std::string& identifier) const override {
        if (identifier == "broken") {
            throw std::runtime_error("store unreadable");
        }
        if (identifier == "stored") {
            // The password contains a colon, the character that separates user and password in
            // HTTP Basic, so it must pass through the bridge unsplit.
            return TimestampBasicCredential{"user", "pa:ss"};
        }
        return std::nullopt;
    }
};

TEST(TimestampCredentialBridgeTest, PassesCredentialsAndErrorsNeverCertificates) {
    const TimestampCredentialBridge bridge(std::make_shared<Store>());
    EXPECT_EQ(bridge.basicCredential("stored"), (TsaBasicCredential{"user", "pa:ss"}));
    EXPECT_FALSE(bridge.basicCredential("other").has_value());
    EXPECT_THROW(bridge.basicCredential("broken"), std::runtime_error);
    // Asked with the identifier that does have a basic credential, so the empty result is not due
    // to an unknown name.
    EXPECT_FALSE(bridge.clientCertificateCredential("stored").has_value());
    EXPECT_FALSE(TimestampCredentialBridge(std::make_shared<NoTimestampCredentials>()).basicCredential("stored"));
}

} // namespace
} // namespace tesk
