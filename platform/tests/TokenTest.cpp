/*
 * Runs token listing, PIN login and signing against test tokens, and has OpenSSL check the
 * signatures independently of the code that made them. A test finds its key by listing the
 * identities and matching the certificate's subject, signs with it, and compares either the
 * signature or the failure carried by the exception. TestTokens controls which tokens are visible
 * and how the PIN dialog behaves, and counts dialog runs and module calls. That state carries over
 * from step to step, so the order of the steps within a test matters.
 */
#include "platform/Token.hpp"

#include "platform/tests/token/TestTokens.hpp"

#include <gtest/gtest.h>


namespace tesk {
namespace {

using testing::TestTokens;

// Prepares the tokens before each test, since tests end with tokens hidden, the dialog's behaviour
// changed or the module path replaced.
class PlatformTokenTest : public ::testing::Test {
protected:
    void SetUp() override { TestTokens::prepare(); }
};

// Returns nothing when the call succeeds, so comparing with an expected failure also catches a
// missing exception. Exceptions of other types pass through and fail the test.
std::optional<PlatformTokenFailure> failureOf(const auto& call) {
    try {
        call();
    } catch (const PlatformTokenError& error) {
        return error.failure;
    }
    return std::nullopt;
}

// The key of the certificate whose subject summary is `summary`.
std::shared_ptr<const PlatformTokenPrivateKey> keyOf(const std::string& summary) {
    // Lists anew on each call, so a key is found only while its token is visible. A certificate
    // that cannot be read is skipped.
    for (const auto& identity : platformListTokenIdentities()) {
        const auto read = platformReadCertificate(identity.certificateDer);
        if (read.fields && read.fields->subjectSummary == summary) {
            return identity.privateKey;
        }
    }
    // A caller that dereferences the result at once needs the token to be visible when it asks.
    return nullptr;
}

bool opensslVerifies(const std::string& certificate, const std::vector<std::uint8_t>& digest,
                     const std::vector<std::uint8_t>& signature, const std::string& options) {
    return TestTokens::opensslVerifies(certificate, digest, signature, options);
}

TEST_F(PlatformTokenTest, SignaturesOfEachSchemeVerifyWithOpenssl) {
    const auto digest256 = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{1, 2, 3});
    const auto digest384 = PlatformDigest::digest(PlatformDigestAlgorithm::sha384, std::vector<std::uint8_t>{1, 2, 3});
    const struct {
        std::string subject;
        std::string certificate;
        PlatformTokenSignatureScheme scheme;
        PlatformDigestAlgorithm algorithm;
        std::vector<std::uint8_t> digest;
        // RSA needs its digest named, and PSS its padding and salt length too: a salt as long as
        // the digest is 48 bytes for SHA-384. ECDSA needs no options here.
        std::string options;
    } cases[] = {
        {"Alice RSA", "alice", PlatformTokenSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha256, digest256,
         "-pkeyopt digest:sha256"},
        {"Alice RSA", "alice", PlatformTokenSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha384, digest384,
         "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest -pkeyopt digest:sha384"},
        {"Bob EC", "bob", PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest256, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        const auto key = keyOf(c.subject);
        ASSERT_NE(key, nullptr);
        // Setting the behaviour also starts the run count afresh, which is why each pass expects
        // exactly one run.
        TestTokens::pinentry("answer");
        const auto signature = key->signDigest(c.scheme, c.algorithm, c.digest);
        EXPECT_TRUE(opensslVerifies(c.certificate, c.digest, signature, c.options));
        EXPECT_EQ(TestTokens::pinentryRuns(), 1);
        auto damaged = signature;
        // One flipped bit in the middle must break verification; without this, a checker that
        // accepts everything would pass the test.
        damaged[damaged.size() / 2] ^= 0x01;
        EXPECT_FALSE(opensslVerifies(c.certificate, c.digest, damaged, c.options));
    }
    // A key of one type refuses a scheme of the other.
    EXPECT_EQ(failureOf([&] {
                  keyOf("Bob EC")->signDigest(PlatformTokenSignatureScheme::rsaPkcs1v15,
                                              PlatformDigestAlgorithm::sha256, digest256);
              }),
              PlatformTokenFailure::unsupported);
}

TEST_F(PlatformTokenTest, SignMessageHashesWithThePlatformDigest) {
    const std::vector<std::uint8_t> message{'t', 'e', 's', 'k'};
    // signMessage gets the message itself, while OpenSSL gets a digest computed separately, so
    // signing the raw bytes or hashing them differently would fail.
    const auto signature = keyOf("Bob EC")->signMessage(PlatformTokenSignatureScheme::ecdsa,
                                                        PlatformDigestAlgorithm::sha256, message);
    EXPECT_TRUE(opensslVerifies("bob", PlatformDigest::digest(PlatformDigestAlgorithm::sha256, message), signature, ""));
}

TEST_F(PlatformTokenTest, LoginFollowsTheToken) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{9});
    // Looks the key up on each call, so it sees the tokens as the preceding step left them. The
    // scheme is fixed to ECDSA, so only subjects with elliptic curve keys fit.
    auto sign = [&](const std::string& subject) {
        return keyOf(subject)->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256,
                                          digest);
    };

    // A protected authentication path: C_Login without a PIN, and no dialog of ours.
    TestTokens::setProtectedPath("Tesk A", true);
    TestTokens::pinentry("garbage");
    EXPECT_TRUE(opensslVerifies("bob", digest, sign("Bob EC"), ""));
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
    // Put back because the last step uses "Tesk A" again and needs its PIN to come from the
    // dialog.
    TestTokens::setProtectedPath("Tesk A", false);

    // CKA_ALWAYS_AUTHENTICATE: a second, context-specific login for the signature.
    TestTokens::showOnly({"Tesk C"});
    TestTokens::pinentry("answer");
    EXPECT_TRUE(opensslVerifies("carol", digest, sign("carol@example.test"), ""));
    // One signature takes two dialogs, one for each login: the PIN from the first is not kept for
    // the second.
    EXPECT_EQ(TestTokens::pinentryRuns(), 2);

    // Nothing stays logged in: the next signature asks again.
    TestTokens::pinentry("cancel");
    EXPECT_EQ(failureOf([&] { sign("carol@example.test"); }), PlatformTokenFailure::pinEntryCancelled);
    // The cancellation ends the attempt at the first login, so the second dialog is not reached.
    EXPECT_EQ(TestTokens::pinentryRuns(), 1);

    TestTokens::showOnly({"Tesk A"});
    TestTokens::pinentry("answer-wrong");
    // A PIN the token rejects is reported differently from a dialog the user cancelled.
    EXPECT_EQ(failureOf([&] { sign("Bob EC"); }), PlatformTokenFailure::authenticationFailed);
}

