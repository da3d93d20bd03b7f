/*
 * Checks what is read out of a signing certificate: key usage, purposes, policies,
 * qualified-certificate statements, validity and whether the key type is supported. Certificates
 * come from two sources, some made on the spot by the openssl command line with chosen extensions,
 * others from a prepared test PKI. Either way the DER bytes are parsed into a summary, the facts
 * are derived from it under a set of limits, and the facts are compared with the known content.
 * One test carries the facts on into the signing profile's decision.
 */
#include "signing/identity/CertificateProfileAssessment.hpp"
#include "TeskBuildPaths.hpp"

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
    // Each call creates and removes the same folder for this process, so calls have to follow one
    // another; the process id keeps other processes apart.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-assess-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto out = folder / "cert.der";
    // With -nodes the new private key is written without a passphrase, so openssl never stops to
    // ask for one.
    std::string command = "openssl req -x509 -nodes -days 30 -subj /CN=Assessed -keyout " + (folder / "key.pem").string() +
                          " -outform DER -out " + out.string() + " " + keyOptions;
    for (const auto& extension : extensions) {
        command += " -addext '" + extension + "'";
    }
    command += " 2>/dev/null";
    // An ASSERT macro is not possible in a function that returns a value. The command is printed
    // on failure, because openssl's own messages are discarded.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The bytes must
    // be read before the folder is removed.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    return bytes;
}

const std::string kP256 = "-newkey ec -pkeyopt ec_paramgen_curve:P-256";

// The same standard limits apply to parsing and to assessing; the test of propagated errors makes
// the two calls itself to give them different limits.
Facts assess(const std::vector<std::uint8_t>& der) {
    const X509CertificateSummary summary(der, CmsLimits::standard);
    return assessCertificateProfileFacts(summary, CmsLimits::standard);
}

