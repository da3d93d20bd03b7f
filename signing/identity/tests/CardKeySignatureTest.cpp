/*
 * Exercises signing with card keys end to end: a test token lists identities, their keys are
 * probed and used to sign, and the openssl command line checks the signatures independently. Other
 * tests provoke failures through the test token's switches (hidden mechanisms, PIN dialog modes,
 * spoiled signatures) and check which error comes out. Those switches are shared state, so the
 * fixture prepares the tokens before each test, and within a test the order of the steps matters.
 * Fixture certificates are read from files and matched to the card's listing by their bytes.
 */
#include "signing/identity/CardKeySignature.hpp"
#include "signing/identity/ResolvedSigningIdentity.hpp"
#include "signing/identity/SignatureAlgorithmSelector.hpp"

#include "der/x509/X509CertificateSummary.hpp"
#include "platform/token/tests/support/TestTokens.hpp"

#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tesk {
namespace {

using testing::TestTokens;
using S = DerSignatureAlgorithm;
using Support = SigningDeviceCapabilities::AlgorithmSupport;

// A file that cannot be opened gives an empty vector instead of an error, so a wrong name shows up
// later, as a certificate that is not listed or cannot be parsed.
std::vector<std::uint8_t> fixtureBytes(const std::string& name) {
    std::ifstream in(TestTokens::fixture() / "certs" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The listed identity of a fixture certificate ("alice", "bob", "frank", "gina").
PlatformTokenIdentity identityOf(const std::string& certificate) {
    // The whole DER encoding is compared, so a token holding another certificate for the same
    // person or key does not match.
    const auto der = fixtureBytes(certificate + ".der");
    for (auto& identity : TestTokens::card()->listIdentities()) {
        if (identity.certificateDer == der) {
            return identity;
        }
    }
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded here and an empty identity goes back to the caller.
    ADD_FAILURE() << certificate << " is not listed";
    return {};
}

std::vector<std::uint8_t> publicKeyOf(const std::string& certificate) {
    return X509CertificateSummary(fixtureBytes(certificate + ".der"), CmsLimits::standard).subjectPublicKeyInfoDerBytes();
}

// The private key comes from the card and the public key from the certificate file, so the probe
// is given the two halves of the pair separately.
SigningDeviceCapabilities probe(const std::string& certificate) {
    return probeSigningDeviceCapabilities(*identityOf(certificate).privateKey, publicKeyOf(certificate));
}

// openssl dgst -verify over the message with the certificate's public key.
bool opensslVerifies(const std::string& certificate, S algorithm, const std::vector<std::uint8_t>& message,
                     const std::vector<std::uint8_t>& signature) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-card-verify-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before openssl is started; a named stream would still be open then.
    std::ofstream(folder / "message", std::ios::binary)
        .write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
    std::ofstream(folder / "signature", std::ios::binary)
        .write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
    const auto pem = TestTokens::fixture() / "certs" / (certificate + ".pem");
    // The order must follow the numeric values of the digest enumeration, because the result of
    // derDigestAlgorithm is cast to an index: 0 picks SHA-256, 1 SHA-384 and 2 SHA-512.
    const char* digests[] = {"-sha256", "-sha384", "-sha512"};
    // openssl dgst takes a public key and not a certificate, hence the first command; joined with
    // &&, a failed extraction also makes the whole status non-zero.
    std::string command = "openssl x509 -in '" + pem.string() + "' -pubkey -noout > '" + (folder / "key").string() +
                          "' && openssl dgst " + digests[static_cast<int>(derDigestAlgorithm(algorithm))] +
                          " -verify '" + (folder / "key").string() + "' -signature '" +
                          (folder / "signature").string() + "'";
    // For an RSA key openssl assumes PKCS #1 v1.5 padding unless told otherwise. The salt length
    // is set to the digest length, so a PSS signature with any other salt length fails here.
    if (derFamily(algorithm) == DerSignatureAlgorithmFamily::rsaPss) {
        command += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
    }
    command += " '" + (folder / "message").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::filesystem::remove_all(folder);
    // Only zero means verified. Every other status reads as false, whether the signature is wrong
    // or openssl could not run, so a false result means something only beside a true one for the
    // same key.
    return status == 0;
}

class CardKeySignature : public ::testing::Test {
protected:
    // Preparing comes first, then the view is narrowed to the two tokens that these tests use.
    void SetUp() override {
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A", "Tesk F"});
    }
};

const std::vector<S> kRsa{S::rsaPkcs1WithSha256, S::rsaPkcs1WithSha384, S::rsaPkcs1WithSha512,
                          S::rsaPssWithSha256,   S::rsaPssWithSha384,   S::rsaPssWithSha512};
const std::vector<S> kEcdsa{S::ecdsaWithSha256, S::ecdsaWithSha384, S::ecdsaWithSha512};

// Follows a key from the probe to the algorithm choice, first with all mechanisms present and then
// with some hidden. The hiding stays in force to the end of the test, so the checks of the full
// card must come first.
TEST_F(CardKeySignature, ProbeReportsWhatTheKeyPairCanDo) {
    for (const char* rsa : {"alice", "gina"}) {
        SCOPED_TRACE(rsa);
        const auto capabilities = probe(rsa);
        // The report has an entry for each of the nine algorithms, six RSA and three ECDSA, even
        // where the key cannot perform them; that is why the description says 9 reported and 6
        // performable.
        EXPECT_EQ(capabilities.support().size(), 9u);
        EXPECT_EQ(capabilities.performableAlgorithms(), std::set<S>(kRsa.begin(), kRsa.end()));
        EXPECT_EQ(capabilities.description(), "SigningDeviceCapabilities(reported: 9, performable: 6)");
        // With an RSA public key the ECDSA algorithms cannot even be verified, which is a stronger
        // statement than the card being unable to sign with them.
        for (const auto algorithm : kEcdsa) {
            EXPECT_FALSE(capabilities.algorithmSupport(algorithm).canVerify);
        }
    }
    for (const char* ec : {"bob", "frank"}) {
        SCOPED_TRACE(ec);
        const auto capabilities = probe(ec);
        EXPECT_EQ(capabilities.performableAlgorithms(), std::set<S>(kEcdsa.begin(), kEcdsa.end()));
    }

    // What the selector makes of them under the built-in policy.
    const SignatureAlgorithmSelector selector(SignatureAlgorithmPolicy::builtIn());
    // Each call probes the card again, so mechanisms hidden later take effect. The certificate's
    // start of validity also serves as the time of selection, which keeps the outcome independent
    // of the clock.
    const auto selectFor = [&](const std::string& name) {
        const X509CertificateSummary summary(fixtureBytes(name + ".der"), CmsLimits::standard);
        const SigningKeyProfile key{X509SubjectPublicKeyInfo(summary.subjectPublicKeyInfoDerBytes(), CmsLimits::standard),
                                    summary.notValidBefore()};
        return selector.select(key, probe(name), summary.notValidBefore()).algorithm;
    };
    // Both alice and gina can perform all six RSA algorithms, so this shows a preference for PSS.
    // Likewise bob and frank can each perform all three ECDSA algorithms, yet get different
    // digests, so that choice does not come from the card's abilities.
    EXPECT_EQ(selectFor("alice"), S::rsaPssWithSha256);
    EXPECT_EQ(selectFor("bob"), S::ecdsaWithSha256);
    EXPECT_EQ(selectFor("frank"), S::ecdsaWithSha384);

    // A card without PSS falls back to PKCS #1 v1.5; one without ECDSA performs nothing for bob.
    for (const CK_MECHANISM_TYPE hidden : {CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS,
                                           CKM_SHA512_RSA_PKCS_PSS, CKM_ECDSA}) {
        // The raw and the hashing PSS mechanisms must all go, since a PSS signature can be made
        // through either kind. For ECDSA hiding CKM_ECDSA is enough to leave bob with nothing.
        TestTokens::hideMechanism(hidden);
    }
    EXPECT_EQ(selectFor("alice"), S::rsaPkcs1WithSha256);
    // The card can no longer make the signature, but the public key still fits the algorithm, so
    // only the first of the two flags drops to false.
    EXPECT_EQ(probe("alice").algorithmSupport(S::rsaPssWithSha256), (Support{false, true}));
    const auto bob = probe("bob");
    EXPECT_EQ(bob.description(), "SigningDeviceCapabilities(reported: 9, performable: 0)");
    try {
        // Selection must throw here; reaching the next line is itself the failure.
        selectFor("bob");
        ADD_FAILURE() << "selected without ECDSA";
    } catch (const SignatureAlgorithmSelectionError& error) {
        EXPECT_EQ(error.reason, SignatureAlgorithmSelectionErrorReason::deviceCannotPerformAllowedAlgorithm);
    }

    const ResolvedSigningIdentity resolved(fixtureBytes("bob.der"), bob, true);
    EXPECT_EQ(resolved.certificateFingerprint(), Sha256Fingerprint::digest(fixtureBytes("bob.der")));
    EXPECT_EQ(resolved.description(),
              "ResolvedSigningIdentity(token-backed: true, SigningDeviceCapabilities(reported: 9, performable: 0))");
    // Certificate and capabilities are the same on both sides, so only the token-backed flag can
    // make the two unequal.
    EXPECT_NE(resolved, ResolvedSigningIdentity(fixtureBytes("bob.der"), bob, false));
}

// Signs each case twice, once with the card's hashing mechanisms available and once with only the
// raw ones, and has openssl judge both results.
TEST_F(CardKeySignature, SignaturesVerifyWithOpenssl) {
    const std::vector<std::uint8_t> message{'T', 'e', 's', 'k', ' ', 's', 'i', 'g', 'n', 's'};
    struct Case {
        std::string certificate;
        S algorithm;
        CK_MECHANISM_TYPE onCard;  // the hashing mechanism SoftHSM2 offers
        CK_MECHANISM_TYPE raw;
    };
    // Where the last two columns differ, the card can hash by itself or sign a value prepared by
    // the caller. The ECDSA rows name CKM_ECDSA twice, as they go through the raw mechanism in
    // both rounds.
    std::vector<Case> cases{
        {"bob", S::ecdsaWithSha256, CKM_ECDSA, CKM_ECDSA},
        {"frank", S::ecdsaWithSha384, CKM_ECDSA, CKM_ECDSA},
        {"gina", S::rsaPssWithSha256, CKM_SHA256_RSA_PKCS_PSS, CKM_RSA_PKCS_PSS},
        {"alice", S::rsaPkcs1WithSha256, CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS},
        {"alice", S::rsaPkcs1WithSha384, CKM_SHA384_RSA_PKCS, CKM_RSA_PKCS},
        {"alice", S::rsaPkcs1WithSha512, CKM_SHA512_RSA_PKCS, CKM_RSA_PKCS},
        {"alice", S::rsaPssWithSha256, CKM_SHA256_RSA_PKCS_PSS, CKM_RSA_PKCS_PSS},
        {"alice", S::rsaPssWithSha384, CKM_SHA384_RSA_PKCS_PSS, CKM_RSA_PKCS_PSS},
        {"alice", S::rsaPssWithSha512, CKM_SHA512_RSA_PKCS_PSS, CKM_RSA_PKCS_PSS},
    };
    // The round without hiding has to run first, because nothing in the loop brings a hidden
    // mechanism back.
    for (const bool hashingHidden : {false, true}) {
        if (hashingHidden) {
            for (const auto& c : cases) {
                // Without this test CKM_ECDSA would be hidden as well, and bob and frank would
                // have no mechanism left to sign with in the second round.
                if (c.onCard != c.raw) {
                    TestTokens::hideMechanism(c.onCard);
                }
            }
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.certificate + " " + std::string(rawValue(c.algorithm)) + (hashingHidden ? " raw" : ""));
            const auto key = identityOf(c.certificate).privateKey;
            ASSERT_TRUE(key);
            const auto signature = createKeySignature(message, c.algorithm, *key, 1024);
            // The signature verifies the same way whichever route made it, so the mechanism last
            // used is the only sign that the intended route was taken.
            EXPECT_EQ(TestTokens::lastSignMechanism(), hashingHidden ? c.raw : c.onCard);
            EXPECT_TRUE(opensslVerifies(c.certificate, c.algorithm, message, signature));
            auto changed = message;
            // Flipping the lowest bit turns the first letter from 'T' into 'U'. The signature must
            // then fail, which shows that the check above does not simply accept everything.
            changed[0] ^= 1;
            EXPECT_FALSE(opensslVerifies(c.certificate, c.algorithm, changed, signature));
        }
    }
}

TEST_F(CardKeySignature, SignatureValueBounds) {
    const std::vector<std::uint8_t> message{1, 2, 3};
    const auto gina = identityOf("gina").privateKey;
    // RSA-2048 values are exactly 256 bytes.
    EXPECT_EQ(createKeySignature(message, S::rsaPssWithSha256, *gina, 256).size(), 256u);
    try {
        // One byte below the real length of 256 is enough for refusal: the value is rejected whole
        // and not cut to fit.
        createKeySignature(message, S::rsaPssWithSha256, *gina, 255);
        ADD_FAILURE() << "a 256-byte value passed a maximum of 255";
    } catch (const SignatureValueProviderError& error) {
        EXPECT_EQ(error.reason, SignatureValueProviderErrorReason::signatureValueOutOfBounds);
    }
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // With a maximum of 256 both ends of the range are inclusive: 1 and 256 pass, while 0 and 257
    // are refused.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{256, true}, Case{257, false}}) {
        SCOPED_TRACE(c.size);
        bool accepted = true;
        try {
            // A throw skips the size comparison and lands in the handler, so each size is judged
            // either by its length or by its error, and `accepted` records which happened.
            EXPECT_EQ(checkedSignatureValue(std::vector<std::uint8_t>(c.size, 7), 256).size(), c.size);
        } catch (const SignatureValueProviderError& error) {
            EXPECT_EQ(error.reason, SignatureValueProviderErrorReason::signatureValueOutOfBounds);
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted);
    }
}

