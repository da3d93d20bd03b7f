/*
 * Checks the card signature probe from its pure parts up to real signatures made on test tokens.
 * The first tests need no card: they fix the exact probe bytes, the algorithm policy and the error
 * texts. The live tests resolve an identity by its subject, prepare a session with a known nonce
 * and perform its two operations, and openssl then confirms the captured signatures over blobs
 * rebuilt from that nonce. TestTokens carries state across calls, such as call counts, hidden
 * cards and planned faults, so it is prepared or reset before the step being measured.
 */
#include "support/m0/CardSignatureProbe.hpp"

#include "support/m0/tests/M0TestSupport.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tesk {
namespace {

using testing::FixedNonce;
using testing::hintsOf;
using testing::runCommand;
using testing::scratchFile;
using testing::TestTokens;
using A = CardProbeSignatureAlgorithm;
using P = CardProbePolicyClass;
using Reason = CardSignatureProbeErrorReason;
using KeyType = TokenIdentityMetadata::PublicKeyType;

// Builds 32 consecutive byte values from the seed, wrapping at 256, so that a test can rebuild the
// same nonce later. Seed 0x40 gives 0x40 to 0x5F, which are all printable ASCII characters.
std::vector<std::uint8_t> nonceOf(std::uint8_t seed) {
    std::vector<std::uint8_t> nonce(32);
    for (std::size_t i = 0; i < nonce.size(); ++i) {
        nonce[i] = static_cast<std::uint8_t>(seed + i);
    }
    return nonce;
}

// Turns a thrown probe error into a value whose reason, status and algorithm can be compared. An
// empty result means that the action threw nothing; an exception of another type is not caught
// here and fails the running test.
template <typename F>
std::optional<CardSignatureProbeError> probeError(F&& action) {
    try {
        action();
    } catch (const CardSignatureProbeError& error) {
        return error;
    }
    return std::nullopt;
}

// The fixed nonce source replaces random bytes, which lets a test compute the exact blobs that the
// card is asked to sign.
CardSignatureProbeService serviceWith(std::vector<std::uint8_t> nonce) {
    return CardSignatureProbeService(TokenIdentityResolver(TestTokens::card()), std::make_shared<FixedNonce>(std::move(nonce)));
}

TEST(CardProbeBlobs, TwoSeventySevenByteDerSequencesThatDifferOnlyInTheOperation) {
    const auto nonce = nonceOf(0x40);
    const CardProbeBlobs blobs(nonce);
    // The outer length 0x4B is 75: 2 + 36 for the label, 2 + 32 for the nonce and 3 for the
    // integer. With the two bytes of the SEQUENCE header that makes 77. The label has 36
    // characters, hence 0x24.
    std::vector<std::uint8_t> expected = {0x30, 0x4B, 0x0C, 0x24};
    const std::string label = "Tesk M0 NON-DOCUMENT SIGNATURE PROBE";
    expected.insert(expected.end(), label.begin(), label.end());
    expected.insert(expected.end(), {0x04, 0x20});
    expected.insert(expected.end(), nonce.begin(), nonce.end());
    expected.insert(expected.end(), {0x02, 0x01, 0x01});
    EXPECT_EQ(blobs.first, expected);
    // The last byte is the value of the closing INTEGER, 1 for the first operation and 2 for the
    // second. Changing it alone must give the second blob, so the two signed messages share every
    // other byte.
    expected.back() = 0x02;
    EXPECT_EQ(blobs.second, expected);
    // Another nonce changes exactly the 32 nonce bytes.
    const CardProbeBlobs other(nonceOf(0x90));
    // The seeds are 0x50 apart, so the two nonces differ at every position and inequality can be
    // demanded for all of them. The nonce starts at 2 + 2 + 36 + 2 = 42 and ends at 73.
    for (std::size_t i = 0; i < 77; ++i) {
        EXPECT_EQ(other.first[i] != blobs.first[i], i >= 42 && i < 74) << i;
    }
    // openssl reads it as the three members, with nothing left over.
    const auto path = scratchFile("blob", blobs.second);
    const auto [status, output] = runCommand("openssl asn1parse -inform DER -in '" + path.string() + "'");
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("UTF8STRING        :Tesk M0 NON-DOCUMENT SIGNATURE PROBE"), std::string::npos) << output;
    // The header of the nonce sits at offset 40, right after the 2 + 38 bytes before it. The dump
    // shows the nonce as text because seed 0x40 yields printable bytes only; another seed could
    // change how openssl prints it.
    EXPECT_NE(output.find("40:d=1  hl=2 l=  32 prim: OCTET STRING      :@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"), std::string::npos)
        << output;
    EXPECT_NE(output.find("74:d=1  hl=2 l=   1 prim: INTEGER           :02"), std::string::npos) << output;
    EXPECT_NE(output.find("0:d=0  hl=2 l=  75 cons: SEQUENCE"), std::string::npos) << output;

