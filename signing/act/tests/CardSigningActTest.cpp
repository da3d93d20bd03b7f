// The signing act over the SoftHSM2 test cards, behind the test wrapper module.

#include "signing/act/tests/ActTestSupport.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tesk {
namespace {

using testing::fixtureFile;
using testing::TestTokens;
using Fault = TestTokens::SignFault;

// Built anew on each call, so a byte flipped in one document cannot reach another.
std::vector<std::uint8_t> documentBytes() {
    const auto text = testing::simpleDocument(2).build();
    return {text.begin(), text.end()};
}

// The temporary stream closes at the end of the statement, so the file is complete before openssl
// opens it.
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// openssl dgst -verify of the value over the message with the certificate's public key.
bool opensslVerifies(const std::string& certificate, DerSignatureAlgorithm algorithm,
                     std::span<const std::uint8_t> message, std::span<const std::uint8_t> value) {
    // The process id keeps test processes running side by side apart. Calls within one process
    // reuse the name in turn, which is why the folder is removed at the end.
    const auto folder = std::filesystem::temp_directory_path() / ("tesk-act-verify-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    writeFile(folder / "message", message);
    writeFile(folder / "value", value);
    // Indexed by the numeric value of the digest enumerator, so SHA-256 has to be 0, SHA-384 1 and
    // SHA-512 2.
    const char* digests[] = {"-sha256", "-sha384", "-sha512"};
    // Two steps joined by &&: the public key is taken out of the certificate, then the value is
    // checked with it. If the first fails, the second does not run and the status is not zero.
    std::string command = "openssl x509 -in '" + (TestTokens::fixture() / "certs" / (certificate + ".pem")).string() +
                          "' -pubkey -noout > '" + (folder / "key").string() + "' && openssl dgst " +
                          digests[static_cast<int>(derDigestAlgorithm(algorithm))] + " -verify '" +
                          (folder / "key").string() + "' -signature '" + (folder / "value").string() + "'";
    // For an RSA key openssl assumes PKCS #1 v1.5 padding unless told otherwise. The salt must be
    // as long as the digest, 32 bytes for SHA-256.
    if (derFamily(algorithm) == DerSignatureAlgorithmFamily::rsaPss) {
        command += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
    }
    command += " '" + (folder / "message").string() + "' >/dev/null 2>&1";
    // A missing openssl gives a nonzero status too, so the expectation fails instead of passing
    // unnoticed.
    const int status = std::system(command.c_str());
    std::filesystem::remove_all(folder);
    return status == 0;
}

class CardSigningAct : public ::testing::Test {
protected:
    void SetUp() override { TestTokens::prepare(); }

    // The identity's hints as the identity layer lists them.
    static TokenIdentityResolutionHints listedHints(const std::string& certificate) {
        const auto fingerprint = Sha256Fingerprint::digest(fixtureFile("certs/" + certificate + ".der"));
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (const auto byte : fingerprint.rawBytes()) {
            // High half first, in uppercase: the byte 0xA7 becomes "A7".
            hex += digits[byte >> 4];
            hex += digits[byte & 0x0F];
        }
        // With the second hint absent, the fingerprint is what the identity is found by. That is
        // why two cards holding the same certificate are ambiguous.
        return {hex, std::nullopt};
    }

    TokenSignatureValueProvider signer(const std::string& certificate) {
        return TokenSignatureValueProvider(listedHints(certificate), TokenIdentityResolver(TestTokens::card()),
                                           CmsLimits::standard);
    }

    // The nonce generator ends with this call and so can serve the preparation alone. Candidates,
    // selector and clock are members of the fixture and last for the whole test, and callers keep
    // the provider in a local declared before the act.
    std::unique_ptr<SigningAct> prepare(const SignatureValueProviding& provider, ByteSource document) {
        testing::SequenceGenerator nonce({7, 8});
        // Filled by position, so the values follow the declaration order of the struct: no
        // capacity, no timestamp authority, page index 1, no appearance and 8192 bytes for the
        // contents. The counter gives each act of a test its own job identifier.
        const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(++job)), std::nullopt,
                                          PadesSignatureProfile::baselineB, std::nullopt, 1, std::nullopt, 8192};
        return SigningAct::prepare(settings, std::move(document),
                                   SigningAct::Services{provider, candidates, selector, CmsLimits::standard, clock,
                                                        nonce, std::nullopt, nullptr, nullptr, std::nullopt});
    }

    // The support code of what `sign` throws after a consent, or "" on success.
    static std::string signOutcome(SigningAct& act) {
        // The consent is inside the try as well, so a refusal there comes back as a code too. An
        // exception of another type passes through and fails the test.
        try {
            act.sign(act.consent(act.request()));
        } catch (const TeskDiagnosableError& error) {
            return error.diagnosticCode().description();
        }
        return "";
    }

    testing::ListedCandidates candidates;
    SignatureAlgorithmSelector selector{SignatureAlgorithmPolicy::builtIn()};
    testing::FixedClock clock{testing::claimedInstant()};
    std::uint64_t job = 0;
};

