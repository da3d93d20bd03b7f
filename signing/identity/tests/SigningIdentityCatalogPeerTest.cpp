/*
 * Runs the asynchronous identity listing against a peer started for the test, so the revocation
 * answers come from actual requests and not from a script. Three fixture certificates are wrapped
 * as token identities; for an identity it wants checked, the catalog calls the lambda, which asks
 * the live checker, records the answer and hands it back. The assertions then tie those answers to
 * the reason codes, the eligibility state and the place in the sorted result.
 */
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "signing/identity/SigningIdentityCatalog.hpp"

#include "signing/evidence/tests/EvidenceFixtures.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace evidencetest;
using Combined = RevocationCombination::Combined;

// The key type and size are not filled in here. The subject is the bare fixture name, which the
// recorded answers and the assertions use to tell the identities apart.
TokenIdentityMetadata identityOf(const std::string& name) {
    TokenIdentityMetadata identity;
    identity.isTokenBacked = true;
    identity.certificateDerBytes = fixture(name + ".der");
    const auto fingerprint = Sha256Fingerprint::digest(identity.certificateDerBytes);
    for (const auto byte : fingerprint.rawBytes()) {
        constexpr char digits[] = "0123456789ABCDEF";
        // High nibble first: byte 0x3C appends "3" and then "C", so the 32 digest bytes become 64
        // uppercase characters.
        identity.certificateSHA256 += digits[byte >> 4];
        identity.certificateSHA256 += digits[byte & 0x0f];
    }
    identity.subjectSummary = name;
    return identity;
}

bool mentions(const SigningIdentityOption& option, const std::string& code) {
    return std::ranges::any_of(option.reasonLines, [&](const auto& line) { return line.code == code; });
}

// The asynchronous listing with the live identity checker, whose OCSP and CRL requests go to a
// loopback responder and file server.
TEST(SigningIdentityCatalogPeer, ListsWithLiveRevocationChecks) {
    const auto peer = startPeer();
    const auto transport = std::make_shared<RoutedTransport>(peer->origin());
    const auto candidates = std::make_shared<LocalCertificateCandidateProvider>(
        std::vector<CertificateDer>{fixture("ca.der"), fixture("root.der")}, CmsLimits::standard,
        [](const std::vector<CertificateDer>&) -> std::optional<std::vector<CertificateDer>> { return std::nullopt; });
    const LiveSigningIdentityRevocationChecker checker(transport, std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                       std::make_shared<CrlCache>(OcspCachePolicy::standard), candidates,
                                                       CmsLimits::standard);
    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    const auto environment = loader.load(PdfPreflightOutcome::allowQes);
    const SigningIdentityCatalog catalog(candidates, CmsLimits::standard);
    // Taken once and given to both the catalog and the checker, so both judge the certificates at
    // the same instant.
    const auto now = std::chrono::system_clock::now();
    const auto facts = [](const TokenIdentityMetadata&) { return SigningIdentityDeviceFacts::unknown; };

    std::map<std::string, Combined> answered;
    const auto options = catalog.loadOptions(
        {identityOf("leaf"), identityOf("revoked"), identityOf("nosource")}, environment, facts, now,
        [&](const TokenIdentityMetadata& identity) {
            const auto status = checker.revocationStatus(identity.certificateDerBytes, now);
            answered[identity.subjectSummary] = status;
            return status;
        });
    // Comparing whole maps also shows that the three identities were all checked, since a skipped
    // one would have no entry.
    EXPECT_EQ(answered, (std::map<std::string, Combined>{
                            {"leaf", Combined::good}, {"revoked", Combined::revoked}, {"nosource", Combined::unknown}}));
    ASSERT_EQ(options.size(), 3U);
    for (const auto& option : options) {
        SCOPED_TRACE(option.subjectSummary);
        EXPECT_EQ(mentions(option, "certificate-revoked-or-suspended"), option.subjectSummary == "revoked");
        EXPECT_EQ(mentions(option, "revocation-status-unknown"), option.subjectSummary == "nosource");
        EXPECT_EQ(option.eligibility.state == QesEligibilityState::blocked, option.subjectSummary == "revoked");
    }
    // The revoked identity went in second; being blocked moves it behind the other two.
    EXPECT_EQ(options.back().subjectSummary, "revoked");
}

} // namespace
} // namespace tesk
