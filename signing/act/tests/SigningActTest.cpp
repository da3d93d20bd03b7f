/*
 * Drives a signing act from preparation through consent to the signature, using a scripted signer,
 * a settable clock, fixed nonce words and a document that can be altered in place. The calls must
 * come in order: prepare, consent with the act's own request, then sign with the consent that this
 * returned. Other tests break the order or spoil a value and check the reason thrown and the state
 * reached. The fixture's signer and document are shared with acts that already exist, so a new
 * signer mode or a flipped byte takes effect after prepare. The last tests cover state names,
 * constantTimeEqual and the software key, which must obtain approval before it begins.
 */
#include "signing/act/tests/ActTestSupport.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "pdf/write/PdfSignaturePreparationError.hpp"
#include "signing/identity/SignatureValueProviderError.hpp"
#include "signing/ltv/CertificateSignatureVerification.hpp"
#include "support/DocumentStorage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tesk {
namespace {

using testing::ChangeableDocument;
using testing::fixtureFile;
using testing::FixedClock;
using testing::ListedCandidates;
using testing::RecordingSink;
using testing::ScriptedSigner;
using testing::SequenceGenerator;
using Reason = SigningActErrorReason;
using State = SigningActState;

// Key and certificate are paired by file name. The constructor refuses a pair that does not belong
// together, so a mismatched fixture fails here and not later in a signature check.
SoftwareKeySignatureValueProvider softwareKey(const std::string& name) {
    return SoftwareKeySignatureValueProvider(fixtureFile("keys/" + name + ".pem"), fixtureFile("certs/" + name + ".der"),
                                             CmsLimits::standard);
}

std::vector<std::uint8_t> documentBytes() {
    const auto text = testing::simpleDocument(1).build();
    return {text.begin(), text.end()};
}

// The reason of the SigningActError that `f` throws, or nothing.
template <typename F>
std::optional<Reason> refusal(F&& f) {
    // Only SigningActError is turned into a reason. An exception of another type passes through
    // and fails the test, and a call that throws nothing yields nullopt, which equals no reason.
    try {
        f();
    } catch (const SigningActError& error) {
        return error.reason;
    }
    return std::nullopt;
}

class SigningActTest : public ::testing::Test {
protected:
    // bob's key makes the signatures, which the tests verify against bob.der. alice's identity is
    // the second one handed to the scripted signer, for the row in which another certificate is
    // approved.
    SigningActTest()
        : signer(softwareKey("bob"), softwareKey("alice").resolveIdentity()),
          selector(SignatureAlgorithmPolicy::builtIn()),
          clock(testing::claimedInstant()),
          document(std::make_shared<ChangeableDocument>(documentBytes())) {}

    // Builds an act with fixed inputs, so two calls with the same job and an unmoved clock use the
    // same settings, nonce words and claimed time. A test that needs two distinguishable acts must
    // change the job or advance the clock between the calls.
    std::unique_ptr<SigningAct> prepare(std::uint64_t job = 1, SigningProgressReporter* progress = nullptr,
                                        TeskDiagnosticSink* diagnostics = nullptr) {
        // The first word is the same for all acts and the second is the job number, so acts of the
        // same job draw the same nonce.
        SequenceGenerator nonce({0x0807060504030201ULL, job});
        const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(job)), std::nullopt,
                                          PadesSignatureProfile::baselineB, std::nullopt, 0, std::nullopt, 8192};
        return SigningAct::prepare(settings, ByteSource(document),
                                   SigningAct::Services{signer, candidates, selector, CmsLimits::standard, clock, nonce,
                                                        std::nullopt, progress, diagnostics, std::nullopt});
    }

    ScriptedSigner signer;
    ListedCandidates candidates;
    SignatureAlgorithmSelector selector;
    FixedClock clock;
    // Shared with the ByteSource of each prepared act, so flipping a byte here changes what an
    // existing act reads.
    std::shared_ptr<ChangeableDocument> document;
};