TEST(CertificateProfileAssessment, ReadsKeyUsagePurposesAndPolicies) {
    // openssl req adds basicConstraints, subject and authority key identifiers by default; none of
    // them is an unknown critical extension.
    const auto bare = assess(opensslCertificate(kP256, {}));
    // An absent extension gives an empty optional, which differs from one that is present with an
    // empty list. The statements about qualified certificates have no such third state: absent
    // reads as false or as an empty list.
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
    // The four flags are critical, digital signature, non-repudiation and any other bit. In the
    // second row keyEncipherment sets only the last flag, and without the word "critical" the
    // first stays false.
    const std::vector<Case> cases{
        {"non-repudiation, critical", "keyUsage=critical,nonRepudiation", {true, false, true, false}},
        {"three bits", "keyUsage=digitalSignature,nonRepudiation,keyEncipherment", {false, true, true, true}},
        {"digital signature", "keyUsage=critical,digitalSignature", {true, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assess(opensslCertificate(kP256, {c.keyUsage})).keyUsage, c.expected);
    }

    // The purposes are listed out of numerical order and one is given as a bare identifier, so the
    // comparison shows that the certificate's order is kept and unfamiliar purposes are not
    // dropped. The last extension is made up and marked critical, so it must be reported as
    // unknown.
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
    // The entry for the trust path keeps the exact certificate bytes, and its key hash has the 32
    // bytes of a SHA-256 value.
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
    // An unsupported curve is reported as a fact and not thrown as an error, so the other facts of
    // the same certificate can still be read.
    const auto k1 = assess(opensslCertificate("-newkey ec -pkeyopt ec_paramgen_curve:secp256k1", {"keyUsage=critical,nonRepudiation"}));
    EXPECT_FALSE(k1.publicKeySupported);
    EXPECT_TRUE(k1.keyUsage.has_value());
}

// A signing certificate valid to a year past what nanoseconds hold (here 9966) is inside its
// validity now, not wrapped around to before its start.
TEST(CertificateProfileAssessment, ValidityFarInTheFutureStaysFarInTheFuture) {
    // The helper already passes "-days 30"; openssl uses the later option, so the 2900000 days,
    // about 7940 years, win.
    const auto der = opensslCertificate(kP256 + " -days 2900000", {"keyUsage=critical,nonRepudiation"});
    const X509CertificateSummary summary(der, CmsLimits::standard);
    // Makes sure that openssl really wrote the distant date; otherwise the checks below could pass
    // on an ordinary certificate.
    ASSERT_GT(summary.notValidAfter(), std::chrono::sys_days(std::chrono::year(9000) / 1 / 1));
    const auto facts = assess(der);
    // A 64-bit count of nanoseconds since 1970 ends in the year 2262, so the later date is held at
    // the largest time point instead of overflowing.
    EXPECT_EQ(facts.notValidAfter, std::chrono::system_clock::time_point::max());
    const auto now = std::chrono::system_clock::now();
    // The empty list matters too: the decision must be positive and carry no reasons.
    EXPECT_EQ(CertificateSigningProfile::evaluate(facts, now),
              (CertificateProfileDecision{CertificateProfileDecision::Kind::meetsCertificateProfile, {}}));
}

// The test PKI of the qualification tests, whose generator states each certificate's extensions.
TEST(CertificateProfileAssessment, FactsOfTheQualificationTestCertificates) {
    using KeyUsage = Facts::KeyUsageFacts;
    using Oids = std::vector<std::string>;
    const KeyUsage commitmentCritical{true, false, true, false};
    const Oids qscdPolicy{"0.4.0.194112.1.2"};
    const Oids esign{"0.4.0.1862.1.6.1"};
    struct Case {
        const char* name;
        std::optional<KeyUsage> keyUsage;
        std::optional<Oids> purposes;
        std::optional<Oids> policies;
        bool compliance;
        bool sscd;
        Oids qcTypes;
        bool keySupported;
    };
    // In the purposes and policies columns {} means that the extension is absent, while in the
    // types column it means an empty list. The last column concerns the kind of key and not its
    // strength: RSA with 1024 bits counts as supported, the secp256k1 and Brainpool curves do not.
    const std::vector<Case> cases{
        {"leaf-esign-qscd", commitmentCritical, {}, qscdPolicy, true, true, esign, true},
        {"leaf-esign-no-qscd", commitmentCritical, {}, qscdPolicy, true, false, esign, true},
        {"leaf-compliance-only", commitmentCritical, {}, qscdPolicy, true, false, {}, true},
        {"leaf-eseal", commitmentCritical, {}, qscdPolicy, true, true, {"0.4.0.1862.1.6.2"}, true},
        {"leaf-no-qc", commitmentCritical, {}, qscdPolicy, false, false, {}, true},
        {"leaf-ku-digital-only", KeyUsage{true, true, false, false}, {}, qscdPolicy, true, true, esign, true},
        {"leaf-ku-not-critical", KeyUsage{false, false, true, false}, {}, qscdPolicy, true, true, esign, true},
        {"leaf-ku-absent", {}, {}, qscdPolicy, true, true, esign, true},
        {"leaf-eku-client-auth", commitmentCritical, Oids{"1.3.6.1.5.5.7.3.2"}, qscdPolicy, true, true, esign, true},
        {"leaf-any-policy", commitmentCritical, {}, Oids{"2.5.29.32.0", "0.4.0.194112.1.2"}, true, true, esign, true},
        {"leaf-rsa1024", commitmentCritical, {}, qscdPolicy, true, true, esign, true},
        {"leaf-rsa3071", commitmentCritical, {}, qscdPolicy, true, true, esign, true},
        {"leaf-p521", commitmentCritical, {}, qscdPolicy, true, true, esign, true},
        {"leaf-secp256k1", commitmentCritical, {}, qscdPolicy, true, true, esign, false},
        {"leaf-brainpool256", commitmentCritical, {}, qscdPolicy, true, true, esign, false},
        // A CA: key usage keyCertSign and cRLSign only, no policies, no QC statements.
        {"qualified-ca", KeyUsage{true, false, false, true}, {}, {}, false, false, {}, true},
    };
    // Midnight UTC on the first of January, so at(2025) and at(2030) are the exact limits of the
    // leaf certificates.
    const auto at = [](int year) {
        return std::chrono::sys_days(std::chrono::year(year) / std::chrono::January / 1);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ifstream in(std::string(TESK_TRUST_PKI) + "/" + c.name + ".der", std::ios::binary);
        const std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto facts = assess(der);
        EXPECT_EQ(facts.keyUsage, c.keyUsage);
        EXPECT_EQ(facts.extendedKeyUsageOids, c.purposes);
        EXPECT_EQ(facts.certificatePolicyOids, c.policies);
        EXPECT_EQ(facts.statesQcCompliance, c.compliance);
        EXPECT_EQ(facts.statesQcSscd, c.sscd);
        EXPECT_EQ(facts.qcTypeOids, c.qcTypes);
        EXPECT_EQ(facts.publicKeySupported, c.keySupported);
        // Basic constraints and the subject key identifier are known extensions.
        EXPECT_TRUE(facts.unknownCriticalExtensionOids.empty());
        // Only the leaf certificates share these dates; the validity of the CA is left unchecked.
        if (std::string_view(c.name).starts_with("leaf-")) {
            EXPECT_EQ(facts.notValidBefore, at(2025));
            EXPECT_EQ(facts.notValidAfter, at(2030));
        }
    }
}

TEST(CertificateProfileAssessment, ExtensionErrorsPropagate) {
    // openssl writes four extensions here; a reader limited to two refuses them, so no facts exist.
    const auto der = opensslCertificate(kP256, {"keyUsage=critical,nonRepudiation"});
    // The summary is built under the standard limits, so that only the assessment with the tight
    // ones can throw; the last line shows that the certificate itself is acceptable.
    const X509CertificateSummary summary(der, CmsLimits::standard);
    CmsLimits tight = CmsLimits::standard;
    tight.maximumSetMemberCount = 2;
    EXPECT_ANY_THROW(assessCertificateProfileFacts(summary, tight));
    EXPECT_NO_THROW(assessCertificateProfileFacts(summary, CmsLimits::standard));
}

} // namespace
} // namespace tesk