    // Empty input and the two neighbours of 32 must be refused, since a nonce of another size
    // would no longer fit the fixed lengths in the DER headers.
    for (const std::size_t size : {0, 31, 33}) {
        const auto error = probeError([&] { CardProbeBlobs(std::vector<std::uint8_t>(size, 1)); });
        ASSERT_TRUE(error) << size;
        EXPECT_EQ(error->reason, Reason::malformedProbeData);
    }
}

TEST(CardProbeSignatureAlgorithm, PolicyByKeyTypeAndSize) {
    // Collects the policy class of every algorithm in the order of allCases, so the expected
    // vectors below depend on that order: three ECDSA entries, then three RSA-PSS, then three RSA
    // PKCS#1 v1.5, each group going from SHA-256 to SHA-512.
    const auto classes = [](KeyType type, std::optional<std::int64_t> size) {
        std::vector<P> found;
        for (const auto algorithm : allCases<A>()) {
            found.push_back(cardProbePolicyClass(algorithm, type, size));
        }
        return found;
    };
    const auto I = P::ineligible;
    const std::vector<P> rsa = {I, I, I, P::preferred, P::preferred, P::preferred, P::compatibility, P::compatibility, P::compatibility};
    const std::vector<P> none(9, I);
    EXPECT_EQ(classes(KeyType::rsa, 2048), rsa);
    EXPECT_EQ(classes(KeyType::rsa, 3072), rsa);
    EXPECT_EQ(classes(KeyType::rsa, 4096), rsa);
    // Eligible RSA sizes are a fixed set and not a minimum: 3071 is larger than the accepted 2048
    // and 8192 is larger than 4096, yet both get nothing.
    for (const std::int64_t size : {1024, 2047, 3071, 8192}) {
        EXPECT_EQ(classes(KeyType::rsa, size), none) << size;
    }
    // A key whose size is not known is treated like one of a refused size.
    EXPECT_EQ(classes(KeyType::rsa, std::nullopt), none);
    EXPECT_EQ(classes(KeyType::ellipticCurve, 256), (std::vector<P>{P::preferred, I, I, I, I, I, I, I, I}));
    EXPECT_EQ(classes(KeyType::ellipticCurve, 384), (std::vector<P>{I, P::preferred, I, I, I, I, I, I, I}));
    EXPECT_EQ(classes(KeyType::ellipticCurve, 521), (std::vector<P>{I, I, P::preferred, I, I, I, I, I, I}));
    // Each curve is paired with one digest, and the 521-bit curve goes with SHA-512. A key size of
    // 512 must not be taken for that curve just because it equals the digest length.
    EXPECT_EQ(classes(KeyType::ellipticCurve, 512), none);
    EXPECT_EQ(classes(KeyType::unknown, 3072), none);

    EXPECT_EQ(cardSignatureProbeOperation(1), CardSignatureProbeOperation::first);
    EXPECT_EQ(cardSignatureProbeOperation(2), CardSignatureProbeOperation::second);
    EXPECT_FALSE(cardSignatureProbeOperation(0));
    EXPECT_FALSE(cardSignatureProbeOperation(3));
    EXPECT_EQ(fromRawValue<A>("RSASSA-PSS-with-SHA512"), A::rsaPSSSHA512);
    // Raw values are matched with exact case, so a lower-case spelling of a known algorithm is not
    // found.
    EXPECT_FALSE(fromRawValue<A>("rsassa-pss-with-sha512"));
}