TEST_F(SigningActTest, PreparedRequestDescribesWhatTheCardWillSign) {
    const auto act = prepare();
    const auto& request = act->request();
    EXPECT_EQ(act->state(), State::awaitingConsent);
    EXPECT_EQ(request.description(), "SigningRequest(pades-b-b, ecdsa-sha-256, capacity: absent)");
    EXPECT_EQ(request.claimedSigningTime, testing::claimedInstant());
    EXPECT_EQ(request.algorithm.evaluationInstant, testing::claimedInstant());
    EXPECT_FALSE(request.isTokenBackedIdentity);
    EXPECT_EQ(request.certificateChain.certificateCount(), 1);
    // documentBytes() builds the document a second time, so this holds only while the builder
    // gives identical bytes for identical input.
    EXPECT_EQ(request.documentSnapshotDigest, Sha256Fingerprint::digest(documentBytes()));
    EXPECT_EQ(request.preparedRevisionDigest, act->preparedSignature().bytesToSignSha256);
    // The signed attributes carry the digest of the prepared revision as their message digest.
    // This ties the value the key signs to the exact prepared bytes.
    EXPECT_EQ(request.signedAttributes.messageDigest(),
              std::vector<std::uint8_t>(request.preparedRevisionDigest.rawBytes().begin(),
                                        request.preparedRevisionDigest.rawBytes().end()));
    // The fingerprint can be recomputed from the request's own fields alone. A new field that
    // should be covered by consent has to be added to the reviewed facts, or a change to it would
    // leave the fingerprint as it was.
    EXPECT_EQ(request.reviewFingerprint,
              Sha256Fingerprint::digest(reviewFingerprintPreimage(ReviewedFacts{
                  request.jobIdentifier, request.profile, request.timestampAuthority, request.claimedCapacity,
                  request.claimedSigningTime, request.algorithm, request.certificateChain,
                  request.isTokenBackedIdentity, request.documentSnapshotDigest, request.preparedRevisionDigest,
                  request.signedAttributes})));
    // Diagnostic fields are limited to codes, counts, flags and versions. A field of any other
    // kind, such as free text, fails here and is named in the message.
    for (const auto& field : request.diagnosticFields()) {
        EXPECT_TRUE(std::holds_alternative<TeskDiagnosticCode>(field.value.kind) ||
                    std::holds_alternative<TeskDiagnosticValue::Count>(field.value.kind) ||
                    std::holds_alternative<TeskDiagnosticValue::Flag>(field.value.kind) ||
                    std::holds_alternative<TeskDiagnosticValue::Version>(field.value.kind))
            << field.name;
    }

    // A preparation a second later is another request: consent for the first is refused.
    clock.instant += std::chrono::seconds(1);
    const auto later = prepare();
    EXPECT_NE(later->request().reviewFingerprint, request.reviewFingerprint);
    EXPECT_EQ(refusal([&] { later->consent(request); }), Reason::reviewedSettingsChanged);
}

