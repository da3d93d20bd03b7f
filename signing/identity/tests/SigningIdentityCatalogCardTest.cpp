/*
 * Runs the identity catalog end to end against test cards: it lists the identities, probes each
 * key for what the device can do, loads the signing environment and asks for the options. Device
 * facts and revocation answers reach the catalog through callbacks, and one candidate provider
 * serves both the catalog and the revocation checker. The resulting options are then checked for
 * state, order, chosen algorithm and number of revocation lookups.
 */
#include "signing/identity/CardKeySignature.hpp"
#include "signing/environment/SigningEnvironmentLoader.hpp"
#include "signing/identity/SigningIdentityCatalog.hpp"
#include "support/ByteStringLess.hpp"

#include "der/x509/X509CertificateSummary.hpp"
#include "platform/token/tests/support/TestTokens.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tesk {
namespace {

using testing::TestTokens;
using S = DerSignatureAlgorithm;
using Combined = RevocationCombination::Combined;

// The identities of the test cards as the planning interface lists them, with the device facts
// probed through the card layer, against the shipped snapshot and the built-in policies.
TEST(SigningIdentityCatalogCard, ListsTheIdentitiesOfTheCards) {
    TestTokens::prepare();
    TestTokens::showOnly({"Tesk A", "Tesk F"});
    const auto card = TestTokens::card();
    const auto identities = TokenIdentityRepository(card).enumerateIdentities();
    ASSERT_EQ(identities.size(), 4U);

    // Keyed by the certificate bytes, because the card's own listing and the repository's metadata
    // are different types and these bytes are what links them.
    std::map<std::vector<std::uint8_t>, SigningIdentityDeviceFacts, ByteStringLess> probed;
    for (const auto& identity : card->listIdentities()) {
        // Must stay ahead of the probe, which dereferences the private key.
        ASSERT_TRUE(identity.privateKey);
        const X509CertificateSummary summary(identity.certificateDer, CmsLimits::standard);
        probed[identity.certificateDer] = {
            probeSigningDeviceCapabilities(*identity.privateKey, summary.subjectPublicKeyInfoDerBytes())};
    }
    const auto deviceFacts = [&](const TokenIdentityMetadata& identity) {
        const auto found = probed.find(identity.certificateDerBytes);
        // An identity that was not probed is answered with unknown; looking it up with operator[]
        // would add an empty entry instead.
        return found == probed.end() ? SigningIdentityDeviceFacts::unknown : found->second;
    };

    const SigningEnvironmentLoader loader(std::make_shared<SystemUtcClock>(), SignatureAlgorithmPolicy::builtIn());
    const auto environment = loader.load(PdfPreflightOutcome::allowQes);
    const auto candidates = std::make_shared<LocalCertificateCandidateProvider>(std::vector<CertificateDer>{},
                                                                               CmsLimits::standard, card);
    const SigningIdentityCatalog catalog(candidates, CmsLimits::standard);
    // The test certificates name no OCSP responder and no CRL: the live checker asks nobody and
    // answers unknown.
    const auto checker = loader.makeRevocationChecker(candidates);
    // Read once, so eligibility and revocation are judged at the same moment.
    const auto now = std::chrono::system_clock::now();
    int checks = 0;
    // The callback captures local variables by reference and counts its calls for the comparison
    // further down.
    const auto options = catalog.loadOptions(identities, environment, deviceFacts, now,
                                             [&](const TokenIdentityMetadata& identity) {
                                                 ++checks;
                                                 const auto status = checker->revocationStatus(identity.certificateDerBytes, now);
                                                 EXPECT_EQ(status, Combined::unknown);
                                                 return status;
                                             });
    ASSERT_EQ(options.size(), 4U);

    std::map<std::string, std::optional<S>> algorithms;
    int unblocked = 0;
    for (const auto& option : options) {
        algorithms[option.subjectSummary] = option.selectedAlgorithm;
        EXPECT_TRUE(option.isTokenBacked);
        // The test CA is in no trusted list: never a qualified signature.
        EXPECT_NE(option.eligibility.state, QesEligibilityState::qesEligible) << option.subjectSummary;
        EXPECT_NE(option.eligibility.state, QesEligibilityState::qualifiedCertificateQscdUnconfirmed);
        // The comparison adds 1 for each option that is not blocked.
        unblocked += option.eligibility.state != QesEligibilityState::blocked;
    }
    // An identity that is already blocked is not looked up. The equality relies on the checker
    // answering unknown, since a revoked answer would block an option after its lookup had been
    // counted.
    EXPECT_EQ(checks, unblocked);
    for (std::size_t i = 1; i < options.size(); ++i) {
        // Asks whether the later option precedes the earlier one, so ties are accepted in either
        // order.
        EXPECT_FALSE(SigningIdentityOption::precedes(options[i], options[i - 1]));
    }
    // The RSA key gets PSS, in line with the policy placing it ahead of PKCS #1.
    for (const auto& [subject, algorithm] : algorithms) {
        SCOPED_TRACE(subject);
        if (subject.find("Alice RSA") != std::string::npos) {
            EXPECT_EQ(algorithm, S::rsaPssWithSha256);
        } else if (subject.find("Bob EC") != std::string::npos) {
            EXPECT_EQ(algorithm, S::ecdsaWithSha256);
        } else if (subject.find("Frank EC") != std::string::npos) {
            EXPECT_EQ(algorithm, S::ecdsaWithSha384);
        }
    }
}

} // namespace
} // namespace tesk
