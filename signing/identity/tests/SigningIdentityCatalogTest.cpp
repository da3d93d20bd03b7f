/*
 * Checks how the catalog turns token identities into signing options, using certificates read from
 * a test PKI and a fixed environment. The first test builds options one at a time and varies one
 * input after another: certificate, device facts, algorithm policy, revocation answer and hint.
 * The others cover the listings: the synchronous one, which asks for facts and revocation on every
 * identity, and the asynchronous one, which skips identities that are blocked anyway. The
 * callbacks record their calls, so the order and number of questions are tested along with the
 * sorted result.
 */
#include "signing/identity/SigningIdentityCatalog.hpp"

#include "support/Sha256Fingerprint.hpp"
#include "trust/tests/TrustSnapshotFixtures.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tesk {
namespace {

using Clock = std::chrono::system_clock;
using Combined = RevocationCombination::Combined;
using State = QesEligibilityState;
using Group = SigningIdentityGroup;
using Purpose = SigningIdentityPurpose;
using S = DerSignatureAlgorithm;

std::vector<std::uint8_t> pkiBytes(const std::string& name) {
    std::ifstream in(std::string(TESK_TRUST_PKI) + "/" + name, std::ios::binary);
    // A file that cannot be opened gives an empty vector and not an error, so a misspelt name
    // shows up later as a certificate that cannot be read.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string upperHex(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// A card identity holding a certificate of the qualification test PKI (or any bytes).
TokenIdentityMetadata identityWith(const std::string& subject, std::vector<std::uint8_t> der) {
    // Apart from the subject, the fingerprint and the DER bytes, identities built here carry the
    // same metadata. Differences between their options therefore stem from those three.
    TokenIdentityMetadata identity;
    identity.isTokenBacked = true;
    // The digest has to be taken before the bytes are moved into the identity below; afterwards
    // the parameter no longer holds them reliably.
    const auto fingerprint = Sha256Fingerprint::digest(der);
    identity.certificateSHA256 = upperHex(fingerprint.rawBytes());
    identity.subjectSummary = subject;
    identity.issuerSummary = "Test Qualified CA";
    identity.serialNumberHex = "01";
    identity.publicKeyType = TokenIdentityMetadata::PublicKeyType::ellipticCurve;
    identity.publicKeySizeInBits = 256;
    identity.certificateDerBytes = std::move(der);
    return identity;
}

TokenIdentityMetadata pkiIdentity(const std::string& name) { return identityWith(name, pkiBytes(name + ".der")); }

// Pairs a certificate with its public key info, which the PKI directory keeps in a second file
// named after the same certificate.
TrustPathCertificate pathEntry(const std::string& name) {
    return TrustPathCertificate::init(pkiBytes(name + ".der"), pkiBytes(name + ".spki.der"));
}

// A snapshot that lists the test PKI's qualified CA as a granted qualified-certificate service.
TrustSnapshotEvaluation listingTheQualifiedCa() {
    const auto ca = pathEntry("qualified-ca");
    // Only the services of the shared valid payload are replaced, leaving a single entry. It
    // identifies the CA by the digests of its certificate and of its public key, both taken from
    // the files the chain itself uses, so the listing and the chain agree.
    auto payload = test::validPayload();
    payload.services = {TrustService{TrustService::ServiceType::caQc,
                                     "CZ",
                                     "Provider",
                                     "Service",
                                     {{ca.certificateSha256, ca.subjectPublicKeyInfoSha256, std::nullopt}},
                                     {{"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted",
                                       test::instantAt("2016-07-01T00:00:00Z"), std::nullopt, {}}},
                                     {}}};
    return {TrustSnapshotState::valid, std::make_shared<const TrustSnapshotPayload>(std::move(payload))};
}

// The instant used by the tests is the start of the bundled policy plus 3600 seconds, one hour
// into its window. It does not depend on the machine's clock, so verdicts stay the same whenever
// the tests run.
class SigningIdentityCatalogTest : public ::testing::Test {
protected:
    // Inside the cryptographic policy's window and the test certificates' validity.
    const Clock::time_point now = Clock::time_point(std::chrono::seconds(
        static_cast<std::int64_t>(CryptoPolicyPayload::bundled().validFrom.secondsSince1970()) + 3600));

    // The 7 is an arbitrary marker that must come back as the snapshot version of each verdict.
    // The policy version is read from the same bundled policy that the environment holds, so the
    // two match.
    const SigningIdentityEnvironment environment{PdfPreflightOutcome::allowQes,
                                                 listingTheQualifiedCa(),
                                                 CryptoPolicyPayload::bundled(),
                                                 TrustSnapshotState::valid,
                                                 SignatureAlgorithmPolicy::builtIn(),
                                                 7,
                                                 CryptoPolicyPayload::bundled().policyVersion};

    // The chain's certificates come as the caller's additional certificates; nothing is discovered.
    const SigningIdentityCatalog catalog{
        std::make_shared<LocalCertificateCandidateProvider>(
            std::vector<CertificateDer>{pkiBytes("qualified-ca.der"), pkiBytes("root.der")}, CmsLimits::standard,
            [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; }),
        CmsLimits::standard};

    // A device that supports all nine algorithms listed. With it the device rules nothing out, and
    // the selected algorithm depends on the certificate and the policy.
    static SigningIdentityDeviceFacts everything() {
        return {SigningDeviceCapabilities::fullySupporting(
            {S::ecdsaWithSha256, S::ecdsaWithSha384, S::ecdsaWithSha512, S::rsaPkcs1WithSha256, S::rsaPkcs1WithSha384,
             S::rsaPkcs1WithSha512, S::rsaPssWithSha256, S::rsaPssWithSha384, S::rsaPssWithSha512})};
    }
};

bool mentions(const SigningIdentityOption& option, const std::string& code) {
    return std::ranges::any_of(option.reasonLines, [&](const auto& line) { return line.code == code; });
}

TEST_F(SigningIdentityCatalogTest, OneOptionPerIdentity) {
    struct Case {
        const char* name;
        State state;
        Purpose purpose;
        std::optional<S> algorithm;
    };
    // The rows differ in their certificate alone. The first two show that a missing QSCD statement
    // lowers the verdict but changes neither purpose nor algorithm; the client authentication row
    // keeps an algorithm although it is usable for generic signing only.
    const std::vector<Case> cases{
        {"leaf-esign-qscd", State::qesEligible, Purpose::documentSigning, S::ecdsaWithSha256},
        {"leaf-esign-no-qscd", State::qualifiedCertificateQscdUnconfirmed, Purpose::documentSigning, S::ecdsaWithSha256},
        {"leaf-p384", State::qesEligible, Purpose::documentSigning, S::ecdsaWithSha384},
        {"leaf-eku-client-auth", State::genericOnly, Purpose::authentication, S::ecdsaWithSha256},
        // A curve the signing core cannot use: no algorithm, and the profile refuses the key.
        {"leaf-secp256k1", State::blocked, Purpose::unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = pkiIdentity(c.name);
        const auto option = catalog.makeOption(identity, environment, everything(), Combined::good, now);
        EXPECT_EQ(option.eligibility.state, c.state);
        EXPECT_EQ(option.purpose, c.purpose);
        EXPECT_EQ(option.selectedAlgorithm, c.algorithm);
        EXPECT_EQ(option.fingerprint, identity.certificateSHA256);
        // identityWith states 256 bits for every identity, leaf-p384 included, so this text comes
        // from the token's metadata. The algorithm does not: leaf-p384 gets SHA-384 despite the
        // same stated size, which means the certificate itself was consulted.
        EXPECT_EQ(option.publicKeyDescription, "ellipticCurve, 256-bit");
        EXPECT_EQ(option.eligibility.snapshotVersion, 7U);
        // Has to be an ASSERT, because front() on an empty vector in the next check would be
        // undefined behaviour.
        ASSERT_FALSE(option.reasonLines.empty());
        // The lines are the verdict's reason tree written out with its root first, so the first
        // line must carry the root's code.
        EXPECT_EQ(option.reasonLines.front().code, option.eligibility.reasoning.code);
    }

    // Not a certificate: still offered, blocked, with the reason said.
    const auto junk = catalog.makeOption(identityWith("Junk", {0x30, 0x03, 0x02, 0x01, 0x05}), environment, everything(),
                                         Combined::good, now);
    // Unreadable bytes are reported under the profile reason unknownCriticalExtension. The real
    // cause is visible only through the separate code certificate-not-readable, checked below.
    EXPECT_EQ(junk.profileReasons, std::vector<CertificateProfileReason>{CertificateProfileReason::unknownCriticalExtension});
    EXPECT_EQ(junk.purpose, Purpose::unknown);
    EXPECT_FALSE(junk.selectedAlgorithm.has_value());
    EXPECT_TRUE(mentions(junk, "certificate-not-readable"));
    EXPECT_EQ(junk.eligibility.state, State::blocked);
    EXPECT_EQ(junk.group(), Group::unavailable);

    // A device that was not probed, or an environment without algorithm policy: no algorithm.
    const auto leaf = pkiIdentity("leaf-esign-qscd");
    EXPECT_FALSE(catalog.makeOption(leaf, environment, SigningIdentityDeviceFacts::unknown, Combined::good, now)
                     .selectedAlgorithm.has_value());
    // The fixture's environment is const, so the policy is removed from a copy. Certificate and
    // device are the ones that gave ecdsaWithSha256 in the table above, which leaves the missing
    // policy as the cause.
    auto withoutPolicy = environment;
    withoutPolicy.algorithmPolicy.reset();
    EXPECT_FALSE(
        catalog.makeOption(leaf, withoutPolicy, everything(), Combined::good, now).selectedAlgorithm.has_value());
    // The test PKI's certificates name no OCSP responder or CRL distribution point: none of them
    // can make a long-term signature, and the option says so; what cannot be read claims nothing.
    EXPECT_FALSE(catalog.makeOption(leaf, environment, everything(), Combined::good, now).namesRevocationSource);
    EXPECT_TRUE(junk.namesRevocationSource);
    // A revoked certificate cannot sign.
    EXPECT_EQ(catalog.makeOption(leaf, environment, everything(), Combined::revoked, now).eligibility.state,
              State::blocked);
    // Tested before and after setting the hint on the same identity, so the flag can follow from
    // nothing else.
    auto hinted = leaf;
    EXPECT_FALSE(catalog.makeOption(hinted, environment, everything(), Combined::good, now).hasPersistentReferenceHint);
    hinted.persistentReferenceHint = PersistentIdentityHint::make({1});
    EXPECT_TRUE(catalog.makeOption(hinted, environment, everything(), Combined::good, now).hasPersistentReferenceHint);
}

TEST_F(SigningIdentityCatalogTest, SynchronousListingAsksOnceEachAndSorts) {
    // Both callbacks throw when called, so this also proves that an empty list asks no questions.
    EXPECT_TRUE(catalog
                    .options({}, environment, [](const auto&) -> SigningIdentityDeviceFacts { throw std::logic_error("asked"); },
                             [](const auto&) -> Combined { throw std::logic_error("asked"); }, now)
                    .empty());

    // Given in exactly the reverse of the expected order, so a listing that did not sort would
    // fail.
    const std::vector<TokenIdentityMetadata> identities{identityWith("Junk", {0x01}), pkiIdentity("leaf-esign-no-qscd"),
                                                        pkiIdentity("leaf-esign-qscd")};
    std::vector<std::string> asked;
    const auto options = catalog.options(
        identities, environment,
        [&](const TokenIdentityMetadata& identity) {
            asked.push_back("facts " + identity.subjectSummary);
            return everything();
        },
        [&](const TokenIdentityMetadata& identity) {
            asked.push_back("revocation " + identity.subjectSummary);
            return Combined::good;
        },
        now);
    // Facts come before revocation for each identity, and one identity is finished before the next
    // begins. Junk is asked about as well, unlike in the asynchronous listing, where a blocked
    // identity gets no revocation check.
    EXPECT_EQ(asked, (std::vector<std::string>{"facts Junk", "revocation Junk", "facts leaf-esign-no-qscd",
                                               "revocation leaf-esign-no-qscd", "facts leaf-esign-qscd",
                                               "revocation leaf-esign-qscd"}));
    ASSERT_EQ(options.size(), 3U);
    EXPECT_EQ(options[0].subjectSummary, "leaf-esign-qscd");
    EXPECT_EQ(options[1].subjectSummary, "leaf-esign-no-qscd");
    EXPECT_EQ(options[2].subjectSummary, "Junk");
}

TEST_F(SigningIdentityCatalogTest, AsynchronousListingChecksOnlyWhatCouldBeUsed) {
    const auto blocked = identityWith("Junk", {0x01});
    const auto first = pkiIdentity("leaf-esign-qscd");
    const auto second = pkiIdentity("leaf-p384");
    const auto third = pkiIdentity("leaf-esign-no-qscd");
    const auto facts = [](const TokenIdentityMetadata&) { return everything(); };

    // The blocked identity is never checked; the first is revoked, the second good.
    std::vector<std::string> checked;
    auto options = catalog.loadOptions({blocked, first, second}, environment, facts, now,
                                       [&](const TokenIdentityMetadata& identity) {
                                           checked.push_back(identity.subjectSummary);
                                           return identity.subjectSummary == "leaf-esign-qscd" ? Combined::revoked
                                                                                                : Combined::good;
                                       });
    EXPECT_EQ(checked, (std::vector<std::string>{"leaf-esign-qscd", "leaf-p384"}));
    ASSERT_EQ(options.size(), 3U);
    // leaf-p384 went in last and comes out first: the revoked answer has blocked leaf-esign-qscd,
    // which would otherwise share its verdict of qesEligible.
    EXPECT_EQ(options[0].subjectSummary, "leaf-p384");
    EXPECT_EQ(options[0].eligibility.state, State::qesEligible);
    // The two blocked options are found by subject and not by index, so this test does not fix
    // their order relative to each other.
    for (const auto& option : options) {
        if (option.subjectSummary != "leaf-p384") {
            EXPECT_EQ(option.eligibility.state, State::blocked) << option.subjectSummary;
        }
    }

    // The first error ends the listing: the third identity is never looked at.
    checked.clear();
    // A type of its own makes the check strict: some other runtime_error thrown by the catalog
    // would not satisfy EXPECT_THROW.
    struct Offline : std::runtime_error {
        Offline() : std::runtime_error("offline") {}
    };
    EXPECT_THROW(catalog.loadOptions({first, second, third}, environment, facts, now,
                                     [&](const TokenIdentityMetadata& identity) {
                                         checked.push_back(identity.subjectSummary);
                                         if (identity.subjectSummary == "leaf-p384") {
                                             throw Offline();
                                         }
                                         return Combined::good;
                                     }),
                 Offline);
    // The name is recorded before the callback throws, so the failing identity appears here while
    // leaf-esign-no-qscd does not.
    EXPECT_EQ(checked, (std::vector<std::string>{"leaf-esign-qscd", "leaf-p384"}));

    // Without a recorded answer an identity is judged with unknown.
    const auto recorded = catalog.optionsWithRecordedRevocation({first}, environment, facts, now, {});
    // The last argument above is the empty set of recorded answers. Whole options are compared, so
    // the listing must agree with makeOption in every compared field and not just in the state.
    EXPECT_EQ(recorded,
              std::vector<SigningIdentityOption>{catalog.makeOption(first, environment, everything(), Combined::unknown, now)});
    // Gives the same split as the listing above, which asked about this identity and passed over
    // Junk.
    EXPECT_TRUE(catalog.needsRevocationCheck(first, environment, everything(), now));
    EXPECT_FALSE(catalog.needsRevocationCheck(blocked, environment, everything(), now));
}

} // namespace
} // namespace tesk
