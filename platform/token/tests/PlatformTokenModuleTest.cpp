#include "platform/token/PlatformTokenModule.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include "platform/token/tests/support/TestTokens.hpp"

#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <csignal>


namespace tesk {
namespace {

using testing::TestTokens;

class PlatformTokenTest : public ::testing::Test {
protected:
    void SetUp() override { TestTokens::prepare(); }
};

std::optional<PlatformTokenErrorReason> failureOf(const auto& call) {
    try {
        call();
    } catch (const PlatformTokenError& error) {
        return error.reason;
    }
    return std::nullopt;
}

// The key of the certificate whose subject summary is `summary`, on `card`.
std::shared_ptr<const PlatformTokenPrivateKey> keyOf(const std::string& summary,
                                                     const PlatformTokenModule& card = *TestTokens::card()) {
    for (const auto& identity : card.listIdentities()) {
        const auto read = platformReadCertificate(identity.certificateDer);
        if (read.fields && read.fields->subjectSummary == summary) {
            return identity.privateKey;
        }
    }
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
        TestTokens::pinentry("answer");
        const auto signature = key->signDigest(c.scheme, c.algorithm, c.digest);
        EXPECT_TRUE(opensslVerifies(c.certificate, c.digest, signature, c.options));
        EXPECT_EQ(TestTokens::pinentryRuns(), 1);
        auto damaged = signature;
        damaged[damaged.size() / 2] ^= 0x01;
        EXPECT_FALSE(opensslVerifies(c.certificate, c.digest, damaged, c.options));
    }
    // A key of one type refuses a scheme of the other.
    EXPECT_EQ(failureOf([&] {
                  keyOf("Bob EC")->signDigest(PlatformTokenSignatureScheme::rsaPkcs1v15,
                                              PlatformDigestAlgorithm::sha256, digest256);
              }),
              PlatformTokenErrorReason::unsupported);
}

TEST_F(PlatformTokenTest, SignMessageHashesWithThePlatformDigest) {
    const std::vector<std::uint8_t> message{'t', 'e', 's', 'k'};
    const auto signature = keyOf("Bob EC")->signMessage(PlatformTokenSignatureScheme::ecdsa,
                                                        PlatformDigestAlgorithm::sha256, message);
    EXPECT_TRUE(opensslVerifies("bob", PlatformDigest::digest(PlatformDigestAlgorithm::sha256, message), signature, ""));
}

TEST_F(PlatformTokenTest, LoginFollowsTheToken) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{9});
    auto sign = [&](const std::string& subject) {
        return keyOf(subject)->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256,
                                          digest);
    };

    // A protected authentication path: C_Login without a PIN, and no dialog of ours.
    TestTokens::setProtectedPath("Tesk A", true);
    TestTokens::pinentry("garbage");
    EXPECT_TRUE(opensslVerifies("bob", digest, sign("Bob EC"), ""));
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
    TestTokens::setProtectedPath("Tesk A", false);

    // CKA_ALWAYS_AUTHENTICATE: a second, context-specific login for the signature.
    TestTokens::showOnly({"Tesk C"});
    TestTokens::pinentry("answer");
    EXPECT_TRUE(opensslVerifies("carol", digest, sign("carol@example.test"), ""));
    EXPECT_EQ(TestTokens::pinentryRuns(), 2);

    // Nothing stays logged in: the next signature asks again.
    TestTokens::pinentry("cancel");
    EXPECT_EQ(failureOf([&] { sign("carol@example.test"); }), PlatformTokenErrorReason::pinEntryCancelled);
    EXPECT_EQ(TestTokens::pinentryRuns(), 1);

    TestTokens::showOnly({"Tesk A"});
    TestTokens::pinentry("answer-wrong");
    EXPECT_EQ(failureOf([&] { sign("Bob EC"); }), PlatformTokenErrorReason::authenticationFailed);

    // An empty answer is never sent: the card is not asked, and counts no wrong PIN.
    TestTokens::pinentry("answer-empty");
    TestTokens::resetCalls();
    EXPECT_EQ(failureOf([&] { sign("Bob EC"); }), PlatformTokenErrorReason::pinEntryEmpty);
    EXPECT_EQ(TestTokens::pinentryRuns(), 1);
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
}