TEST_F(SigningActTest, ConsentThenSignProducesAVerifiedValue) {
    RecordingSink sink;
    const auto act = prepare(1, nullptr, &sink);
    // Signing first is refused, and the act still waits for its consent.
    const SigningConsent early{act->request().jobIdentifier, act->request().reviewFingerprint,
                               std::vector<std::uint8_t>(16, 0)};
    EXPECT_EQ(refusal([&] { act->sign(early); }), Reason::consentRequired);
    EXPECT_EQ(act->state(), State::awaitingConsent);

    const auto consent = act->consent(act->request());
    EXPECT_EQ(consent.description(), "<signing consent: redacted>");
    EXPECT_EQ(act->state(), State::consented);
    const auto completed = act->sign(consent);
    EXPECT_EQ(act->state(), State::completed);
    EXPECT_EQ(signatureVerificationStatus(completed.signatureValue, act->request().messageToSign(),
                                          DerSignatureAlgorithm::ecdsaWithSha256,
                                          fixtureFile("certs/bob.der")),
              SignatureVerificationStatus::verified);
    EXPECT_EQ(completed.resolvedIdentity, signer.resolveIdentity());
    EXPECT_EQ(completed.description(),
              "CompletedSigningAct(SigningRequest(pades-b-b, ecdsa-sha-256, capacity: absent))");

    // The same consent once more: already used, and the act stays completed.
    EXPECT_EQ(refusal([&] { act->sign(consent); }), Reason::consentAlreadyUsed);
    EXPECT_EQ(act->state(), State::completed);
    // Cancelling a finished act changes nothing and records nothing.
    const auto eventsBefore = sink.summary().size();
    act->cancel();
    EXPECT_EQ(act->state(), State::completed);
    EXPECT_EQ(sink.summary().size(), eventsBefore);
    // The early attempt and the repeated one were both refused before the signer, so the key was
    // used once.
    EXPECT_EQ(signer.signatureCalls, 1);

    // The chain builder and the revision preparation record their own events first.
    EXPECT_EQ(sink.summary(), (std::vector<std::string>{
                                  "certificate-chain info",
                                  "preflight info",
                                  "signing-act-prepared info",
                                  "signing-act-signature fault signing.consent-required",
                                  "signing-act-consent info signing.consented",
                                  "signing-act-signature info signing.completed",
                                  "signing-act-signature fault signing.consent-already-used",
                              }));
    // Index 5 is the "signing.completed" event in the list above, so an event added earlier in the
    // sequence shifts it. The size is reported as a bucket, which also keeps the check stable,
    // since a DER-encoded ECDSA value varies in length from one signature to the next.
    const auto& signed_ = sink.events[5].fields;
    EXPECT_EQ(signed_[signed_.size() - 2].name, "signature-value-size");
    EXPECT_EQ(signed_[signed_.size() - 2].value, TeskDiagnosticValue::size(TeskSizeBucket::upTo1KiB));
}

