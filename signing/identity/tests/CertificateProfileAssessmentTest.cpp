#include "signing/identity/CertificateProfileAssessment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tesk {
namespace {

using Facts = CertificateProfileFacts;

// A self-signed certificate made by openssl with the given key options and extensions.
std::vector<std::uint8_t> opensslCertificate(const std::string& keyOptions, const std::vector<std::string>& extensions) {
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-assess-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto out = folder / "cert.der";
    std::string command = "openssl req -x509 -nodes -days 30 -subj /CN=Assessed -keyout " + (folder / "key.pem").string() +
                          " -outform DER -out " + out.string() + " " + keyOptions;
    for (const auto& extension : extensions) {
        command += " -addext '" + extension + "'";
    }
    command += " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    return bytes;
}

const std::string kP256 = "-newkey ec -pkeyopt ec_paramgen_curve:P-256";

Facts assess(const std::vector<std::uint8_t>& der) {
    const X509CertificateSummary summary(der, CmsLimits::standard);
    return assessCertificateProfileFacts(summary, CmsLimits::standard);
}

TEST(CertificateProfileAssessment, ReadsKeyUsagePurposesAndPolicies) {
    // openssl req adds basicConstraints, subject and authority key identifiers by default; none of
    // them is an unknown critical extension.
    const auto bare = assess(opensslCertificate(kP256, {}));
    EXPECT_FALSE(bare.keyUsage.has_value());
    EXPECT_FALSE(bare.extendedKeyUsageOids.has_value());
    EXPECT_FALSE(bare.certificatePolicyOids.has_value());
    EXPECT_FALSE(bare.statesQcCompliance);
    EXPECT_FALSE(bare.statesQcSscd);
    EXPECT_TRUE(bare.qcTypeOids.empty());
    EXPECT_TRUE(bare.unknownCriticalExtensionOids.empty());
    EXPECT_TRUE(bare.publicKeySupported);

    struct Case {
        const char* name;
        std::string keyUsage;
        Facts::KeyUsageFacts expected;
    };
    const std::vector<Case> cases{
        {"non-repudiation, critical", "keyUsage=critical,nonRepudiation", {true, false, true, false}},
        {"three bits", "keyUsage=digitalSignature,nonRepudiation,keyEncipherment", {false, true, true, true}},
        {"digital signature", "keyUsage=critical,digitalSignature", {true, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assess(opensslCertificate(kP256, {c.keyUsage})).keyUsage, c.expected);
    }

    const auto der = opensslCertificate(
        kP256, {"extendedKeyUsage=emailProtection,1.3.6.1.4.1.311.10.3.12,clientAuth",
                "certificatePolicies=1.2.3.4,2.5.29.32.0", "1.2.3.99.1=critical,DER:05:00"});
    const auto facts = assess(der);
    EXPECT_EQ(facts.extendedKeyUsageOids,
              (std::vector<std::string>{"1.3.6.1.5.5.7.3.4", "1.3.6.1.4.1.311.10.3.12", "1.3.6.1.5.5.7.3.2"}));
    EXPECT_EQ(facts.certificatePolicyOids, (std::vector<std::string>{"1.2.3.4", "2.5.29.32.0"}));
    EXPECT_EQ(facts.unknownCriticalExtensionOids, (std::vector<std::string>{"1.2.3.99.1"}));

    const X509CertificateSummary summary(der, CmsLimits::standard);
    EXPECT_EQ(facts.notValidBefore, summary.notValidBefore());
    EXPECT_EQ(facts.notValidAfter, summary.notValidAfter());
    const auto entry = trustPathCertificate(summary);
    EXPECT_EQ(entry.derBytes, der);
    EXPECT_EQ(entry.subjectPublicKeyInfoSha256.size(), 32u);
}

TEST(CertificateProfileAssessment, QcStatementsAndKeys) {
    // QCStatements: QcCompliance, QcSSCD, QcType [eSign, eSeal].
    const std::string statements = "1.3.6.1.5.5.7.1.3=DER:30:32:30:08:06:06:04:00:8e:46:01:01:30:08:06:06:04:00:8e:46:"
                                   "01:04:30:1c:06:06:04:00:8e:46:01:06:30:12:06:07:04:00:8e:46:01:06:01:06:07:04:00:"
                                   "8e:46:01:06:02";
    const auto facts = assess(opensslCertificate(kP256, {statements}));
    EXPECT_TRUE(facts.statesQcCompliance);
    EXPECT_TRUE(facts.statesQcSscd);
    EXPECT_EQ(facts.qcTypeOids, (std::vector<std::string>{"0.4.0.1862.1.6.1", "0.4.0.1862.1.6.2"}));

    EXPECT_TRUE(assess(opensslCertificate("-newkey rsa:2048", {})).publicKeySupported);
    EXPECT_TRUE(assess(opensslCertificate("-newkey ec -pkeyopt ec_paramgen_curve:P-521", {})).publicKeySupported);
    const auto k1 = assess(opensslCertificate("-newkey ec -pkeyopt ec_paramgen_curve:secp256k1", {"keyUsage=critical,nonRepudiation"}));
    EXPECT_FALSE(k1.publicKeySupported);
    EXPECT_TRUE(k1.keyUsage.has_value());
}

TEST(CertificateProfileAssessment, ExtensionErrorsPropagate) {
    // openssl writes four extensions here; a reader limited to two refuses them, so no facts exist.
    const auto der = opensslCertificate(kP256, {"keyUsage=critical,nonRepudiation"});
    const X509CertificateSummary summary(der, CmsLimits::standard);
    CmsLimits tight = CmsLimits::standard;
    tight.maximumSetMemberCount = 2;
    EXPECT_ANY_THROW(assessCertificateProfileFacts(summary, tight));
    EXPECT_NO_THROW(assessCertificateProfileFacts(summary, CmsLimits::standard));
}

} // namespace
} // namespace tesk