TEST_F(PlatformTokenTest, ThePinStateTheCardReportsReachesTheUser) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{6});
    const auto sign = [&] {
        return keyOf("Bob EC")->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest);
    };
    const auto errorLines = [] {
        std::vector<std::string> lines;
        for (const auto& line : TestTokens::pinentryTranscript()) {
            if (line.starts_with("SETERROR")) lines.push_back(line);
        }
        return lines;
    };
    using State = TestTokens::PinState;
    teskSetPreferredLanguages({"en"});
    const std::vector<std::string> countLow = {
        "SETERROR A wrong PIN was entered before. Only a few tries are left before the card locks."};
    // A signature clears what earlier wrong PINs of this process left on the card.
    TestTokens::pinentry("answer");
    sign();
    TestTokens::pinentry("answer");
    EXPECT_TRUE(opensslVerifies("bob", digest, sign(), ""));
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    // SoftHSM2 itself counts a wrong PIN; the next dialog says so, and the one after a good PIN
    // no longer does.
    TestTokens::pinentry("answer-wrong");
    EXPECT_EQ(failureOf(sign), PlatformTokenErrorReason::authenticationFailed);
    TestTokens::pinentry("answer");
    EXPECT_TRUE(opensslVerifies("bob", digest, sign(), ""));
    EXPECT_EQ(errorLines(), countLow);
    TestTokens::pinentry("answer");
    sign();
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
    // What SoftHSM2 never reports, the wrapper plays.
    const struct {
        State state;
        std::vector<std::string> errorLines;
    } warned[] = {
        {State::countLow, countLow},
        {State::finalTry, {"SETERROR This is the last try: one more wrong PIN locks the card."}},
    };
    for (const auto& c : warned) {
        SCOPED_TRACE(static_cast<int>(c.state));
        TestTokens::reportPinState("Tesk A", c.state);
        TestTokens::pinentry("answer");
        EXPECT_TRUE(opensslVerifies("bob", digest, sign(), ""));
        EXPECT_EQ(errorLines(), c.errorLines);
    }

    // Locked: no dialog, no PIN pad, no login; the user is told how it is unblocked.
    TestTokens::reportPinState("Tesk A", State::locked);
    for (const bool pad : {false, true}) {
        SCOPED_TRACE(pad);
        TestTokens::setProtectedPath("Tesk A", pad);
        TestTokens::pinentry("answer");
        TestTokens::resetCalls();
        EXPECT_EQ(failureOf(sign), PlatformTokenErrorReason::pinLocked);
        EXPECT_EQ(TestTokens::pinentryRuns(), 0);
        EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
    }
    EXPECT_EQ(PlatformTokenError(PlatformTokenErrorReason::pinLocked).userMessage(),
              "The card's PIN is locked after too many wrong entries, so the card cannot sign. It is usually unblocked "
              "with the card's PUK in the tools of the card's issuer. Nothing was signed.");
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(PlatformTokenError(PlatformTokenErrorReason::pinLocked).userMessage(),
              "PIN karty je po příliš mnoha chybných zadáních zablokovaný, karta proto nemůže podepsat. Obvykle se "
              "odblokuje kódem PUK karty v nástrojích jejího vydavatele. Nic nebylo podepsáno.");
    TestTokens::reportPinState("Tesk A", State::finalTry);
    TestTokens::setProtectedPath("Tesk A", false);
    TestTokens::pinentry("answer");
    sign();
    EXPECT_EQ(errorLines(), (std::vector<std::string>{"SETERROR Toto je poslední pokus: další chybný PIN kartu zablokuje."}));
    teskSetPreferredLanguages({});
}

// After refusing a PIN the card is asked what it now says of its PIN: the tries left, or that
// this entry locked it, after which no dialog is shown.
TEST_F(PlatformTokenTest, ARefusedPinCarriesWhatTheCardThenReports) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{7});
    const auto refusal = [&]() -> std::optional<PlatformTokenError> {
        try {
            keyOf("Bob EC")->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest);
        } catch (const PlatformTokenError& error) {
            return error;
        }
        return std::nullopt;
    };
    using State = TestTokens::PinState;
    // SoftHSM2 counts the wrong PIN itself.
    TestTokens::pinentry("answer-wrong");
    EXPECT_EQ(refusal(), PlatformTokenError::pinRefused(PlatformTokenPinTries::few));
    TestTokens::reportPinState("Tesk A", State::finalTry);
    TestTokens::pinentry("answer-wrong");
    EXPECT_EQ(refusal(), PlatformTokenError::pinLockedByThisEntry());
    TestTokens::pinentry("answer");
    EXPECT_EQ(refusal(), PlatformTokenError(PlatformTokenErrorReason::pinLocked));
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
    // A good PIN clears SoftHSM2's count.
    TestTokens::reportPinState("Tesk A", State::fine);
    EXPECT_EQ(refusal(), std::nullopt);
}