// Returns the exception as a value, so that a test can restore settings before judging it; nullptr
// means that signing succeeded. The algorithm is fixed to ECDSA, so a certificate with an RSA key
// fails for that reason alone.
std::exception_ptr failureOfSigning(const std::string& certificate) {
    try {
        createKeySignature(std::vector<std::uint8_t>{1}, S::ecdsaWithSha256, *identityOf(certificate).privateKey, 1024);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Separates a user who cancelled from a key operation that failed: the first must surface as a
// cancellation with the card authorization as its origin, the second as a signature error with a
// fixed message.
TEST_F(CardKeySignature, CancelledAuthorizationIsACancellation) {
    const auto expectCancellation = [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TeskCancellationError& error) {
            EXPECT_EQ(error.origin, TeskCancellationError::Origin::cardAuthorization);
        } catch (...) {
            ADD_FAILURE() << "not a cancellation";
        }
    };
    const auto expectKeyOperationFailed = [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SignatureValueProviderError& error) {
            EXPECT_EQ(error.reason, SignatureValueProviderErrorReason::keyOperationFailed);
            EXPECT_EQ(error.userMessage(), "The card could not complete the signature. Nothing was signed.");
        } catch (...) {
            ADD_FAILURE() << "not keyOperationFailed";
        }
    };
    // The PIN dialog cancelled.
    TestTokens::pinentry("cancel");
    expectCancellation(failureOfSigning("bob"));
    // The PIN pad cancelled: the module answers CKR_FUNCTION_CANCELED.
    TestTokens::pinentry("answer");
    TestTokens::setProtectedPath("Tesk A", true);
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once the variable is unset, and it is needed again to restore it.
    const std::string pin = std::getenv("TESK_TEST_WRAPPER_PIN");
    ::unsetenv("TESK_TEST_WRAPPER_PIN");
    // The failure is only stored here and judged after the variable is back, so later steps find
    // the PIN in place again.
    const auto padCancelled = failureOfSigning("bob");
    ::setenv("TESK_TEST_WRAPPER_PIN", pin.c_str(), 1);
    expectCancellation(padCancelled);
    TestTokens::setProtectedPath("Tesk A", false);
    // An unsupported mechanism, or no error at all: the key operation failed.
    TestTokens::pinentry("answer");
    // alice has an RSA key and the helper asks for ECDSA, so the PIN is in order but the mechanism
    // does not fit.
    expectKeyOperationFailed(failureOfSigning("alice"));
    // A null pointer is a permitted argument and stands for a failure without a card error; it
    // gets the same general account.
    expectKeyOperationFailed(translateKeySignatureError(nullptr));
    const PlatformTokenError other(PlatformTokenErrorReason::callFailed, CKR_FUNCTION_FAILED);
    expectKeyOperationFailed(translateKeySignatureError(&other));
}