// Each row runs its operations on a fresh act; every refusal but the first sign ends the act.
TEST_F(SigningActTest, ConsentRefusalsEndTheAct) {
    // `spoil` receives the act's genuine consent and returns the one to present, which may be an
    // altered copy or a consent from elsewhere.
    struct Case {
        std::string name;
        std::function<SigningConsent(SigningAct&, const SigningConsent&)> spoil;
        Reason reason;
    };
    const auto other = prepare(1);
    const auto otherConsent = other->consent(other->request());
    // The rows use job 1, whose nonce is 1 to 8, then 1, then seven zeros. Flipping the last byte
    // turns 0 into 1, and dropping it removes a zero, so a comparison that padded the shorter
    // nonce with zeros would wrongly accept 15 bytes.
    const std::vector<Case> cases{
        {"last nonce byte", [](SigningAct&, SigningConsent c) { c.nonce.back() ^= 1; return c; },
         Reason::consentNotForThisSigningAct},
        {"15-byte nonce", [](SigningAct&, SigningConsent c) { c.nonce.pop_back(); return c; },
         Reason::consentNotForThisSigningAct},
        {"another act of the same job", [&](SigningAct&, const SigningConsent&) { return otherConsent; },
         Reason::consentNotForThisSigningAct},
        {"another job", [](SigningAct&, SigningConsent c) {
             c.jobIdentifier = SigningJobIdentifier(testing::fieldName(99));
             return c;
         },
         Reason::consentNotForThisSigningAct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `other` was prepared for the same job and so with the same nonce words. The later clock
        // gives this act another claimed time and with it another fingerprint, without which the
        // consent of the other act could not be told from its own.
        clock.instant += std::chrono::seconds(1);
        const auto act = prepare(1);
        const auto consent = act->consent(act->request());
        EXPECT_EQ(refusal([&] { act->sign(c.spoil(*act, consent)); }), c.reason);
        EXPECT_EQ(act->state(), State::failed);
        // The genuine consent is refused too: one mismatched consent ends the act for good, and a
        // fresh one has to be prepared.
        EXPECT_EQ(refusal([&] { act->sign(consent); }), Reason::signingActInvalidated);
        EXPECT_EQ(refusal([&] { act->consent(act->request()); }), Reason::signingActInvalidated);
    }

    // A second consent fails the act; the first consent is then refused as well.
    const auto twice = prepare(2);
    const auto first = twice->consent(twice->request());
    EXPECT_EQ(refusal([&] { twice->consent(twice->request()); }), Reason::consentAlreadyGranted);
    EXPECT_EQ(twice->state(), State::failed);
    EXPECT_EQ(refusal([&] { twice->sign(first); }), Reason::signingActInvalidated);

    // A reviewed request whose claimed time differs by a millisecond.
    const auto changed = prepare(3);
    auto reviewed = changed->request();
    // Consent compares the whole reviewed request with the act's own. A difference of one
    // millisecond is enough to refuse it and to end the act.
    reviewed.claimedSigningTime += std::chrono::milliseconds(1);
    EXPECT_FALSE(reviewed == changed->request());
    EXPECT_EQ(refusal([&] { changed->consent(reviewed); }), Reason::reviewedSettingsChanged);
    EXPECT_EQ(changed->state(), State::failed);

    // Cancelled while awaiting consent.
    const auto cancelled = prepare(4);
    // This consent has an empty nonce, but the reason expected below is signingActInvalidated and
    // not a mismatch: a cancelled act refuses before it looks at the consent.
    const SigningConsent unused{cancelled->request().jobIdentifier, cancelled->request().reviewFingerprint, {}};
    cancelled->cancel();
    EXPECT_EQ(cancelled->state(), State::cancelled);
    EXPECT_EQ(refusal([&] { cancelled->consent(cancelled->request()); }), Reason::signingActInvalidated);
    EXPECT_EQ(refusal([&] { cancelled->sign(unused); }), Reason::signingActInvalidated);
    // The signer is shared by all the acts above, so this one count shows that none of the
    // refusals reached the key.
    EXPECT_EQ(signer.signatureCalls, 0);
}

TEST_F(SigningActTest, SignerFaultsEndTheActBeforeOrAfterTheKey) {
    const auto maximum = static_cast<std::size_t>(CmsLimits::standard.maximumSignatureBytes);
    struct Case {
        std::string name;
        ScriptedSigner::Mode mode;
        std::vector<std::uint8_t> value;
        std::string code;  // the support code of the error `sign` throws
        State state;
    };
    // The two length rows sit on either side of the limit: maximum + 1 bytes is refused for its
    // size, while exactly the maximum passes that check and then fails verification, because the
    // repeated filler byte is no signature. The cancelled dialog is the one row that ends in
    // `cancelled` and not `failed`.
    const std::vector<Case> cases{
        {"no approval", ScriptedSigner::Mode::withoutApproval, {}, "signing.signing-identity-not-the-approved-one",
         State::failed},
        {"another certificate", ScriptedSigner::Mode::approvesOtherIdentity, {},
         "signing.signing-identity-not-the-approved-one", State::failed},
        {"empty value", ScriptedSigner::Mode::chosenValue, {}, "signing.signature-value-out-of-bounds", State::failed},
        {"one byte too many", ScriptedSigner::Mode::chosenValue, std::vector<std::uint8_t>(maximum + 1, 0x30),
         "signing.signature-value-out-of-bounds", State::failed},
        // Exactly the maximum goes on to the verification.
        {"largest value", ScriptedSigner::Mode::chosenValue, std::vector<std::uint8_t>(maximum, 0x30),
         "signing.signature-value-not-verified", State::failed},
        {"cancelled card dialog", ScriptedSigner::Mode::cancelled, {}, "cancellation.card-authorization",
         State::cancelled},
    };
    // Incremented before use, so the six rows run as jobs 11 to 16.
    std::uint64_t job = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const auto act = prepare(++job, nullptr, &sink);
        signer.mode = c.mode;
        signer.chosenValue = c.value;
        const auto consent = act->consent(act->request());
        // Stays empty if `sign` throws nothing, and the comparison below then fails. The catch
        // takes the common base type because the cancellation row does not carry a signing code.
        std::string code;
        try {
            act->sign(consent);
        } catch (const TeskDiagnosableError& error) {
            code = error.diagnosticCode().description();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(act->state(), c.state);
        EXPECT_EQ(sink.summary().back(), "signing-act-signature fault " + c.code);
        // The reason is consentAlreadyUsed, not signingActInvalidated as after a mismatched
        // consent. A matching consent is spent as soon as the signing attempt starts, so a signer
        // fault does not give it back.
        EXPECT_EQ(refusal([&] { act->sign(consent); }), Reason::consentAlreadyUsed);
    }
}

TEST_F(SigningActTest, AChangedDocumentNeverReachesTheSigner) {
    const auto act = prepare();
    const auto consent = act->consent(act->request());
    // The change comes after consent, so `sign` has to read the document again before it calls the
    // signer. Relying on the digest taken during preparation would let the key sign for bytes that
    // are no longer there.
    document->flipByte(10);
    EXPECT_EQ(refusal([&] { act->sign(consent); }), Reason::documentChangedAfterPreparation);
    EXPECT_EQ(act->state(), State::failed);
    EXPECT_EQ(signer.signatureCalls, 0);
    // The prepared document reads the same source, so it fails its own proof as well.
    const auto& prepared = act->preparedSignature();
    std::optional<PdfSignaturePreparationError::Reason> preparedRefusal;
    try {
        // The prepared bytes are handed back to the object they came from and are still refused,
        // because they read through to the changed source.
        prepared.verifyUnchangedOutsideContents(*prepared.preparedBytes);
    } catch (const PdfSignaturePreparationError& error) {
        preparedRefusal = error.reason;
    }
    EXPECT_EQ(preparedRefusal, PdfSignaturePreparationError::Reason::preparedBytesChanged);
}

TEST_F(SigningActTest, CancelDuringSignWaitsForTheCard) {
    const auto act = prepare();
    const auto consent = act->consent(act->request());
    // The signer now stops inside its call until release(), which holds `sign` open while the
    // other thread tries to cancel.
    signer.mode = ScriptedSigner::Mode::waitsForRelease;
    auto signing = std::async(std::launch::async, [&] { return act->sign(consent); });
    // Without this wait the cancel could reach the act before `sign` does, and the act would end
    // as cancelled.
    signer.waitUntilEntered();
    // Atomic because the cancelling thread writes it while the test thread reads it.
    std::atomic<bool> cancelReturned{false};
    std::thread canceller([&] {
        act->cancel();
        cancelReturned = true;
    });
    // The cancel is blocked on the act while the card works.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(cancelReturned);
    // The order matters: the canceller cannot return before the signer is let go, so joining it
    // any earlier would hang. Once `sign` has finished, the cancel finds a completed act and
    // leaves it as it is.
    signer.release();
    tesk::waits::waitFor(signing, "the card's signature once it is let go");
    const auto completed = signing.get();
    canceller.join();
    EXPECT_TRUE(cancelReturned);
    EXPECT_EQ(act->state(), State::completed);
    EXPECT_FALSE(completed.signatureValue.empty());
}

class Stages final : public SigningProgressObserving {
public:
    // Stores the raw text of each stage in order of arrival, so a repeated or misplaced stage
    // shows in the comparison.
    void progressDidChange(const SigningProgressEvent& event) override { stages.emplace_back(rawValue(event.stage)); }
    std::vector<std::string> stages;
};

TEST_F(SigningActTest, ReportsItsStagesAndDrawsTheNonceFromTheGenerator) {
    Stages observer;
    SigningProgressReporter reporter(observer);
    const SigningJobIdentifier job(testing::fieldName(1));
    // The reporter is started for the same job identifier that prepare(1) puts in its settings.
    reporter.beginJob(job, 1, 1);
    const auto act = prepare(1, &reporter);
    const auto consent = act->consent(act->request());
    // The two 64-bit words are written lowest byte first: 0x0807060504030201 gives 1 to 8, and job
    // number 1 gives 1 followed by seven zeros.
    EXPECT_EQ(consent.nonce, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0, 0, 0, 0, 0}));
    act->sign(consent);
    EXPECT_EQ(observer.stages, (std::vector<std::string>{"resolving-identity", "checking-qualification",
                                                         "preparing-document", "awaiting-card",
                                                         "verifying-signature"}));
}

