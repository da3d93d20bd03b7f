#include "trust/TsaPreset.hpp"

#include "support/Sha256Fingerprint.hpp"
#include "trust/TrustSnapshotError.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

namespace tesk {
namespace {

using Reason = TrustSnapshotError::Reason;

std::optional<Reason> failureOf(const TsaPreset& preset) {
    try {
        preset.validate();
    } catch (const TrustSnapshotError& error) {
        return error.reason;
    }
    return std::nullopt;
}

TsaPreset sample() {
    return TsaPreset{"loopback-tsa", "https://127.0.0.1/tsa", false, "Loopback Operator", "https://127.0.0.1/policy.pdf",
                     15, TsaPresetAuthMode::anonymous, {"0.4.0.2023.1.1"}, {{0x30, 0x00}}};
}

std::string hex(const std::array<std::uint8_t, 32>& bytes) {
    std::string out;
    char buffer[3];
    for (const auto b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        out += buffer;
    }
    return out;
}

TEST(TsaPresetTest, BuiltInTableValidatesAndItsAnchorIsTheNamedCertificate) {
    std::vector<std::thread> readers;
    std::vector<const std::vector<TsaPreset>*> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        readers.emplace_back([&seen, i] { seen[i] = &TsaPreset::builtIn(); });
    }
    for (auto& reader : readers) reader.join();
    for (const auto* table : seen) EXPECT_EQ(table, seen[0]);

    const auto& table = TsaPreset::builtIn();
    ASSERT_EQ(table.size(), 1u);
    const auto& preset = table[0];
    EXPECT_NO_THROW(preset.validate());
    EXPECT_TRUE(preset.endpointUrl.starts_with("http://"));
    EXPECT_TRUE(preset.allowsInsecureHttp);
    EXPECT_TRUE(preset.termsUrl.starts_with("https://"));
    EXPECT_EQ(preset.minimumRequestIntervalSeconds, 15u);
    EXPECT_EQ(preset.authMode, TsaPresetAuthMode::anonymous);
    EXPECT_EQ(preset.expectedPolicyOids, (std::vector<std::string>{"0.4.0.2023.1.1"}));
    ASSERT_EQ(preset.trustAnchorsDerBytes.size(), 1u);
    const auto& anchor = preset.trustAnchorsDerBytes[0];
    EXPECT_EQ(hex(Sha256Fingerprint::digest(anchor).rawBytes()), TsaPreset::builtInTrustAnchorSha256);

    // The anchor is an intermediate CA certificate, as openssl reads it.
    const auto file = std::filesystem::temp_directory_path() / ("tesk-anchor-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(anchor.data()), static_cast<std::streamsize>(anchor.size()));
    }
    const auto command = "openssl x509 -inform DER -in " + file.string() +
                         " -noout -text 2>/dev/null | grep -q 'CA:TRUE'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(file);