TEST(CardSignatureProbeError, Descriptions) {
    EXPECT_EQ(CardSignatureProbeError::withAlgorithm(Reason::algorithmNotPolicyEligible, A::ecdsaSHA256).errorDescription(),
              "The selected algorithm is not policy-eligible for this key: ecdsa-with-SHA256.");
    EXPECT_EQ(CardSignatureProbeError::withAlgorithm(Reason::algorithmNotSupportedForVerification, A::rsaPKCS1SHA384)
                  .errorDescription(),
              "The certificate public key does not support verification with sha384WithRSAEncryption.");
    // A vendor-defined return value is kept whole.
    EXPECT_EQ(CardSignatureProbeError::withStatus(Reason::signingFailed, 0x80000123ULL).errorDescription(),
              "The card signing operation failed (OSStatus 2147483939).");
    EXPECT_EQ(CardSignatureProbeError::resolution(TokenIdentityResolutionError(TokenIdentityResolutionErrorReason::disappearedToken))
                  .errorDescription(),
              "The selected token identity is no longer available.");
    EXPECT_EQ(CardSignatureProbeError(Reason::sessionInvalidated).errorDescription(),
              "The probe run is invalid after a failed operation. Start a fresh probe run.");
}

class CardSignatureProbeLiveTest : public ::testing::Test {
protected:
    // Tokens are prepared before the selection of visible cards is made, and this runs ahead of
    // every live test. A test that looks up a subject therefore finds it only among the four cards
    // named here.
    void SetUp() override {
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A", "Tesk C", "Tesk F", "Tesk H"});
    }
};

