/*
 * Checks how TokenIdentityResolver finds the one identity that a certificate fingerprint and an
 * optional persistent reference still stand for. Tables of fake candidates fix the matching rules
 * and the translation of listing errors into resolution errors. The live tests list the test
 * cards, keep the hints, may change which cards are visible, and then resolve; signatures are made
 * inside the body passed to resolve() and verified by OpenSSL. Hints must be taken while their
 * card is still visible.
 */
#include "support/token/TokenIdentityResolver.hpp"

#include "platform/TeskError.hpp"
#include "platform/TeskLocalization.hpp"
#include "support/tests/token/TokenTestSupport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tesk {
namespace {

using testing::fakeCandidate;
using testing::FakeSecurityAdapter;
using testing::opensslFingerprint;
using testing::TestTokens;
using Case = TokenIdentityResolutionError::Reason;

std::optional<PersistentIdentityHint> reference(const std::string& text) {
    return PersistentIdentityHint::make(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The subject of the match, or the resolution error's case.
std::variant<std::string, TokenIdentityResolutionError> outcome(const TokenIdentityResolver& resolver,
                                                                const TokenIdentityResolutionHints& hints) {
    // Only a resolution error becomes a value. Another exception type passes through and fails the
    // test, so a listing error that was not translated would show up.
    try {
        return resolver.matchCandidate(hints).metadata.subjectSummary;
    } catch (const TokenIdentityResolutionError& error) {
        return error;
    }
}

// A reference that finds one candidate decides alone, and the fingerprint must then agree with it;
// one that finds none leaves the choice to the fingerprint. More than one match at either step is
// duplicateMatch. Candidates that are not token-backed or have no private key do not take part.
TEST(TokenIdentityResolver, MatchesByReferenceFirstThenByFingerprint) {
    using Outcome = std::variant<std::string, TokenIdentityResolutionError>;
    const auto err = [](Case c) { return Outcome(TokenIdentityResolutionError(c)); };
    // With reference "ref" and fingerprint "AA", the reference finds "BB": that is
    // changedIdentity, even though "AA" is there too, as the search does not go on to the
    // fingerprint. In the "CC" row the shared reference finds two candidates, so the result is
    // duplicateMatch although the fingerprint matches neither.
    const struct {
        std::string name;
        std::vector<SecurityIdentityCandidate> candidates;
        TokenIdentityResolutionHints hints;
        Outcome expected;
    } cases[] = {
        {"nothing found", {}, {"AA", std::nullopt}, err(Case::disappearedToken)},
        {"fingerprint alone", {fakeCandidate("BB", "other"), fakeCandidate("AA", "one")}, {"AA", std::nullopt},
         Outcome("one")},
        {"lower-case hint matches nothing", {fakeCandidate("AA", "one")}, {"aa", std::nullopt},
         err(Case::disappearedToken)},
        {"put back under a new reference", {fakeCandidate("AA", "one", "new")}, {"AA", reference("old")},
         Outcome("one")},
        {"reference now names another certificate",
         {fakeCandidate("BB", "other", "ref"), fakeCandidate("AA", "one")},
         {"AA", reference("ref")},
         err(Case::changedIdentity)},
        {"two cards, no reference", {fakeCandidate("AA", "a", "r1"), fakeCandidate("AA", "b", "r2")},
         {"AA", std::nullopt}, err(Case::duplicateMatch)},
        {"two cards, the reference of one", {fakeCandidate("AA", "a", "r1"), fakeCandidate("AA", "b", "r2")},
         {"AA", reference("r2")}, Outcome("b")},
        {"two share the reference", {fakeCandidate("AA", "a", "r"), fakeCandidate("BB", "b", "r")},
         {"CC", reference("r")}, err(Case::duplicateMatch)},
        {"ordinary keychain identity is no match", {fakeCandidate("AA", "soft", "", false)}, {"AA", std::nullopt},
         err(Case::disappearedToken)},
        {"identity without a private key is no match", {fakeCandidate("AA", "soft", "r", true, false)},
         {"AA", reference("r")}, err(Case::disappearedToken)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TokenIdentityResolver resolver(std::make_shared<FakeSecurityAdapter>(c.candidates));
        EXPECT_EQ(outcome(resolver, c.hints), c.expected);
    }
}

TEST(TokenIdentityResolver, MapsListingFailures) {
    using R = TokenIdentityRepositoryError;
    // Three listing reasons fold into accessDenied. The status of a securityFailure is kept, -42
    // here, while the component of a malformed identity is not passed on.
    const struct {
        R error;
        TokenIdentityResolutionError expected;
    } cases[] = {
        {R(R::Reason::malformedIdentity, R::Component::identity), TokenIdentityResolutionError(Case::malformedIdentity)},
        {R(R::Reason::securityFailure, -42), TokenIdentityResolutionError(Case::securityFailure, -42)},
        {R(R::Reason::accessDenied), TokenIdentityResolutionError(Case::accessDenied)},
        {R(R::Reason::authenticationFailed), TokenIdentityResolutionError(Case::accessDenied)},
        {R(R::Reason::interactionNotAllowed), TokenIdentityResolutionError(Case::accessDenied)},
        {R(R::Reason::middlewareUnavailable), TokenIdentityResolutionError(Case::unavailableMiddleware)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(outcome(TokenIdentityResolver(FakeSecurityAdapter::failing(c.error)), {"AA", std::nullopt}),
                  (std::variant<std::string, TokenIdentityResolutionError>(c.expected)));
    }
    // An exception that is not a listing error is translated too and ends as malformedIdentity, so
    // its own type does not reach the caller.
    EXPECT_EQ(outcome(TokenIdentityResolver(FakeSecurityAdapter::failing(std::runtime_error("other"))),
                      {"AA", std::nullopt}),
              (std::variant<std::string, TokenIdentityResolutionError>(
                  TokenIdentityResolutionError(Case::malformedIdentity))));
}

TEST(TokenIdentityResolver, ResolveCallsTheBodyOnceAndPassesItsErrorOn) {
    auto withoutKey = fakeCandidate("AA", "one");
    // The fingerprint still matches, so the missing public key is what makes resolve() refuse the
    // candidate, and it has to do so before the body runs.
    withoutKey.certificatePublicKey = nullptr;
    try {
        TokenIdentityResolver(std::make_shared<FakeSecurityAdapter>(std::vector{withoutKey}))
            .resolve({"AA", std::nullopt}, [](const FreshlyResolvedTokenIdentity&) {
                ADD_FAILURE() << "body called";
                return 0;
            });
        ADD_FAILURE() << "an identity without its public key was resolved";
    } catch (const TokenIdentityResolutionError& error) {
        EXPECT_EQ(error, TokenIdentityResolutionError(Case::malformedIdentity));
    }

    const TokenIdentityResolver resolver(std::make_shared<FakeSecurityAdapter>(std::vector{fakeCandidate("AA", "one")}));
    int calls = 0;
    EXPECT_EQ(resolver.resolve({"AA", std::nullopt},
                               [&](const FreshlyResolvedTokenIdentity& identity) {
                                   ++calls;
                                   return identity.metadata.subjectSummary;
                               }),
              "one");
    EXPECT_EQ(calls, 1);
    // The body only throws, so without the explicit int its return type would be void. Its
    // logic_error must come out as it is and not as a resolution error.
    EXPECT_THROW(resolver.resolve({"AA", std::nullopt},
                                  [](const FreshlyResolvedTokenIdentity&) -> int { throw std::logic_error("body"); }),
                 std::logic_error);
}

TEST(TokenIdentityResolutionHints, TextFormIsRedactedAndEqualityUsesBothFields) {
    const TokenIdentityResolutionHints hints{"AB12", reference("pkcs11:secret")};
    std::ostringstream printed;
    printed << hints;
    // The text form hides the fingerprint as well as the reference, so printed hints do not tell
    // which certificate was chosen.
    EXPECT_EQ(printed.str(), "<token identity resolution hints: redacted>");
    EXPECT_EQ(hints.description(), "<token identity resolution hints: redacted>");
    EXPECT_EQ(hints, (TokenIdentityResolutionHints{"AB12", reference("pkcs11:secret")}));
    EXPECT_NE(hints, (TokenIdentityResolutionHints{"AB12", std::nullopt}));
    EXPECT_NE(hints, (TokenIdentityResolutionHints{"ab12", reference("pkcs11:secret")}));
}

TEST(TokenIdentityResolutionError, Descriptions) {
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(TokenIdentityResolutionError(Case::securityFailure, -25300).errorDescription(),
              "The card middleware could not resolve the selected token identity (PKCS#11 error 0xFFFF9D2C).");
    EXPECT_EQ(TokenIdentityResolutionError(Case::securityFailure, 0xE0).errorDescription(),
              "The card middleware could not resolve the selected token identity (PKCS#11 error 0xE0).");
    EXPECT_EQ(TokenIdentityResolutionError(Case::duplicateMatch).errorDescription(),
              "More than one current token identity matches the selection.");
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(TokenIdentityResolutionError(Case::securityFailure, 5).errorDescription(),
              "Software pro čipové karty nemohl najít vybranou identitu na kartě (chyba PKCS#11 0x5).");
    EXPECT_EQ(TokenIdentityResolutionError(Case::disappearedToken).errorDescription(),
              "Vybraná identita na kartě už není k dispozici.");
    // An empty list drops the Czech choice, which would otherwise stay on for later tests.
    teskSetPreferredLanguages({});
}

class TokenIdentityResolverLiveTest : public ::testing::Test {
protected:
    void SetUp() override { TestTokens::prepare(); }

    // Lists the cards as they are now and returns the hints of the match numbered `which`, counted
    // from 0. `seen` goes up only when the fingerprint matches, because && skips its right side
    // otherwise: with alice, alice, bob listed, which = 1 gives the second alice. Throws when
    // there are too few matches.
    static TokenIdentityResolutionHints hintsFor(const std::string& certificate, std::size_t which = 0) {
        std::size_t seen = 0;
        for (const auto& metadata : TokenIdentityRepository(TestTokens::card()).enumerateIdentities()) {
            if (metadata.certificateSHA256 == opensslFingerprint(certificate) && seen++ == which) {
                return TokenIdentityResolutionHints::from(metadata);
            }
        }
        throw std::runtime_error("no such identity");
    }

    // Resolves with a body that does nothing, so it tests the search without asking for a
    // signature. The default argument is evaluated at each call, so TestTokens::card() is asked
    // anew each time. std::nullopt means the identity was resolved.
    static std::optional<TokenIdentityResolutionError> resolutionError(
        const TokenIdentityResolutionHints& hints,
        std::shared_ptr<const PlatformTokenModule> card = TestTokens::card()) {
        try {
            TokenIdentityResolver(card).resolve(hints, [](const FreshlyResolvedTokenIdentity&) { return 0; });
        } catch (const TokenIdentityResolutionError& error) {
            return error;
        }
        return std::nullopt;
    }
};

TEST_F(TokenIdentityResolverLiveTest, AChosenIdentitySignsWhatOpensslVerifies) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{'p', 'd', 'f'});
    // An RSA PKCS#1 v1.5 signature wraps the digest together with the identifier of its algorithm,
    // so OpenSSL has to be told that it is SHA-256. ECDSA signs the bare digest and needs no
    // option.
    const struct {
        std::string certificate;
        PlatformTokenSignatureScheme scheme;
        std::string options;
    } cases[] = {
        {"alice", PlatformTokenSignatureScheme::rsaPkcs1v15, "-pkeyopt digest:sha256"},
        {"bob", PlatformTokenSignatureScheme::ecdsa, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        const auto hints = hintsFor(c.certificate);
        // Must come after hintsFor(), so that its listing is not counted, and inside the loop, so
        // that alice's login is not counted for bob.
        TestTokens::resetCalls();
        const auto signature = TokenIdentityResolver(TestTokens::card()).resolve(hints, [&](const FreshlyResolvedTokenIdentity& identity) {
            EXPECT_EQ(identity.metadata.certificateSHA256, hints.certificateSHA256);
            EXPECT_EQ(identity.certificateDerBytes, testing::fixtureCertificate(c.certificate));
            // Resolving alone never logs in; only the signature does.
            EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
            return identity.privateKey->signDigest(c.scheme, PlatformDigestAlgorithm::sha256, digest);
        });
        EXPECT_TRUE(TestTokens::opensslVerifies(c.certificate, digest, signature, c.options));
        EXPECT_EQ(TestTokens::calls("C_Login"), 1U);
    }
}

TEST_F(TokenIdentityResolverLiveTest, ACancelledPinDialogIsTheUsersCancellation) {
    const auto hints = hintsFor("bob");
    TestTokens::pinentry("cancel");
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{1});
    // The cancellation starts inside the body, so it must leave resolve() as a
    // TeskCancellationError and not be turned into a resolution error.
    try {
        TokenIdentityResolver(TestTokens::card()).resolve(hints, [&](const FreshlyResolvedTokenIdentity& identity) {
            return identity.privateKey->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256,
                                                   digest);
        });
        ADD_FAILURE() << "a cancelled PIN dialog signed";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::qpinEntry);
        EXPECT_EQ(error.diagnosticCode().description(), "cancellation.qpin-entry");
    }
    // The dialog runs once and is not shown again after the cancel, and without a PIN no login is
    // tried.
    EXPECT_EQ(TestTokens::pinentryRuns(), 1);
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
}

TEST_F(TokenIdentityResolverLiveTest, GoneAndAmbiguousIdentitiesAreRefused) {
    TestTokens::showOnly({"Tesk A", "Tesk B"});
    const auto onA = hintsFor("alice", 0);
    const auto onB = hintsFor("alice", 1);
    // Both hints carry the same fingerprint. The rest of the test needs the references to differ,
    // so equal ones end it here.
    ASSERT_NE(onA.persistentReference, onB.persistentReference);

    // Two cards with the same certificate: the fingerprint alone is ambiguous, the reference
    // decides, and the other card's key signs nothing in its place.
    EXPECT_EQ(resolutionError({onA.certificateSHA256, std::nullopt}), TokenIdentityResolutionError(Case::duplicateMatch));
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{2});
    const auto signature = TokenIdentityResolver(TestTokens::card()).resolve(onB, [&](const FreshlyResolvedTokenIdentity& identity) {
        // Both cards share the certificate, so the signature check below cannot tell which card
        // signed. This comparison shows which one was chosen.
        EXPECT_EQ(identity.metadata.persistentReferenceHint, onB.persistentReference);
        return identity.privateKey->signDigest(PlatformTokenSignatureScheme::rsaPkcs1v15,
                                               PlatformDigestAlgorithm::sha256, digest);
    });
    EXPECT_TRUE(TestTokens::opensslVerifies("alice", digest, signature, "-pkeyopt digest:sha256"));