TEST_F(CardSigningAct, BaselineBActSignsWithTheCardAndOpensslVerifies) {
    struct Case {
        std::string certificate;
        std::string algorithm;
    };
    // bob: EC P-256 on "Tesk A"; alice: RSA 3072 on "Tesk A"; frank: EC P-384 on "Tesk F".
    TestTokens::showOnly({"Tesk A", "Tesk F"});
    // Both key families and two digest sizes: the expected algorithm follows from the key, so
    // P-256 goes with SHA-256 and P-384 with SHA-384, while the RSA key gets PSS.
    for (const auto& c : {Case{"bob", "ecdsa-sha-256"}, Case{"alice", "rsa-pss-sha-256"},
                          Case{"frank", "ecdsa-sha-384"}}) {
        SCOPED_TRACE(c.certificate);
        const auto provider = signer(c.certificate);
        const auto act = prepare(provider, DataByteSource(documentBytes(), TeskInputLimits::standard));
        EXPECT_TRUE(act->request().isTokenBackedIdentity);
        EXPECT_EQ(rawValue(act->request().algorithm.algorithm), c.algorithm);
        // Reset after the preparation, so that the count below covers the signing alone.
        TestTokens::resetCalls();
        const auto completed = act->sign(act->consent(act->request()));
        EXPECT_EQ(TestTokens::calls("C_Sign"), 2u);  // the length, then the value
        EXPECT_TRUE(completed.resolvedIdentity.isTokenBacked());
        // Checked outside the program's own code, over the encoded signed attributes and not over
        // the document, since the attributes are what the card signs.
        EXPECT_TRUE(opensslVerifies(c.certificate, act->request().algorithm.algorithm, act->request().messageToSign(),
                                    completed.signatureValue));
    }
}

TEST_F(CardSigningAct, AChangedDocumentNeverReachesTheCard) {
    const auto provider = signer("bob");
    // The test and the byte source share this one object, so the act sees the later change in what
    // it reads.
    const auto document = std::make_shared<testing::ChangeableDocument>(documentBytes());
    const auto act = prepare(provider, ByteSource(document));
    // The length stays the same, so the change shows in the content alone.
    document->flipByte(20);
    TestTokens::resetCalls();
    EXPECT_EQ(signOutcome(*act), "signing.document-changed-after-preparation");
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0u);
    // Not even an object search was started: the document is compared before the signer looks for
    // its key on the card.
    EXPECT_EQ(TestTokens::calls("C_FindObjectsInit"), 0u);
}