TEST_F(PlatformTokenTest, ASignatureOfNoPossibleLengthIsRefusedAsSuch) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{8});
    using Fault = TestTokens::SignFault;
    for (const auto fault : {Fault::noLength, Fault::empty, Fault::beyondAnyCard}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TestTokens::spoilSignatures(fault);
        for (const auto& [subject, scheme] : {std::pair{"Bob EC", PlatformTokenSignatureScheme::ecdsa},
                                              std::pair{"Alice RSA", PlatformTokenSignatureScheme::rsaPkcs1v15}}) {
            SCOPED_TRACE(subject);
            EXPECT_EQ(failureOf([&] { keyOf(subject)->signDigest(scheme, PlatformDigestAlgorithm::sha256, digest); }),
                      PlatformTokenErrorReason::signatureOutOfBounds);
        }
    }
}

TEST_F(PlatformTokenTest, AKeyWhoseTokenWentAwayIsAbsent) {
    const auto key = keyOf("Bob EC");
    TestTokens::setHidden("Tesk A", true);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{9});
    EXPECT_EQ(failureOf([&] {
                  key->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest);
              }),
              PlatformTokenErrorReason::tokenAbsent);
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
}

TEST_F(PlatformTokenTest, ACardSwappedInTheSameSlotSignsNothing) {
    // "Tesk B" carries the same key under the same id; put into the reader of "Tesk A" it
    // would make a signature that verifies, from the wrong card.
    const auto key = keyOf("Alice RSA");
    ASSERT_NE(key, nullptr);
    TestTokens::swapCard("Tesk A", "Tesk B");
    TestTokens::resetCalls();
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{3});
    EXPECT_EQ(failureOf([&] {
                  key->signDigest(PlatformTokenSignatureScheme::rsaPkcs1v15, PlatformDigestAlgorithm::sha256, digest);
              }),
              PlatformTokenErrorReason::tokenAbsent);
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
}

TEST_F(PlatformTokenTest, EndingTheCardsSigningClosesAWaitingPinDialogAndSignsNothing) {
    using namespace std::chrono_literals;
    // A card object of its own: the ending holds for the rest of its life.
    const auto card = std::make_shared<const PlatformTokenModule>(TestTokens::configuration());
    const auto key = keyOf("Alice RSA", *card);
    ASSERT_NE(key, nullptr);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{4});
    const auto sign = [&] {
        return failureOf([&] { key->signDigest(PlatformTokenSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha256, digest); });
    };
    TestTokens::pinentry("wait");
    TestTokens::resetCalls();
    auto signing = std::async(std::launch::async, sign);
    for (int i = 0; i < 600 && !TestTokens::waitingPinDialog(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    const auto dialog = TestTokens::waitingPinDialog();
    card->endSigning();
    // Far longer than the ending needs; the dialog itself would wait for the person.
    if (signing.wait_for(20s) != std::future_status::ready) {
        TestTokens::releasePinDialog();
        ADD_FAILURE() << "the signature still waited for its PIN dialog";
    }
    EXPECT_EQ(signing.get(), PlatformTokenErrorReason::pinEntryCancelled);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_NE(::kill(*dialog, 0), 0) << "the PIN dialog's program still runs";
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);

    // Nothing starts any more, not even a dialog that would answer at once.
    TestTokens::pinentry("answer");
    EXPECT_EQ(sign(), PlatformTokenErrorReason::pinEntryCancelled);
    EXPECT_EQ(TestTokens::pinentryRuns(), 0);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
}