TEST_F(CardSignatureProbeLiveTest, MatricesOfTheTestCards) {
    const auto I = P::ineligible;
    const std::vector<P> rsa = {I, I, I, P::preferred, P::preferred, P::preferred, P::compatibility, P::compatibility, P::compatibility};
    const struct {
        std::string subject;
        KeyType type;
        std::int64_t size;
        std::vector<P> classes;
        std::vector<A> eligible;
    } cases[] = {
        {"Alice RSA", KeyType::rsa, 3072, rsa,
         {A::rsaPSSSHA256, A::rsaPSSSHA384, A::rsaPSSSHA512, A::rsaPKCS1SHA256, A::rsaPKCS1SHA384, A::rsaPKCS1SHA512}},
        {"Gina RSA", KeyType::rsa, 2048, rsa,
         {A::rsaPSSSHA256, A::rsaPSSSHA384, A::rsaPSSSHA512, A::rsaPKCS1SHA256, A::rsaPKCS1SHA384, A::rsaPKCS1SHA512}},
        {"Ivan RSA 4096", KeyType::rsa, 4096, rsa,
         {A::rsaPSSSHA256, A::rsaPSSSHA384, A::rsaPSSSHA512, A::rsaPKCS1SHA256, A::rsaPKCS1SHA384, A::rsaPKCS1SHA512}},
        {"Hana RSA 1024", KeyType::rsa, 1024, std::vector<P>(9, I), {}},
        {"Frank EC", KeyType::ellipticCurve, 384, {I, P::preferred, I, I, I, I, I, I, I}, {A::ecdsaSHA384}},
        {"Jana EC 521", KeyType::ellipticCurve, 521, {I, I, P::preferred, I, I, I, I, I, I}, {A::ecdsaSHA512}},
    };
    const CardSignatureProbeService service(TestTokens::card());
    for (const auto& c : cases) {
        // Call counts run on from case to case, so they are cleared here to make the zero checks
        // below speak for this card alone.
        TestTokens::resetCalls();
        const auto matrix = service.inspect(hintsOf(c.subject));
        EXPECT_EQ(matrix.publicKeyType, c.type) << c.subject;
        EXPECT_EQ(matrix.publicKeySizeInBits, c.size) << c.subject;
        // This has to stop the test on a mismatch, because the loop below reads the entries 0 to 8
        // by index.
        ASSERT_EQ(matrix.entries.size(), 9U);
        std::vector<P> classes;
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(matrix.entries[i].algorithm, allCases<A>()[i]);
            const bool rsaAlgorithm = i >= 3;
            // SoftHSM2 signs every scheme of the key's family (its keys are private objects, so
            // for the other family the card layer can only judge by the mechanism); the
            // certificate key checks exactly its own family.
            if (rsaAlgorithm == (c.type == KeyType::rsa)) {
                EXPECT_TRUE(matrix.entries[i].supportsSigning) << c.subject << i;
            }
            EXPECT_EQ(matrix.entries[i].supportsVerification, rsaAlgorithm == (c.type == KeyType::rsa)) << c.subject << i;
            classes.push_back(matrix.entries[i].policyClass);
        }
        EXPECT_EQ(classes, c.classes) << c.subject;
        EXPECT_EQ(matrix.eligibleAlgorithms(), c.eligible) << c.subject;
        // Looking at a card's abilities must not cost the user a PIN entry or a signature, so
        // neither call may have happened during inspect.
        EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
    }
    // Digital signature only, and no key usage at all: refused before any capability question.
    for (const std::string subject : {"Bob EC", "carol@example.test"}) {
        TestTokens::resetCalls();
        const auto error = probeError([&] { service.inspect(hintsOf(subject)); });
        ASSERT_TRUE(error) << subject;
        EXPECT_EQ(error->reason, Reason::signingPurposeNotPermitted);
        EXPECT_EQ(TestTokens::calls("C_GetMechanismInfo"), 0U) << subject;
    }
}