// Every case prepares with the cards in order, upsets one thing, then signs. Faults in the card's
// answer show up after C_Sign was called; a missing or ambiguous identity ends the act before
// that. A cancelled dialog leaves the act cancelled, the other cases leave it failed.
TEST_F(CardSigningAct, CardAnswersAndIdentityChangesEndTheAct) {
    struct Case {
        std::string name;
        // Runs once the act is prepared, so the preparation itself succeeds and the fault meets
        // the signing.
        std::function<void()> between;  // between preparation and signature
        std::string certificate;
        std::string code;
        SigningActState state;
        // Whether C_Sign is called at all, not how often, as a fault may already end the exchange
        // at the length query.
        bool cardSigns;
    };
    // Two codes separate the bad answers: a value of impossible size is out of bounds, while a
    // flipped bit leaves a plausible size and is caught by verifying the signature. The empty
    // value and the flipped bit run with alice's RSA key and with bob's EC key.
    const std::vector<Case> cases{
        {"cancelled card dialog", [] { TestTokens::spoilSignatures(Fault::cancelled); }, "alice",
         "cancellation.card-authorization", SigningActState::cancelled, true},
        {"empty value", [] { TestTokens::spoilSignatures(Fault::empty); }, "alice",
         "signing.signature-value-out-of-bounds", SigningActState::failed, true},
        {"1025 bytes", [] { TestTokens::spoilSignatures(Fault::oversized); }, "alice",
         "signing.signature-value-out-of-bounds", SigningActState::failed, true},
        {"empty value (ECDSA)", [] { TestTokens::spoilSignatures(Fault::empty); }, "bob",
         "signing.signature-value-out-of-bounds", SigningActState::failed, true},
        {"no length", [] { TestTokens::spoilSignatures(Fault::noLength); }, "alice",
         "signing.signature-value-out-of-bounds", SigningActState::failed, true},
        {"4097 bytes", [] { TestTokens::spoilSignatures(Fault::beyondAnyCard); }, "alice",
         "signing.signature-value-out-of-bounds", SigningActState::failed, true},
        {"flipped bit", [] { TestTokens::spoilSignatures(Fault::flippedBit); }, "alice",
         "signing.signature-value-not-verified", SigningActState::failed, true},
        {"flipped bit (ECDSA)", [] { TestTokens::spoilSignatures(Fault::flippedBit); }, "bob",
         "signing.signature-value-not-verified", SigningActState::failed, true},
        // Another card in the reader: the chosen certificate is gone.
        {"card exchanged", [] { TestTokens::swapCard("Tesk A", "Tesk C"); }, "bob",
         "signing.signing-identity-unavailable", SigningActState::failed, false},
        {"card pulled", [] { TestTokens::setHidden("Tesk A", true); }, "bob", "signing.signing-identity-unavailable",
         SigningActState::failed, false},
        // A second card with the same certificate and key object.
        {"two identical identities", [] { TestTokens::showOnly({"Tesk A", "Tesk B"}); }, "alice",
         "signing.ambiguous-signing-identity", SigningActState::failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases upset cards that all of them share, so the setup is repeated here and not left
        // to SetUp, which runs once per test.
        TestTokens::prepare();
        const auto provider = signer(c.certificate);
        const auto act = prepare(provider, DataByteSource(documentBytes(), TeskInputLimits::standard));
        c.between();
        // Comes after the disturbance, so calls made while preparing or swapping cards do not
        // count as signing.
        TestTokens::resetCalls();
        EXPECT_EQ(signOutcome(*act), c.code);
        EXPECT_EQ(act->state(), c.state);
        // Compares two truth values, so the test fails both when an expected call is missing and
        // when an unexpected one is made.
        EXPECT_EQ(TestTokens::calls("C_Sign") > 0, c.cardSigns);
    }
}

TEST_F(CardSigningAct, ALockedPinIsSaidWithoutADialog) {
    const auto provider = signer("bob");
    const auto act = prepare(provider, DataByteSource(documentBytes(), TeskInputLimits::standard));
    TestTokens::reportPinState("Tesk A", TestTokens::PinState::locked);
    // The dialog is set up to answer, so the zero runs below mean that it was not opened, not that
    // it failed.
    TestTokens::pinentry("answer");
    TestTokens::resetCalls();
    try {
        act->sign(act->consent(act->request()));
        // Reached only if sign returns. It records the failure without throwing, so the checks
        // after the catch still run.
        ADD_FAILURE() << "signed with a locked PIN";
    } catch (const SignatureValueProviderError& error) {
        EXPECT_EQ(error.diagnosticCode().description(), "signing.pin-locked");
        // The signer's error carries the token layer's own wording for a locked PIN, so the user
        // reads one message whichever layer reports it.
        EXPECT_EQ(error.userMessage(), PlatformTokenError(PlatformTokenErrorReason::pinLocked).userMessage());
    }
    EXPECT_EQ(act->state(), SigningActState::failed);
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
    // The sum is zero only if both counts are: there was neither a login attempt nor a signature.
    EXPECT_EQ(TestTokens::calls("C_Login") + TestTokens::calls("C_Sign"), 0u);
}

// Calls the provider directly, without an act, to show that these errors arise in the signer
// itself.
TEST_F(CardSigningAct, ResolutionFailuresAreTheSignersOwn) {
    // Both cards carry alice's certificate, so her fingerprint matches twice.
    TestTokens::showOnly({"Tesk A", "Tesk B"});
    try {
        signer("alice").resolveIdentity();
        ADD_FAILURE() << "resolved an ambiguous identity";
    } catch (const SignatureValueProviderError& error) {
        EXPECT_EQ(error.reason, SignatureValueProviderErrorReason::ambiguousSigningIdentity);
        EXPECT_EQ(error.userMessage(), "The identity available now is not the one you selected. Nothing was signed.");
    }
    TestTokens::showOnly({"Tesk A"});
    // Resolved beforehand as the yardstick for the identity that the approver is given later.
    const auto bob = signer("bob").resolveIdentity();
    EXPECT_TRUE(bob.isTokenBacked());
    EXPECT_EQ(bob.certificateDerBytes(), fixtureFile("certs/bob.der"));
    // A refused approval leaves the card untouched.
    TestTokens::resetCalls();
    int approvals = 0;
    try {
        // One byte is enough as a message, because the refusal comes before anything is signed.
        signer("bob").signatureValue(std::vector<std::uint8_t>{1}, DerSignatureAlgorithm::ecdsaWithSha256,
                                     [&](const ResolvedSigningIdentity& identity) {
                                         ++approvals;
                                         EXPECT_EQ(identity, bob);
                                         // Throwing is how an approver refuses. The error has to
                                         // come out with its own type and reason, not wrapped as a
                                         // provider error, for the catch below to see it.
                                         throw SigningActError(SigningActErrorReason::signingIdentityNotTheApprovedOne);
                                     },
                                     [] { ADD_FAILURE() << "the card began after a refused approval"; });
        ADD_FAILURE() << "signed after a refused approval";
    } catch (const SigningActError& error) {
        EXPECT_EQ(error.reason, SigningActErrorReason::signingIdentityNotTheApprovedOne);
    }
    // Shows that the approver really ran, and ran once; without this check, a signer that failed
    // earlier with the same error would pass.
    EXPECT_EQ(approvals, 1);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0u);
}

} // namespace
} // namespace tesk