// The signature is told as begun when the card is asked for the value: not while its PIN dialog
// is open (an ending still stops it then), but before the card answers, and an ending from then
// on no longer stops it.
TEST_F(PlatformTokenTest, TheCardsSignatureBeginsPastItsPinDialogBeforeItsAnswer) {
    using namespace std::chrono_literals;
    const auto card = std::make_shared<const PlatformTokenModule>(TestTokens::configuration());
    const auto key = keyOf("Alice RSA", *card);
    ASSERT_NE(key, nullptr);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{6});
    std::atomic<int> begun{0};
    std::atomic<unsigned long> signCallsWhenBegun{0};
    TestTokens::pinentry("wait");
    TestTokens::holdSignatures(true);
    TestTokens::resetCalls();
    auto signing = std::async(std::launch::async, [&] {
        return key->signDigest(PlatformTokenSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha256, digest, [&] {
            signCallsWhenBegun = TestTokens::calls("C_Sign");
            ++begun;
        });
    });
    for (int i = 0; i < 600 && !TestTokens::waitingPinDialog(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(TestTokens::waitingPinDialog().has_value());
    EXPECT_EQ(begun.load(), 0) << "told while the PIN dialog is open";
    TestTokens::releasePinDialog();
    TestTokens::waitForHeldSignature();
    EXPECT_EQ(begun.load(), 1) << "not told while the card holds its answer";
    EXPECT_EQ(signCallsWhenBegun.load(), 0U) << "told after the card was asked";
    card->endSigning();
    TestTokens::holdSignatures(false);
    std::vector<std::uint8_t> value;
    EXPECT_NO_THROW(value = signing.get()) << "an ending stopped a signature the card was making";
    EXPECT_TRUE(opensslVerifies("alice", digest, value,
                                "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:digest -pkeyopt digest:sha256"));
    EXPECT_EQ(begun.load(), 1);
}

// The ending of a program that decides to leave takes turns with the card's last stop point:
// while the PIN dialog is open it ends, and nothing is signed; once the card was asked it is
// refused and the signature is made; when the card has answered it is refused while the caller
// says it stays (it still finishes that signature), and the card signs the next one; then it
// ends. Racing with the PIN's answer, exactly one of the two happens: never an ending with a
// signature made after it.
TEST_F(PlatformTokenTest, AnEndingThatSparesABegunSignatureEitherStopsItOrIsRefused) {
    using namespace std::chrono_literals;
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{7});
    struct Signing {
        std::shared_ptr<const PlatformTokenModule> card = std::make_shared<const PlatformTokenModule>(TestTokens::configuration());
        std::atomic<int> begun{0};
        std::future<std::optional<PlatformTokenErrorReason>> outcome;
    };
    // A card object of its own each time (an ending holds for its life), its PIN dialog waiting
    // and its answer held.
    const auto start = [&](Signing& signing) {
        TestTokens::pinentry("wait");
        TestTokens::holdSignatures(true);
        TestTokens::resetCalls();
        const auto key = keyOf("Alice RSA", *signing.card);
        signing.outcome = std::async(std::launch::async, [&signing, key, &digest] {
            return failureOf([&] {
                key->signDigest(PlatformTokenSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha256, digest, [&] { ++signing.begun; });
            });
        });
        for (int i = 0; i < 600 && !TestTokens::waitingPinDialog(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(TestTokens::waitingPinDialog().has_value());
    };
    const auto finish = [](Signing& signing) {
        TestTokens::holdSignatures(false);
        tesk::waits::waitFor(signing.outcome, "the card's signing to end");
        return signing.outcome.get();
    };

    {
        SCOPED_TRACE("the PIN dialog is open");
        Signing signing;
        start(signing);
        EXPECT_TRUE(signing.card->endSigningUnlessBegun());
        EXPECT_EQ(finish(signing), PlatformTokenErrorReason::pinEntryCancelled);
        EXPECT_EQ(signing.begun.load(), 0);
        EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
    }
    {
        SCOPED_TRACE("the card was asked");
        Signing signing;
        start(signing);
        TestTokens::releasePinDialog();
        TestTokens::waitForHeldSignature();
        EXPECT_FALSE(signing.card->endSigningUnlessBegun()) << "an ending passed over a signature the card makes";
        EXPECT_EQ(finish(signing), std::nullopt);
        EXPECT_EQ(signing.begun.load(), 1);
        const auto nextSignature = [&] {
            return failureOf([&] {
                keyOf("Alice RSA", *signing.card)->signDigest(PlatformTokenSignatureScheme::rsaPss, PlatformDigestAlgorithm::sha256, digest);
            });
        };
        // The program is still finishing the signature the card answered, and so it stays.
        bool asked = false;
        EXPECT_FALSE(signing.card->endSigningUnlessBegun([&] { return asked = true; })) << "ended while the caller stays";
        EXPECT_TRUE(asked);
        TestTokens::pinentry("answer");
        EXPECT_EQ(nextSignature(), std::nullopt) << "a refused ending ended the card's signing";
        EXPECT_EQ(TestTokens::pinentryRuns(), 1);
        EXPECT_TRUE(signing.card->endSigningUnlessBegun([] { return false; })) << "the card answered, and nothing is begun any more";
        TestTokens::pinentry("answer");
        EXPECT_EQ(nextSignature(), PlatformTokenErrorReason::pinEntryCancelled);
    }
    // The dialog answers within its 50 ms poll of the release; the endings fall over that span.
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        Signing signing;
        start(signing);
        TestTokens::releasePinDialog();
        std::this_thread::sleep_for(round * 4ms);
        const bool ended = signing.card->endSigningUnlessBegun();
        const auto outcome = finish(signing);
        EXPECT_EQ(outcome, ended ? std::optional(PlatformTokenErrorReason::pinEntryCancelled) : std::nullopt);
        EXPECT_EQ(signing.begun.load(), ended ? 0 : 1);
        EXPECT_EQ(TestTokens::calls("C_Sign") == 0U, ended);
    }
}

// After the ending no card signs, also none that asks for no PIN of ours: one with a PIN pad.
TEST_F(PlatformTokenTest, AfterTheEndingACardWithAPinPadSignsNothing) {
    const auto card = std::make_shared<const PlatformTokenModule>(TestTokens::configuration());
    const auto key = keyOf("Bob EC", *card);
    ASSERT_NE(key, nullptr);
    TestTokens::setProtectedPath("Tesk A", true);
    TestTokens::resetCalls();
    card->endSigning();
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{5});
    EXPECT_EQ(failureOf([&] { key->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest); }),
              PlatformTokenErrorReason::pinEntryCancelled);
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
    EXPECT_EQ(TestTokens::calls("C_Sign"), 0U);
}