TEST_F(PlatformTokenTest, AKeyWhoseTokenWentAwayIsAbsent) {
    // Fetched before the token is hidden; afterwards the lookup would find no key to sign with.
    const auto key = keyOf("Bob EC");
    TestTokens::setHidden("Tesk A", true);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{9});
    EXPECT_EQ(failureOf([&] {
                  key->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest);
              }),
              PlatformTokenFailure::tokenAbsent);
    // The absence is noticed before the user is asked for a PIN.
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
}

TEST_F(PlatformTokenTest, ListingNeverLogsInAndSkipsATokenPulledMidway) {
    TestTokens::showOnly({"Tesk A", "Tesk B"});
    // Counting starts here, so the login checks below cover both listings and the token query.
    TestTokens::resetCalls();
    EXPECT_EQ(platformListTokenIdentities().size(), 3U);
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);

    // The token disappears while the listing is under way. The listing does not throw: it drops
    // that token's identity and returns the other two of three.
    TestTokens::removeOnNextFind("Tesk B");
    const auto listed = platformListTokenIdentities();
    EXPECT_EQ(listed.size(), 2U);
    EXPECT_EQ(platformPresentTokens().size(), 2U); // "Tesk A" and SoftHSM2's empty slot
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
}

TEST_F(PlatformTokenTest, ModulesThatCannotServeAreUnavailable) {
    for (const std::string& path : {std::string("/nonexistent/module.so"), TestTokens::failingModulePath(),
                                   std::string("")}) {
        SCOPED_TRACE(path);
        // Works on a copy of the current configuration, so only the module path changes.
        auto configuration = platformTokenConfiguration();
        configuration.modulePath = path;
        platformSetTokenConfiguration(configuration);
        // An unusable module is an error and not an empty list, so a caller can tell it from
        // having no token present.
        EXPECT_EQ(failureOf([] { platformListTokenIdentities(); }), PlatformTokenFailure::moduleUnavailable);
        EXPECT_EQ(failureOf([] { platformPresentTokens(); }), PlatformTokenFailure::moduleUnavailable);
    }
}

} // namespace
} // namespace tesk