// r‖s of the card to the DER Ecdsa-Sig-Value openssl reads.
std::vector<std::uint8_t> derEcdsa(const std::vector<std::uint8_t>& raw) {
    // Encodes one unsigned big-endian number as a DER INTEGER. DER integers are signed and must be
    // as short as possible, so surplus zero bytes go and one zero is put in front when the top bit
    // is set. 00 00 7F becomes 02 01 7F, while 80 becomes 02 02 00 80.
    const auto integer = [](std::vector<std::uint8_t> value) {
        // A leading zero may go only if the byte after it has its top bit clear; otherwise the
        // number would turn negative. The size check keeps one byte, so that zero is still encoded
        // as 02 01 00.
        while (value.size() > 1 && value.front() == 0 && value[1] < 0x80) {
            value.erase(value.begin());
        }
        if (value.front() >= 0x80) {
            value.insert(value.begin(), 0);
        }
        // Both inserts go to the front, so the length has to be added before the tag. One length
        // byte is enough, as a number of the largest curve used here takes 66 bytes.
        value.insert(value.begin(), static_cast<std::uint8_t>(value.size()));
        value.insert(value.begin(), 0x02);
        return value;
    };
    // The card's answer holds r and s at equal width, so the middle of the buffer separates them
    // without any marker.
    const std::size_t half = raw.size() / 2;
    auto content = integer({raw.begin(), raw.begin() + static_cast<long>(half)});
    const auto s = integer({raw.begin() + static_cast<long>(half), raw.end()});
    content.insert(content.end(), s.begin(), s.end());
    std::vector<std::uint8_t> der = {0x30};
    // Lengths from 128 on need the long form with a leading 0x81. For the 521-bit curve the
    // content can reach 2 * (2 + 66) = 136 bytes, giving 30 81 88, while for 384 bits it stays at
    // or below 2 * (2 + 49) = 102.
    if (content.size() >= 128) {
        der.push_back(0x81);
    }
    der.push_back(static_cast<std::uint8_t>(content.size()));
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

TEST_F(CardSignatureProbeLiveTest, BothBlobsAreSignedInOrderAndOpensslVerifiesEachSignature) {
    // The salt length -1 makes openssl expect a PSS salt as long as the digest, for example 32
    // bytes with SHA-256, so a signature made with another salt length does not verify. PKCS#1
    // v1.5 and ECDSA need no extra options.
    const struct {
        std::string subject;
        std::string certificate;
        A algorithm;
        std::string digest;
        std::string options;
    } cases[] = {
        {"Alice RSA", "alice", A::rsaPSSSHA256, "sha256", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
        {"Alice RSA", "alice", A::rsaPSSSHA384, "sha384", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
        {"Alice RSA", "alice", A::rsaPSSSHA512, "sha512", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
        {"Alice RSA", "alice", A::rsaPKCS1SHA256, "sha256", ""},
        {"Gina RSA", "gina", A::rsaPKCS1SHA384, "sha384", ""},
        {"Ivan RSA 4096", "ivan", A::rsaPKCS1SHA512, "sha512", ""},
        {"Ivan RSA 4096", "ivan", A::rsaPSSSHA512, "sha512", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1"},
        {"Frank EC", "frank", A::ecdsaSHA384, "sha384", ""},
        {"Jana EC 521", "jana", A::ecdsaSHA512, "sha512", ""},
    };
    for (const auto& c : cases) {
        // The seed depends on the algorithm, so runs with different algorithms sign different
        // bytes, and the blobs can be rebuilt below from the same nonce.
        const auto nonce = nonceOf(static_cast<std::uint8_t>(c.algorithm) * 7);
        const auto preparation = serviceWith(nonce).prepare(hintsOf(c.subject), c.algorithm);
        EXPECT_EQ(preparation.summary,
                  (CardSignatureProbeRunSummary{c.algorithm, "Tesk M0 NON-DOCUMENT SIGNATURE PROBE", 32, 77, 77}));
        EXPECT_EQ(preparation.session->summary(), preparation.summary);
        const CardProbeBlobs blobs(nonce);
        for (const auto operation : {CardSignatureProbeOperation::first, CardSignatureProbeOperation::second}) {
            const auto result = preparation.session->perform(operation);
            // This is the raw answer of the latest signing call, so it has to be fetched before
            // the next perform replaces it.
            auto signature = TestTokens::lastSignature();
            if (c.certificate == "frank" || c.certificate == "jana") {
                // The card answers r‖s; the probe verified the DER form the algorithm wants.
                signature = derEcdsa(signature);
            }
            // The reported size is that of the form which was verified. For the EC cards that is
            // the DER length computed above and not the fixed length of r and s together.
            EXPECT_EQ(result, (VerifiedCardSignatureProbeResult{operation, c.algorithm, 77,
                                                                static_cast<std::int64_t>(signature.size()), true}));
            const auto blobPath = scratchFile("signed-blob", blobs.blob(operation));
            const auto signaturePath = scratchFile("signature", signature);
            // Created empty only to reserve a path; the shell redirection below fills it with the
            // public key from the certificate. The && keeps the verification from running on an
            // empty key file when the extraction fails.
            const auto publicKey = scratchFile("key.pem", {});
            const auto pem = TestTokens::fixture() / "certs" / (c.certificate + ".pem");
            const auto [status, output] = runCommand(
                "openssl x509 -in '" + pem.string() + "' -pubkey -noout >'" + publicKey.string() + "' && openssl dgst -" +
                c.digest + " -verify '" + publicKey.string() + "' " + c.options + " -signature '" + signaturePath.string() +
                "' '" + blobPath.string() + "' 2>&1");
            for (const auto& path : {blobPath, signaturePath, publicKey}) {
                std::filesystem::remove(path);
            }
            EXPECT_EQ(status, 0) << c.subject << " " << rawValue(c.algorithm) << ": " << output;
            EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
        }
        EXPECT_EQ(preparation.session->state(), CardSignatureProbeSession::State::complete);
        // A finished session answers a repeat with operationAlreadyAttempted, unlike a repeat of
        // the first operation halfway through, which counts as an order violation.
        const auto again = probeError([&] { preparation.session->perform(CardSignatureProbeOperation::second); });
        ASSERT_TRUE(again);
        EXPECT_EQ(again->reason, Reason::operationAlreadyAttempted);
    }
}

TEST_F(CardSignatureProbeLiveTest, PreparationRefusesAlgorithmsOutsidePolicyOrCapability) {
    const CardSignatureProbeService service(TestTokens::card());
    // Returns the reason together with the algorithm named in the error, or nothing if preparation
    // succeeded. It also checks that preparing, whether refused or not, never reaches C_Sign.
    const auto reasonOf = [&](const std::string& subject, A algorithm) {
        TestTokens::resetCalls();
        const auto error = probeError([&] { service.prepare(hintsOf(subject), algorithm); });
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
        return error ? std::optional(std::pair(error->reason, error->algorithm)) : std::nullopt;
    };
    EXPECT_EQ(reasonOf("Frank EC", A::rsaPSSSHA512), std::pair(Reason::algorithmNotPolicyEligible, std::optional(A::rsaPSSSHA512)));
    // The family is right but the digest is not: a 384-bit key is eligible with SHA-384 only.
    EXPECT_EQ(reasonOf("Frank EC", A::ecdsaSHA256), std::pair(Reason::algorithmNotPolicyEligible, std::optional(A::ecdsaSHA256)));
    EXPECT_EQ(reasonOf("Hana RSA 1024", A::rsaPSSSHA256),
              std::pair(Reason::algorithmNotPolicyEligible, std::optional(A::rsaPSSSHA256)));
    // A card that offers neither the hashing nor the raw PSS mechanism.
    TestTokens::hideMechanism(0x0000000DUL);  // CKM_RSA_PKCS_PSS
    TestTokens::hideMechanism(0x00000043UL);  // CKM_SHA256_RSA_PKCS_PSS
    EXPECT_EQ(reasonOf("Alice RSA", A::rsaPSSSHA256),
              std::pair(Reason::algorithmNotSupportedForSigning, std::optional(A::rsaPSSSHA256)));
    // A failing nonce source; nothing was signed.
    const CardSignatureProbeService failing(TokenIdentityResolver(TestTokens::card()),
                                            std::make_shared<FixedNonce>(std::vector<std::uint8_t>{}, 0x80000001ULL));
    const auto error = probeError([&] { failing.prepare(hintsOf("Alice RSA"), A::rsaPSSSHA512); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, CardSignatureProbeError::withStatus(Reason::randomGenerationFailed, 0x80000001ULL));
    // A nonce of the wrong length.
    EXPECT_EQ(probeError([&] { serviceWith(std::vector<std::uint8_t>(31, 0)).prepare(hintsOf("Alice RSA"), A::rsaPSSSHA512); })
                  ->reason,
              Reason::malformedProbeData);
}

TEST_F(CardSignatureProbeLiveTest, OperationsRunOnceEachAndInOrder) {
    const auto preparation = serviceWith(nonceOf(1)).prepare(hintsOf("Alice RSA"), A::rsaPSSSHA256);
    auto& session = *preparation.session;
    TestTokens::resetCalls();
    // An operation asked for out of order is refused without using up the run: the session still
    // waits for the first one and the card has signed nothing.
    EXPECT_EQ(probeError([&] { session.perform(CardSignatureProbeOperation::second); })->reason, Reason::operationOrderViolation);
    EXPECT_EQ(session.state(), CardSignatureProbeSession::State::awaitingFirst);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
    session.perform(CardSignatureProbeOperation::first);
    // The number is remembered instead of being fixed at one, because a PKCS#11 caller may call
    // C_Sign once for the length and again for the signature. What counts is that the refused
    // repeat adds no call.
    const auto signCalls = TestTokens::calls("C_Sign");
    EXPECT_GT(signCalls, 0U);
    EXPECT_EQ(probeError([&] { session.perform(CardSignatureProbeOperation::first); })->reason, Reason::operationOrderViolation);
    EXPECT_EQ(session.state(), CardSignatureProbeSession::State::firstVerified);
    EXPECT_EQ(TestTokens::calls("C_Sign"), signCalls);
}

TEST_F(CardSignatureProbeLiveTest, CardFaultsInvalidateTheRun) {
    using Fault = TestTokens::SignFault;
    // Each arrange step plants one fault, and expected is the whole error, including any wrapped
    // resolution error. A swapped card is reported just like a removed one, since the chosen
    // identity is gone in both cases.
    const struct {
        std::string name;
        std::function<void()> arrange;
        CardSignatureProbeError expected;
    } cases[] = {
        {"cancelled card dialog", [] { TestTokens::spoilSignatures(Fault::cancelled); },
         CardSignatureProbeError(Reason::signingAuthorizationCancelled)},
        {"cancelled PIN dialog", [] { TestTokens::pinentry("cancel"); },
         CardSignatureProbeError(Reason::signingAuthorizationCancelled)},
        {"wrong PIN", [] { TestTokens::pinentry("answer-wrong"); }, CardSignatureProbeError(Reason::signingAuthorizationFailed)},
        {"empty signature", [] { TestTokens::spoilSignatures(Fault::empty); },
         CardSignatureProbeError(Reason::signatureSizeOutOfBounds)},
        {"1025 bytes", [] { TestTokens::spoilSignatures(Fault::oversized); },
         CardSignatureProbeError(Reason::signatureSizeOutOfBounds)},
        // Exactly 1024 bytes passes the size bound and then fails to verify.
        {"1024 bytes", [] { TestTokens::spoilSignatures(Fault::kilobyte); },
         CardSignatureProbeError(Reason::immediateVerificationFailed)},
        {"flipped bit", [] { TestTokens::spoilSignatures(Fault::flippedBit); },
         CardSignatureProbeError(Reason::immediateVerificationFailed)},
        {"card removed before signing", [] { TestTokens::setHidden("Tesk A", true); },
         CardSignatureProbeError::resolution(TokenIdentityResolutionError(TokenIdentityResolutionErrorReason::disappearedToken))},
        {"card swapped for another", [] { TestTokens::swapCard("Tesk A", "Tesk C"); },
         CardSignatureProbeError::resolution(TokenIdentityResolutionError(TokenIdentityResolutionErrorReason::disappearedToken))},
    };
    for (const auto& c : cases) {
        // The tokens are prepared afresh for every case, so that a fault planted by one case does
        // not decide the result of the next.
        TestTokens::prepare();
        TestTokens::showOnly({"Tesk A", "Tesk C"});
        // Preparation comes before the fault is planted. With the card hidden first, the identity
        // could not be resolved and no session would exist on which to test the signing step.
        const auto preparation = serviceWith(nonceOf(9)).prepare(hintsOf("Alice RSA"), A::rsaPSSSHA512);
        c.arrange();
        const auto error = probeError([&] { preparation.session->perform(CardSignatureProbeOperation::first); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(*error, c.expected) << c.name << ": " << *error;
        EXPECT_EQ(preparation.session->state(), CardSignatureProbeSession::State::invalid) << c.name;
        // A real failure ends the session for good, in contrast to an order violation. The retry
        // is turned down because of the stored state and no longer reports the fault itself.
        EXPECT_EQ(probeError([&] { preparation.session->perform(CardSignatureProbeOperation::first); })->reason,
                  Reason::sessionInvalidated)
            << c.name;
    }
}

} // namespace
} // namespace tesk