TEST_F(PlatformTokenTest, ListingNeverLogsInAndSkipsATokenPulledMidway) {
    TestTokens::showOnly({"Tesk A", "Tesk B"});
    TestTokens::resetCalls();
    EXPECT_EQ(TestTokens::card()->listIdentities().size(), 3U);
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);

    TestTokens::removeOnNextFind("Tesk B");
    const auto listed = TestTokens::card()->listIdentities();
    EXPECT_EQ(listed.size(), 2U);
    EXPECT_EQ(TestTokens::card()->presentTokens().size(), 2U); // "Tesk A" and SoftHSM2's empty slot
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);
}

TEST_F(PlatformTokenTest, OnlySigningIdentitiesAreOffered) {
    // Both cards hide their private keys until login. "Tesk A" also carries its issuer's CA
    // certificate, "Tesk E" a certificate whose key usage only signs certificates; neither has
    // a key. Erin's key is seen through its public key object.
    TestTokens::showOnly({"Tesk A", "Tesk E"});
    std::vector<std::string> subjects;
    for (const auto& identity : TestTokens::card()->listIdentities()) {
        subjects.push_back(platformReadCertificate(identity.certificateDer).fields->subjectSummary.value_or(""));
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Alice RSA", "Bob EC", "Erin EC"}));
    EXPECT_EQ(TestTokens::calls("C_Login"), 0U);

    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{7});
    const auto signature =
        keyOf("Erin EC")->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest);
    EXPECT_TRUE(opensslVerifies("erin", digest, signature, ""));
}

TEST_F(PlatformTokenTest, TheModuleDescribesItselfWithoutPadding) {
    // SoftHSM2 behind the wrapper answers C_GetInfo; its texts come blank-padded to 32 bytes.
    const PlatformTokenModuleInfo info = TestTokens::card()->moduleInfo();
    EXPECT_EQ(info.cryptokiVersion.rfind("2.", 0), 0U) << info.cryptokiVersion;
    EXPECT_EQ(info.manufacturer, "SoftHSM");
    EXPECT_EQ(info.libraryDescription, "Implementation of PKCS11");
    EXPECT_NE(info.libraryVersion.find('.'), std::string::npos);
}

