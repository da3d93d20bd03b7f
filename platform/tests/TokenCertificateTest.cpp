#include "platform/TokenCertificate.hpp"

#include "platform/token/tests/support/TestTokens.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tesk {
namespace {

using testing::TestTokens;

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> certificate(const std::string& name) {
    return readFile(TestTokens::fixture() / "certs" / (name + ".der"));
}

constexpr std::uint32_t bit(int n) { return std::uint32_t{1} << n; }

TEST(PlatformReadCertificate, TellsCertificateAuthoritiesFromSigners) {
    const struct {
        std::string name;
        bool authority;
    } cases[] = {
        {"ca", true},     // basic constraints cA
        {"kuca", true},   // key usage keyCertSign and cRLSign only
        {"alice", false}, // digitalSignature and nonRepudiation
        {"carol", false}, // basic constraints without cA, no key usage
        {"erin", false},
        {"org-only", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = platformReadCertificate(certificate(c.name));
        ASSERT_TRUE(read.fields.has_value());
        EXPECT_EQ(platformIsCertificateAuthority(*read.fields), c.authority);
    }
}

TEST(PlatformReadCertificate, ReadsTheFieldsOfTestCertificates) {
    const struct {
        std::string name;
        std::optional<std::string> subjectSummary;
        std::vector<std::uint8_t> serial;
        std::optional<std::uint32_t> keyUsage;
        PlatformKeyType keyType;
        std::int64_t keyBits;
    } cases[] = {
        {"alice", "Alice RSA", {0x00, 0xA1, 0x1C, 0xE0}, bit(0) | bit(1) | bit(31), PlatformKeyType::rsa, 3072},
        {"bob", "Bob EC", {0x0B, 0x0B}, bit(0), PlatformKeyType::ellipticCurve, 256},
        // No common name: the e-mail address of the subject.
        {"carol", "carol@example.test", {0x0C}, std::nullopt, PlatformKeyType::ellipticCurve, 256},
        // The organisation; decipherOnly is bit 8, in the second octet of the BIT STRING.
        {"org-only", "Only Org", {0x00, 0x80}, bit(4) | bit(8), PlatformKeyType::ellipticCurve, 384},
        {"no-names", std::nullopt, {0x01}, bit(2) | bit(31), PlatformKeyType::ellipticCurve, 384},
        // The e-mail address of the alternative name when the subject has none.
        {"san-mail", "dana@example.test", {0x02}, std::nullopt, PlatformKeyType::ellipticCurve, 384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = platformReadCertificate(certificate(c.name));
        ASSERT_TRUE(result.fields.has_value());
        EXPECT_FALSE(result.failure.has_value());
        const auto& fields = *result.fields;
        EXPECT_EQ(fields.subjectSummary, c.subjectSummary);
        EXPECT_EQ(fields.serialNumber, c.serial);
        EXPECT_EQ(fields.keyUsage, c.keyUsage);
        EXPECT_EQ(fields.issuerValues, (std::vector<std::string>{"CZ", "Tesk Test CA", "Tesk Test Root"}));
        ASSERT_TRUE(fields.notValidBefore && fields.notValidAfter);
        EXPECT_LT(*fields.notValidBefore, *fields.notValidAfter);
        EXPECT_LT(*fields.notValidBefore, std::chrono::system_clock::now());
        ASSERT_NE(fields.publicKey, nullptr);
        EXPECT_EQ(fields.publicKey->type(), c.keyType);
        EXPECT_EQ(fields.publicKey->sizeInBits(), c.keyBits);
        EXPECT_FALSE(fields.publicKey->subjectPublicKeyInfo().empty());
    }
}

TEST(PlatformReadCertificate, RefusesWhatIsNotExactlyOneCertificate) {
    const auto good = certificate("bob");
    auto trailing = good;
    trailing.push_back(0);
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},
        certificate("junk"),
        trailing,
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),
        {0x30, 0x00},
    };
    // Read once before and after: what was read of the whole certificate is never the answer
    // for bytes that only begin or end like it.
    ASSERT_TRUE(platformReadCertificate(good).fields.has_value());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        const auto result = platformReadCertificate(refused[i]);
        EXPECT_FALSE(result.fields.has_value());
        EXPECT_EQ(result.failure, PlatformCertificateReadFailure::notACertificate);
    }
    EXPECT_EQ(platformReadCertificate(good).fields->subjectSummary, "Bob EC");
}

} // namespace
} // namespace tesk