// What the user can act on about the PIN is said as the card layer says it, each under its own
// code, never as a failed key operation.
TEST_F(CardKeySignature, ARefusedOrLockedPinOrAMissingPinDialogIsSaidAsSuch) {
    using R = SignatureValueProviderErrorReason;
    const auto expectCardAccount = [](std::exception_ptr failure, R reason, const std::string& message) {
        try {
            std::rethrow_exception(failure);
        } catch (const SignatureValueProviderError& error) {
            EXPECT_EQ(error.reason, reason);
            EXPECT_EQ(error.userMessage(), message);
        } catch (...) {
            ADD_FAILURE() << "not a SignatureValueProviderError";
        }
    };
    const std::string unblock = "It is usually unblocked with the card's PUK in the tools of the card's issuer. "
                                "Nothing was signed.";
    // The order of the rows matters: the checks against the card below pick their expected
    // messages by index (1, 4, 6 and 7), so a new row belongs at the end.
    const struct {
        PlatformTokenError card;
        R reason;
        std::string message;
    } cases[] = {
        {PlatformTokenError::pinRefused(PlatformTokenPinTries::notSaid), R::pinNotAccepted,
         "The card refused the PIN. Nothing was signed."},
        {PlatformTokenError::pinRefused(PlatformTokenPinTries::few), R::pinNotAcceptedFewTriesLeft,
         "The card refused the PIN. Only a few tries are left before the card locks it. Nothing was signed."},
        {PlatformTokenError::pinRefused(PlatformTokenPinTries::last), R::pinNotAcceptedFewTriesLeft,
         "The card refused the PIN. One try is left: one more wrong PIN locks the card. Nothing was signed."},
        {PlatformTokenError::pinLockedByThisEntry(), R::pinLocked,
         "The card refused the PIN and has now locked it, so the card cannot sign. " + unblock},
        {PlatformTokenError(PlatformTokenErrorReason::pinLocked), R::pinLocked,
         "The card's PIN is locked after too many wrong entries, so the card cannot sign. " + unblock},
        {PlatformTokenError::missingPinEntry("pinentry-qt"), R::pinEntryMissing,
         "No PIN dialog program is installed, so the card could not be used. Install the package \"pinentry-qt\" and "
         "try again. Nothing was signed."},
        {PlatformTokenError(PlatformTokenErrorReason::pinEntryEmpty), R::pinNotEntered,
         "No PIN was entered, so the card was not asked to sign. Nothing was signed."},
        {PlatformTokenError::pinEntryNotShown(TestTokens::pinentryPath(), ""), R::pinEntryNotShown,
         "The PIN dialog \"" + TestTokens::pinentryPath() + "\" could not be shown on this desktop. Nothing was signed."},
    };
    // First the translation alone, on errors built by hand. This covers accounts that the card
    // steps below do not produce, such as the last try or a missing dialog program.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expectCardAccount(translateKeySignatureError(&c.card), c.reason, c.message);
    }

    // The card itself: SoftHSM2 counts a wrong PIN, a locked PIN gets no dialog.
    TestTokens::pinentry("answer-wrong");
    expectCardAccount(failureOfSigning("bob"), R::pinNotAcceptedFewTriesLeft, cases[1].message);
    TestTokens::pinentry("answer-empty");
    expectCardAccount(failureOfSigning("bob"), R::pinNotEntered, cases[6].message);
    TestTokens::pinentry("no-display");
    expectCardAccount(failureOfSigning("bob"), R::pinEntryNotShown, cases[7].message);
    TestTokens::reportPinState("Tesk A", TestTokens::PinState::locked);
    TestTokens::pinentry("answer");
    expectCardAccount(failureOfSigning("bob"), R::pinLocked, cases[4].message);
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
    TestTokens::reportPinState("Tesk A", TestTokens::PinState::fine);
    // With the state set back to fine the same key signs again, so the refusals before it leave
    // nothing behind that blocks a later signature.
    EXPECT_EQ(failureOfSigning("bob"), nullptr);
}