TEST_F(PlatformTokenTest, ModulesThatCannotServeAreUnavailable) {
    for (const std::string& path : {std::string("/nonexistent/module.so"), TestTokens::failingModulePath(),
                                   std::string("")}) {
        SCOPED_TRACE(path);
        const auto card = TestTokens::cardWithModule(path);
        EXPECT_EQ(failureOf([&] { card->listIdentities(); }), PlatformTokenErrorReason::moduleUnavailable);
        EXPECT_EQ(failureOf([&] { card->presentTokens(); }), PlatformTokenErrorReason::moduleUnavailable);
        EXPECT_EQ(failureOf([&] { card->moduleInfo(); }), PlatformTokenErrorReason::moduleUnavailable);
    }
}

TEST_F(PlatformTokenTest, ThePinDialogSpeaksTheUsersLanguage) {
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{4});
    const struct {
        std::string language;
        std::vector<std::string> expected;
    } cases[] = {
        {"en", {"SETTITLE Tesk — card PIN", "SETDESC Enter the PIN of the card \"Tesk A\".", "SETPROMPT PIN:", "SETOK OK",
                "SETCANCEL Cancel"}},
        {"cs", {"SETTITLE Tesk — PIN karty", "SETDESC Zadejte PIN karty „Tesk A“.", "SETPROMPT PIN:", "SETOK OK",
                "SETCANCEL Zrušit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        teskSetPreferredLanguages({c.language});
        TestTokens::pinentry("answer");
        keyOf("Bob EC")->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest);
        const auto transcript = TestTokens::pinentryTranscript();
        for (const auto& line : c.expected) {
            EXPECT_NE(std::find(transcript.begin(), transcript.end(), line), transcript.end()) << line;
        }
    }
    teskSetPreferredLanguages({});
}

TEST_F(PlatformTokenTest, CardObjectsKeepTheirOwnConfiguration) {
    // A failing object beside a working one over the same process: neither changes the other.
    const auto broken = TestTokens::cardWithModule(TestTokens::failingModulePath());
    EXPECT_EQ(failureOf([&] { broken->listIdentities(); }), PlatformTokenErrorReason::moduleUnavailable);
    EXPECT_EQ(TestTokens::card()->listIdentities().size(), 2U);

    // A second object over the same module shares the initialised module and signs; its keys
    // outlive it.
    std::shared_ptr<const PlatformTokenPrivateKey> key;
    {
        const PlatformTokenModule second(TestTokens::configuration());
        for (const auto& identity : second.listIdentities()) {
            if (platformReadCertificate(identity.certificateDer).fields->subjectSummary == "Bob EC") {
                key = identity.privateKey;
            }
        }
    }
    ASSERT_NE(key, nullptr);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, std::vector<std::uint8_t>{5});
    EXPECT_TRUE(opensslVerifies(
        "bob", digest, key->signDigest(PlatformTokenSignatureScheme::ecdsa, PlatformDigestAlgorithm::sha256, digest), ""));
    EXPECT_EQ(TestTokens::card()->listIdentities().size(), 2U);
}

TEST(PlatformTokenError, ReasonsAndTexts) {
    for (const auto reason : allCases<PlatformTokenErrorReason>()) {
        EXPECT_EQ(fromRawValue<PlatformTokenErrorReason>(rawValue(reason)), reason);
    }
    EXPECT_STREQ(PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, 0xE0).what(), "identity.token-absent");
    EXPECT_EQ(PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, 0xE0),
              PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, 0xE0));
    EXPECT_NE(PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, 0xE0),
              PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, 0x32));
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(PlatformTokenError(PlatformTokenErrorReason::callFailed, 0x30).userMessage(),
              "The card reported an error. (PKCS#11 error 0x30)");
    EXPECT_EQ(PlatformTokenError(PlatformTokenErrorReason::pinEntryFailed).userMessage(),
              "No PIN dialog could be shown, so the card could not be used. Nothing was signed.");
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(PlatformTokenError(PlatformTokenErrorReason::tokenAbsent, 0xE0).userMessage(),
              "Karta nebo její klíč už není k dispozici. (chyba PKCS#11 0xE0)");
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