    // The reference of Bob's identity with Alice's fingerprint: the reference decides, and it
    // now names another certificate.
    const auto bob = hintsFor("bob");
    EXPECT_EQ(resolutionError({onA.certificateSHA256, bob.persistentReference}),
              TokenIdentityResolutionError(Case::changedIdentity));

    // Card B pulled: its reference is gone, yet its certificate is still on card A.
    TestTokens::setHidden("Tesk B", true);
    // The search falls back to the fingerprint, and with Tesk B hidden only one alice is left, so
    // there is no duplicateMatch as there was above.
    EXPECT_FALSE(resolutionError(onB).has_value());
    TestTokens::setHidden("Tesk A", true);
    EXPECT_EQ(resolutionError(onA), TokenIdentityResolutionError(Case::disappearedToken));

    TestTokens::showOnly({"Tesk A", "Tesk D"});
    // The wanted identity is present on Tesk A, but resolving depends on the whole listing, and
    // the bad certificate object on Tesk D makes that fail.
    EXPECT_EQ(resolutionError(onA), TokenIdentityResolutionError(Case::malformedIdentity));

    // The module fails before there is anything to match, so the hints play no part.
    EXPECT_EQ(resolutionError(onA, TestTokens::cardWithModule(TestTokens::failingModulePath())),
              TokenIdentityResolutionError(Case::unavailableMiddleware));
}

} // namespace
} // namespace tesk