// Spoils what the card returns for a signature and expects the bounds error for both an RSA and an
// ECDSA key.
TEST_F(CardKeySignature, ACardValueOfNoPossibleLengthIsOutOfBounds) {
    using Fault = TestTokens::SignFault;
    for (const auto fault : {Fault::noLength, Fault::empty, Fault::beyondAnyCard}) {
        for (const std::string certificate : {"alice", "bob"}) {
            SCOPED_TRACE(certificate + " " + std::to_string(static_cast<int>(fault)));
            // The fault is set anew in every round, before the signing call that it is meant to
            // hit.
            TestTokens::spoilSignatures(fault);
            try {
                // The algorithm is matched to the key, since a mismatch would fail as a key
                // operation and never reach the length check.
                createKeySignature(std::vector<std::uint8_t>{1},
                                   certificate == "bob" ? S::ecdsaWithSha256 : S::rsaPkcs1WithSha256,
                                   *identityOf(certificate).privateKey, 8192);
                ADD_FAILURE() << "a value of no possible length was taken";
            } catch (const SignatureValueProviderError& error) {
                EXPECT_EQ(error.reason, SignatureValueProviderErrorReason::signatureValueOutOfBounds);
            }
        }
    }
}

TEST_F(CardKeySignature, TokensOfferTheirCaCertificates) {
    // The whole list is compared, so an additional or a repeated certificate on the token would
    // fail as well. The two tokens hold different issuers: alice's offers "ca", frank's "issuing".
    EXPECT_EQ(identityOf("alice").privateKey->authorityCertificates(), std::vector<std::vector<std::uint8_t>>{fixtureBytes("ca.der")});
    EXPECT_EQ(identityOf("frank").privateKey->authorityCertificates(), std::vector<std::vector<std::uint8_t>>{fixtureBytes("issuing.der")});
}

} // namespace
} // namespace tesk