TEST_F(SigningActTest, VisibleSignatureNeedsTheFont) {
    SequenceGenerator nonce({1, 2});
    SigningActSettings settings{SigningJobIdentifier(testing::fieldName(1)), std::nullopt,
                                PadesSignatureProfile::baselineB, std::nullopt, 0, std::nullopt, 8192};
    // The services match those that prepare() passes by default, with which an act without an
    // appearance is prepared successfully. The requested appearance is therefore what makes the
    // font necessary.
    settings.appearance = SigningAppearancePlan{SignaturePlacement::init(0, PdfRectangle{10, 10, 200, 60}), "Bob",
                                                "Digitally signed", std::nullopt, std::nullopt};
    try {
        SigningAct::prepare(settings, ByteSource(document),
                            SigningAct::Services{signer, candidates, selector, CmsLimits::standard, clock, nonce,
                                                 std::nullopt, nullptr, nullptr, std::nullopt});
        // Without this line the test would pass silently if no exception came.
        ADD_FAILURE() << "prepared without a font";
    } catch (const SigningActError& error) {
        EXPECT_EQ(error.reason, Reason::appearanceFontUnavailable);
        EXPECT_EQ(error.userMessage(), "Tesk's signature font is not available, so it cannot draw the visible "
                                       "signature you arranged. Nothing was signed.");
    }
}