    const auto endpoint = preset.endpoint();
    EXPECT_EQ(endpoint.identifier(), preset.identifier);
    EXPECT_FALSE(endpoint.basicCredentialIdentifier().has_value());
    EXPECT_FALSE(endpoint.clientIdentityIdentifier().has_value());
}

TEST(TsaPresetTest, ValidationTable) {
    using Change = std::function<void(TsaPreset&)>;
    const std::vector<std::tuple<std::string, Change, std::optional<Reason>>> cases = {
        {"sample", [](TsaPreset&) {}, std::nullopt},
        {"bad identifier", [](TsaPreset& p) { p.identifier = "Loopback"; }, Reason::malformedString},
        {"empty operator", [](TsaPreset& p) { p.operatorName.clear(); }, Reason::malformedString},
        {"http with credential", [](TsaPreset& p) {
             p.endpointUrl = "http://127.0.0.1/tsa";
             p.allowsInsecureHttp = true;
             p.authMode = TsaPresetAuthMode::httpsCredential;
         }, Reason::malformedValue},
        {"https with credential", [](TsaPreset& p) { p.authMode = TsaPresetAuthMode::httpsCredential; }, std::nullopt},
        {"https allowing http", [](TsaPreset& p) { p.allowsInsecureHttp = true; }, Reason::malformedValue},
        {"http not allowed", [](TsaPreset& p) { p.endpointUrl = "http://127.0.0.1/tsa"; }, Reason::malformedValue},
        {"upper-case scheme", [](TsaPreset& p) { p.endpointUrl = "HTTPS://127.0.0.1/tsa"; }, Reason::malformedValue},
        {"ftp terms", [](TsaPreset& p) { p.termsUrl = "ftp://127.0.0.1/policy.pdf"; }, Reason::malformedValue},
        {"interval 3600", [](TsaPreset& p) { p.minimumRequestIntervalSeconds = 3600; }, std::nullopt},
        {"interval 3601", [](TsaPreset& p) { p.minimumRequestIntervalSeconds = 3601; }, Reason::malformedValue},
        {"no policy", [](TsaPreset& p) { p.expectedPolicyOids.clear(); }, Reason::malformedOid},
        {"eight policies", [](TsaPreset& p) {
             p.expectedPolicyOids.clear();
             for (int i = 0; i < 8; ++i) p.expectedPolicyOids.push_back("1.2." + std::to_string(i));
         }, std::nullopt},
        {"nine policies", [](TsaPreset& p) {
             p.expectedPolicyOids.clear();
             for (int i = 0; i < 9; ++i) p.expectedPolicyOids.push_back("1.2." + std::to_string(i));
         }, Reason::malformedOid},
        {"same policy twice", [](TsaPreset& p) { p.expectedPolicyOids.push_back("0.4.0.2023.1.1"); }, Reason::malformedOid},
        {"malformed policy", [](TsaPreset& p) { p.expectedPolicyOids = {"1..2"}; }, Reason::malformedOid},
        {"no anchor", [](TsaPreset& p) { p.trustAnchorsDerBytes.clear(); }, Reason::malformedValue},
        {"nine anchors", [](TsaPreset& p) { p.trustAnchorsDerBytes.assign(9, {0x30}); }, Reason::malformedValue},
        {"eight anchors", [](TsaPreset& p) { p.trustAnchorsDerBytes.assign(8, {0x30}); }, std::nullopt},
        {"empty anchor", [](TsaPreset& p) { p.trustAnchorsDerBytes = {{}}; }, Reason::malformedValue},
        {"8192-byte anchor", [](TsaPreset& p) { p.trustAnchorsDerBytes = {std::vector<std::uint8_t>(8192, 1)}; }, std::nullopt},
        {"8193-byte anchor", [](TsaPreset& p) { p.trustAnchorsDerBytes = {std::vector<std::uint8_t>(8193, 1)}; }, Reason::malformedValue},
    };
    for (const auto& [name, change, failure] : cases) {
        SCOPED_TRACE(name);
        auto preset = sample();
        change(preset);
        EXPECT_EQ(failureOf(preset), failure);
    }
}

TEST(TsaPresetTest, PolicyOidArcs) {
    const std::pair<std::string, bool> cases[] = {
        {"0.4.0.2023.1.1", true}, {"1.2", true},   {"2.999.0", true}, {"1", false},   {"", false},
        {"1..2", false},          {".1.2", false}, {"1.2.", false},   {"1.02", false}, {"1.2a", false},
        {"1.-2", false},          {"1. 2", false},
    };
    for (const auto& [text, wellFormed] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isWellFormedPolicyOid(text), wellFormed);
    }
}

TEST(TsaPresetTest, AuthModesAndEndpoints) {
    EXPECT_EQ(tsaPresetAuthModeFromRawValue(0), std::nullopt);
    EXPECT_EQ(tsaPresetAuthModeFromRawValue(1), TsaPresetAuthMode::anonymous);
    EXPECT_EQ(tsaPresetAuthModeFromRawValue(3), TsaPresetAuthMode::httpsClientCertificate);
    EXPECT_EQ(tsaPresetAuthModeFromRawValue(4), std::nullopt);
    EXPECT_EQ(allTsaPresetAuthModes().size(), 3u);

    auto preset = sample();
    preset.authMode = TsaPresetAuthMode::httpsClientCertificate;
    EXPECT_EQ(preset.endpoint().clientIdentityIdentifier(), std::optional<std::string>("loopback-tsa"));
    EXPECT_FALSE(preset.endpoint().basicCredentialIdentifier().has_value());
    preset.authMode = TsaPresetAuthMode::httpsCredential;
    EXPECT_EQ(preset.endpoint().basicCredentialIdentifier(), std::optional<std::string>("loopback-tsa"));
    EXPECT_FALSE(preset.endpoint().clientIdentityIdentifier().has_value());
}

} // namespace
} // namespace tesk
