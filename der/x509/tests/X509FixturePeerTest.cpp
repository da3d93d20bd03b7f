// Certificates made by openssl and python3-cryptography (der/tests/fixtures/make-certificates.py,
// run by the build) are read by our readers and compared with what python3-cryptography reads.

#include "der/x509/X509CertificateExtensions.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "der/x509/X509SubjectPublicKeyInfo.hpp"
#include "der/x509/tests/X509TestParts.hpp"
#include "TeskBuildPaths.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace tesk {
namespace {

using namespace tesk::test;
using E = X509CertificateExtensions;
using Json = nlohmann::json;

// The directory comes from the build as a macro, so the test does not depend on the working
// directory.
const std::filesystem::path fixtures = TESK_X509_FIXTURES;

// If the manifest cannot be opened, the parser sees empty input and throws, so the test fails
// instead of passing over an empty list.
Json manifest() {
    std::ifstream in(fixtures / "manifest.json");
    return Json::parse(in);
}

std::vector<std::string> texts(const Json& list) { return list.get<std::vector<std::string>>(); }

// A key missing from the manifest says that the extension is absent, and the else branches check
// that too, so an extension we report without cause fails as surely as one we miss.
void expectExtensions(const E& ours, const Json& theirs) {
    if (theirs.contains("keyUsage")) {
        // An ASSERT, because the lines below dereference the optional. It leaves only this
        // function; the caller goes on with the next fixture.
        ASSERT_TRUE(ours.keyUsage);
        EXPECT_EQ(ours.keyUsage->critical, theirs["keyUsage"]["critical"].get<bool>());
        const auto bits = theirs["keyUsage"]["bits"].get<std::vector<int>>();
        // Comparing sets leaves the order of the bits in the manifest without effect.
        EXPECT_EQ(ours.keyUsage->setBits, std::set<std::uint8_t>(bits.begin(), bits.end()));
    } else {
        EXPECT_FALSE(ours.keyUsage);
    }
    if (theirs.contains("extendedKeyUsage")) {
        // The extra parentheses are needed: the preprocessor does not group by braces, so the
        // commas in the initializer would otherwise split the macro's arguments.
        EXPECT_EQ(ours.extendedKeyUsage, (E::ExtendedKeyUsage{theirs["extendedKeyUsage"]["critical"].get<bool>(),
                                                              texts(theirs["extendedKeyUsage"]["oids"])}));
    } else {
        EXPECT_FALSE(ours.extendedKeyUsage);
    }
    if (theirs.contains("certificatePolicies")) {
        EXPECT_EQ(ours.certificatePolicies, (E::CertificatePolicies{theirs["certificatePolicies"]["critical"].get<bool>(),
                                                                    texts(theirs["certificatePolicies"]["oids"])}));
    } else {
        EXPECT_FALSE(ours.certificatePolicies);
    }
    if (theirs.contains("basicConstraints")) {
        const auto& b = theirs["basicConstraints"];
        // Null means that no path length is given, which must stay distinct from 0, a limit that
        // allows no further intermediate CA.
        const auto path = b["pathLength"].is_null() ? std::nullopt : std::optional(b["pathLength"].get<std::int64_t>());
        EXPECT_EQ(ours.basicConstraints, (E::BasicConstraints{b["critical"].get<bool>(), b["ca"].get<bool>(), path}));
    } else {
        EXPECT_FALSE(ours.basicConstraints);
    }
    if (theirs.contains("subjectKeyIdentifier")) {
        ASSERT_TRUE(ours.subjectKeyIdentifier);
        EXPECT_EQ(toHex(*ours.subjectKeyIdentifier), theirs["subjectKeyIdentifier"].get<std::string>());
    } else {
        EXPECT_FALSE(ours.subjectKeyIdentifier);
    }
    std::vector<E::AccessDescription> access;
    // A missing key falls back to an empty array, so for this list and the distribution points
    // below, absent and empty compare equal.
    for (const auto& d : theirs.value("authorityInfoAccess", Json::array())) {
        access.push_back({d[0].get<std::string>(), d[1].get<std::string>()});
    }
    EXPECT_EQ(ours.authorityInfoAccess, access);
    EXPECT_EQ(ours.crlDistributionPointUris, texts(theirs.value("crlDistributionPointUris", Json::array())));
    if (theirs.contains("qcStatements")) {
        E::QcStatements statements{theirs["qcStatements"]["critical"].get<bool>(), {}};
        for (const auto& s : theirs["qcStatements"]["statements"]) {
            statements.statements.push_back({s[0].get<std::string>(), texts(s[1])});
        }
        EXPECT_EQ(ours.qcStatements, statements);
    } else {
        EXPECT_FALSE(ours.qcStatements);
    }
    std::vector<E::OtherExtension> others;
    // Unlike the keys above, "other" has to be in the manifest even when its list is empty,
    // because indexing a const object does not supply a missing key. The comparison is of vectors,
    // so order counts.
    for (const auto& o : theirs["other"]) {
        others.push_back({o[0].get<std::string>(), o[1].get<bool>()});
    }
    EXPECT_EQ(ours.otherExtensions, others);
}

TEST(X509FixturePeer, EveryFixtureReadsAsPython3CryptographyReadsIt) {
    const Json entries = manifest();
    // Guards against a cut-off manifest, with which the loop would pass after checking little or
    // nothing.
    ASSERT_GE(entries.size(), 14u);
    for (const auto& entry : entries) {
        const std::string file = entry["file"].get<std::string>();
        SCOPED_TRACE(file);
        const Bytes der = readFile(fixtures / file);
        const X509CertificateSummary summary(der, CmsLimits::standard);
        EXPECT_EQ(toHex(Bytes(summary.fingerprint().rawBytes().begin(), summary.fingerprint().rawBytes().end())),
                  entry["fingerprint"].get<std::string>());
        EXPECT_EQ(toHex(summary.issuerAndSerialNumber().issuerDerBytes()), entry["issuer"].get<std::string>());
        EXPECT_EQ(toHex(summary.issuerAndSerialNumber().serialNumberMagnitude()), entry["serial"].get<std::string>());
        EXPECT_EQ(toHex(summary.subjectDerBytes()), entry["subject"].get<std::string>());
        EXPECT_EQ(toHex(summary.subjectPublicKeyInfoDerBytes()), entry["subjectPublicKeyInfo"].get<std::string>());
        // Bare tick counts are compared, so the manifest must use the same unit and epoch as
        // X509Instant.
        EXPECT_EQ(summary.notValidBefore().time_since_epoch().count(), entry["notBefore"].get<std::int64_t>());
        EXPECT_EQ(summary.notValidAfter().time_since_epoch().count(), entry["notAfter"].get<std::int64_t>());

        // For a null key the constructor has to throw before the description is compared, as
        // reading null as a string would raise a JSON error instead. A mismatch in the text is
        // reported by the inner EXPECT and does not alter the outcome.
        const auto key = outcome([&] {
            const X509SubjectPublicKeyInfo info(summary.subjectPublicKeyInfoDerBytes(), CmsLimits::standard);
            EXPECT_EQ(info.description(), "X509SubjectPublicKeyInfo(" + entry["key"].get<std::string>() + ")");
        });
        // A null key in the manifest marks an algorithm we refuse by design. The certificate's
        // summary must still be readable, as the checks above have shown by this point.
        EXPECT_EQ(key, entry["key"].is_null() ? std::optional(code(X509CertificateError::Reason::unsupportedPublicKeyAlgorithm))
                                              : std::nullopt);

        // Here the manifest holds a string instead of an object. The summary reads such a
        // certificate, and the repeated extension is refused only once the extensions themselves
        // are read.
        if (entry["extensions"] == "duplicate") {
            EXPECT_EQ(outcome([&] { E::fromCertificate(summary.certificate(), CmsLimits::standard); }),
                      code(X509CertificateError::Reason::duplicateExtension));
        } else {
            expectExtensions(E::fromCertificate(summary.certificate(), CmsLimits::standard), entry["extensions"]);
        }
    }
}

TEST(X509FixturePeer, ChainRelations) {
    const auto read = [](const char* file) { return X509CertificateSummary(readFile(fixtures / file), CmsLimits::standard); };
    const auto ca = read("ca-rsa-2048.der");
    const auto signer = read("signer-rsa-3072.der");
    const auto selfSigned = read("ca-self-p256.der");
    EXPECT_TRUE(ca.isSelfIssued());
    EXPECT_TRUE(selfSigned.isSelfIssued());
    EXPECT_FALSE(signer.isSelfIssued());
    EXPECT_TRUE(ca.subjectMatchesIssuer(signer));
    // A second certificate under the same CA, with a different key type, shows that the match
    // depends on the names and not on the key.
    EXPECT_TRUE(ca.subjectMatchesIssuer(read("ec-p521.der")));
    EXPECT_FALSE(signer.subjectMatchesIssuer(ca));
    // Being self-issued is not enough: this CA has another name than the one the signer gives as
    // its issuer.
    EXPECT_FALSE(selfSigned.subjectMatchesIssuer(signer));
}

} // namespace
} // namespace tesk