TEST(SigningActValues, StatesExpectationsAndComparisons) {
    // Raw values are matched with their case: "signing" is a state, "Signing" is none.
    EXPECT_EQ(fromRawValue<State>("signing"), State::signing);
    EXPECT_EQ(fromRawValue<State>("Signing"), std::nullopt);
    std::vector<std::string> terminal;
    // Walks all the states, so a new state that counts as terminal breaks the list below until it
    // is added there. The expected order is the order of allCases.
    for (const auto state : allCases<State>()) {
        if (isTerminal(state)) {
            terminal.emplace_back(rawValue(state));
        }
    }
    EXPECT_EQ(terminal, (std::vector<std::string>{"completed", "cancelled", "failed"}));
    EXPECT_EQ(diagnosticCode(State::consented).description(), "signing.consented");

    using Bytes = std::vector<std::uint8_t>;
    // Length is part of the comparison: {1} and {1, 0} differ although the extra byte is zero, and
    // two empty sequences are equal.
    EXPECT_TRUE(constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1}, Bytes{1, 0}));
    EXPECT_FALSE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    EXPECT_TRUE(constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
}

TEST(SoftwareKeySigner, RefusesAForeignCertificateAndSignsWhatItApproves) {
    try {
        SoftwareKeySignatureValueProvider(fixtureFile("keys/bob.pem"), fixtureFile("certs/alice.der"),
                                          CmsLimits::standard);
        ADD_FAILURE() << "built with another key's certificate";
    } catch (const SignatureValueProviderError& error) {
        EXPECT_EQ(error.reason, SignatureValueProviderErrorReason::signingIdentityUnreadable);
    }
    const std::vector<std::uint8_t> message{'T', 'e', 's', 'k'};
    struct Case {
        std::string key;
        DerSignatureAlgorithm algorithm;
    };
    // bob and frank sign with ECDSA, alice and gina with RSA, once with PKCS #1 padding and once
    // with PSS. Each value is verified against the certificate of the same name.
    for (const auto& c : {Case{"bob", DerSignatureAlgorithm::ecdsaWithSha256},
                          Case{"frank", DerSignatureAlgorithm::ecdsaWithSha384},
                          Case{"alice", DerSignatureAlgorithm::rsaPkcs1WithSha512},
                          Case{"gina", DerSignatureAlgorithm::rsaPssWithSha256}}) {
        SCOPED_TRACE(c.key);
        const auto key = softwareKey(c.key);
        const auto identity = key.resolveIdentity();
        EXPECT_FALSE(identity.isTokenBacked());
        EXPECT_TRUE(identity.capabilities().algorithmSupport(c.algorithm).isPerformable());
        int approvals = 0;
        int begun = 0;
        const auto value = key.signatureValue(
            message, c.algorithm,
            [&](const ResolvedSigningIdentity& approved) {
                // Approval has to come before the key begins: `begun` must still be 0 here, and
                // both counters must end at exactly 1. The identity offered for approval must be
                // the one resolved earlier, so a caller approves the certificate that is really
                // used.
                ++approvals;
                EXPECT_EQ(begun, 0) << "the key began before the approval";
                EXPECT_EQ(approved, identity);
            },
            [&] { ++begun; });
        EXPECT_EQ(approvals, 1);
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(signatureVerificationStatus(value, message, c.algorithm, fixtureFile("certs/" + c.key + ".der")),
                  SignatureVerificationStatus::verified);
    }
    // A refused approval is the caller's error, unchanged.
    try {
        // The approval callback refuses by throwing. The exception must come out with its own type
        // and reason, not wrapped in a provider error, and the second callback must not run at
        // all.
        softwareKey("bob").signatureValue(message, DerSignatureAlgorithm::ecdsaWithSha256,
                                          [](const ResolvedSigningIdentity&) {
                                              throw SigningActError(Reason::signingIdentityNotTheApprovedOne);
                                          },
                                          [] { ADD_FAILURE() << "the key began after a refused approval"; });
        ADD_FAILURE() << "signed after a refused approval";
    } catch (const SigningActError& error) {
        EXPECT_EQ(error.reason, Reason::signingIdentityNotTheApprovedOne);
    }
}

// With no terminal, a pass-phrase prompt reads standard input: the child offers the right pass
// phrase there, so a key read through a prompt would succeed.
TEST(SoftwareKeySigner, AnEncryptedKeyIsRefusedWithoutAskingForItsPassPhrase) {
    // The process id keeps test processes that run at the same time from sharing one file. The
    // encrypted copy is made with the openssl command, which must be on the path.
    const auto encrypted = std::filesystem::temp_directory_path() / ("tesk-encrypted-key-" + std::to_string(::getpid()));
    const auto plain = testing::TestTokens::fixture() / "keys/bob.pem";
    ASSERT_EQ(std::system(("openssl pkey -in " + plain.string() + " -aes256 -passout pass:secret -out " +
                           encrypted.string())
                              .c_str()),
              0);
    std::ifstream in(encrypted, std::ios::binary);
    const std::vector<std::uint8_t> pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Removed before the next assertion, so a failure there leaves no key file behind.
    std::filesystem::remove(encrypted);
    // Confirms the premise: if the key had been written unencrypted, the child would load it
    // without a prompt and the result would mislead.
    ASSERT_NE(std::string(pem.begin(), pem.end()).find("ENCRYPTED"), std::string::npos);
    const auto certificate = fixtureFile("certs/bob.der");

    int offered[2];
    ASSERT_EQ(::pipe(offered), 0);
    // Seven bytes fit in the pipe's buffer, so the write does not wait for a reader. The write end
    // is closed before the fork, so whoever reads past the pass phrase gets end of file and does
    // not block.
    ASSERT_EQ(::write(offered[1], "secret\n", 7), 7);
    ::close(offered[1]);
    // The attempt runs in a child so that the session, standard input and alarm can be changed
    // without touching the test process. The child leaves through _exit, which skips the exit
    // handlers and stream flushing inherited from the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid(); // no controlling terminal
        ::dup2(offered[0], STDIN_FILENO);
        ::alarm(20); // a prompt that waits anyway ends the child
        // The exit codes carry the result back: 0 for the expected refusal, 1 if the key was read,
        // 2 for a provider error with another reason and 3 for any other exception.
        try {
            SoftwareKeySignatureValueProvider(pem, certificate, CmsLimits::standard);
            ::_exit(1);
        } catch (const SignatureValueProviderError& error) {
            ::_exit(error.reason == SignatureValueProviderErrorReason::signingIdentityUnreadable ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(offered[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by the alarm did not exit normally, so a prompt that kept waiting is reported
    // here with its signal number and not as an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the key was read with the pass phrase from standard input";
}

} // namespace
} // namespace tesk
