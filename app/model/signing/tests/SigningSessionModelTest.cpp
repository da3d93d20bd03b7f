// The signing session over a real signature plan, signing act and assembly, with a software key
// standing in for the card (the SoftHSM2 test card where the card's own moments matter) and the
// main thread's queue run by the test: each scenario is a list
// of user steps, and after each one the stage, the failure's support code, the interruption and
// the plan's job states are what the screens would show.

#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/evidence/TimestampAcquisitionError.hpp"
#include "signing/evidence/ValidationMaterialProvider.hpp"
#include "signing/executor/EvidencePlanServices.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/signing/tests/HeldDocument.hpp"
#include "app/model/signing/tests/SessionTestSupport.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/signing/SigningRecoveryScreen.hpp"
#include "app/model/signing/SigningReviewScreen.hpp"
#include "app/model/signing/SigningSessionModel.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace tesk::app {
namespace {

namespace fs = std::filesystem;
using State = SignatureJobState;
using Kind = SigningSessionStage;
using tesk::testing::fixtureFile;
using testing::HeldAuthority;

// Forwards to the one test key, so that its signatures are counted together.
struct KeyOnTheCard final : SignatureValueProviding {
    // The session gets a wrapper of its own to own, while the key behind it stays shared with the
    // fixture, which reads its count of signatures and changes its mode.
    explicit KeyOnTheCard(std::shared_ptr<const SignatureValueProviding> key) : key(std::move(key)) {}
    ResolvedSigningIdentity resolveIdentity() const override { return key->resolveIdentity(); }
    std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const Approve& approve, const Begins& begins) const override {
        return key->signatureValue(message, algorithm, approve, begins);
    }
    std::shared_ptr<const SignatureValueProviding> key;
};

// Identities whose answers a test changes between two steps: options decides whether the
// certificate is listed, reachable whether a signer can be had, and key or card which signer that
// is.
struct ScriptedIdentities final : SigningSessionIdentities {
    std::vector<SigningIdentityOption> options;
    bool reachable = true;
    std::shared_ptr<tesk::testing::ScriptedSigner> key;
    // When set, the signer in place of the key: the SoftHSM2 test card.
    std::shared_ptr<const SignatureValueProviding> card;

    // Compares without regard to case, since SetUp stores the fingerprint in upper case while the
    // tests write it elsewhere in lower case. The form of std::equal with four iterators also
    // compares the lengths, so a mere prefix does not match. The first match wins, and an unlisted
    // certificate gives nullopt.
    std::optional<SigningIdentityOption> findOption(std::string_view fingerprint) const override {
        for (const auto& option : options) {
            if (std::equal(option.fingerprint.begin(), option.fingerprint.end(), fingerprint.begin(), fingerprint.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return option;
            }
        }
        return std::nullopt;
    }
    SigningIdentityMode mode() const noexcept override { return SigningIdentityMode::generic; }
    // Nothing in these tests notifies the observers, so a change to options is silent and takes
    // effect when the session next asks for the option.
    Subscription observeOptions(std::function<void()> observer) override { return observers.subscribe(std::move(observer)); }
    ObserverList observers;
    // The fingerprint asked for is ignored: a signer is handed out even when the certificate is no
    // longer in options. That keeps two scenarios apart, the unreachable card, which throws here,
    // and the certificate that is not listed, which gets a signer and has to fail at the lookup.
    std::unique_ptr<SignatureValueProviding> makeSignatureValueProvider(std::string_view) const override {
        if (!reachable) {
            throw SigningIdentityResolutionFailure(SigningIdentityResolutionFailure::Reason::identityUnavailable);
        }
        if (card) {
            return std::make_unique<KeyOnTheCard>(card);
        }
        return std::make_unique<KeyOnTheCard>(key);
    }
    std::shared_ptr<const SigningIdentityEnvironment> signingEnvironment() const override { return nullptr; }
};

// Each call replaces applied as a whole, so it holds the latest states the session sent and no
// history. An empty list means that none were sent since the test last cleared it.
struct RecordingPlanModel final : SigningSessionPlanModel {
    std::vector<SignaturePlanEntry> applied;
    std::shared_ptr<const SigningAppearanceFont> font;
    std::vector<std::string> warnings{"Signatures 1 and 2 use the same certificate."};
    void applyJobStates(const std::vector<SignaturePlanEntry>& entries) override { applied = entries; }
    std::vector<std::string> warningSentences() const override { return warnings; }
    const std::shared_ptr<const SigningAppearanceFont>& appearanceFont() const noexcept override { return font; }
    // Translates the one identifier that start() gives to its jobs, so that a test can tell a
    // displayed name from a raw identifier.
    std::string timestampAuthorityName(const std::string& identifier) const override {
        return identifier == "refusing" ? "Refusing Authority Ltd." : identifier;
    }
};

// An authority that never grants a time stamp.
struct RefusingAuthority final : SignaturePlanTimestampProviding {
    // The lookup succeeds by doing nothing, so a time-stamped job can be prepared and reviewed.
    // The refusal comes from timestamp(), which is asked once the card has signed, and that leaves
    // a signature waiting for its stamp.
    void lookUpAuthority(const std::string&) override {}
    std::shared_ptr<const SignaturePlanTimestampEvidence> timestamp(std::span<const std::uint8_t>, const TimestampAuthorityHint&,
                                                                    const CmsLimits&) override {
        throw TimestampAcquisitionError(TimestampAcquisitionError::Reason::tokenNotGranted);
    }
};

// One job as a test writes it: {} is a B-B signature with Bob's certificate, and {P::baselineB,
// false} is the same without a certificate.
struct Planned {
    PadesSignatureProfile profile = PadesSignatureProfile::baselineB;
    bool withCertificate = true;
};

// Builds a fresh session in start(), which a test then drives with user steps, calling settle()
// before it reads the outcome. What start() hands over, such as timestamps, validationMaterial and
// documentFindings, has to be set before that call. Objects shared by pointer, such as identities
// and planModel, can still be changed afterwards.
class SigningSessionModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        teskSetPreferredLanguages({"en"});
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tesk-session-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // The settings are kept under the temporary directory, so the test that changes one does
        // not touch those of the person running it.
        defaults = std::make_shared<PlatformUserDefaults>(root / "config", TeskSettings::applicationDomain);
        settings = std::make_unique<TeskSettings>(defaults, TeskLanguageStore(defaults, TeskSettings::applicationDomain),
                                                  std::vector<std::string>{"en"});
        const auto certificate = fixtureFile("certs/bob.der");
        // The key's own identity as the "other" one: an empty optional here trips GCC 12's
        // maybe-uninitialized analysis under the sanitizers.
        SoftwareKeySignatureValueProvider key(fixtureFile("keys/bob.pem"), certificate, CmsLimits::standard);
        // The identity has to be read before the next line moves the key into the scripted signer.
        const ResolvedSigningIdentity itself = key.resolveIdentity();
        identities->key = std::make_shared<tesk::testing::ScriptedSigner>(std::move(key), itself);
        SigningIdentityOption option;
        option.fingerprint = lowercaseHex(bob.rawBytes());
        // Upper case on purpose: the jobs and the expected interruptions use other forms of the
        // same fingerprint, so the lookup has to cope with the difference in case.
        for (auto& c : option.fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        option.subjectSummary = "Bob EC";
        option.isTokenBacked = true;
        option.eligibility.state = QesEligibilityState::genericOnly;
        // Kept as a master copy, because scenarios empty or swap identities->options and the next
        // one needs the certificate listed again.
        bobOption = option;
        identities->options = {option};
        candidates->issuers = {fixtureFile("certs/ca.der")};
    }
    // The session goes first: it holds a plain pointer to settings, whose files lie under the
    // directory removed next.
    void TearDown() override {
        session.reset();
        fs::remove_all(root);
        teskSetPreferredLanguages({});
    }

    // Makes one job per entry and replaces any session from before. The identifiers come from the
    // generator, so a test that needs one reads it from session->jobs().
    void start(const std::vector<Planned>& planned) {
        std::vector<SignatureJob> jobs;
        for (const auto& p : planned) {
            std::optional<TimestampAuthorityHint> authority;
            // Every job above B-B names the authority "refusing", whichever object timestamps
            // points to. The behaviour therefore comes from timestamps, and this name matters for
            // what the review displays.
            if (p.profile != PadesSignatureProfile::baselineB) authority = TimestampAuthorityHint{"refusing"};
            jobs.push_back(SignatureJob{SigningJobIdentifier(generator), p.withCertificate ? std::optional(bob) : std::nullopt,
                                        std::nullopt, p.profile, authority, 0, std::nullopt, 16384});
        }
        SigningSessionModel::Parts parts;
        parts.jobs = std::move(jobs);
        // The source shares ownership of the fixture's document, which lets a test hold a read
        // while the session is in the middle of its work.
        parts.document = ByteSource(document);
        parts.sourceFileName = "Contract.pdf";
        parts.documentFindings = documentFindings;
        parts.identities = identities;
        parts.planModel = planModel;
        // A plain pointer without ownership: settings has to outlive the session.
        parts.settings = settings.get();
        parts.candidates = candidates;
        parts.timestamps = timestamps;
        parts.validationMaterial = validationMaterial;
        session = SigningSessionModel::make(executor, std::move(parts));
        ASSERT_TRUE(session);
        // Set back for each session, so that completions counts the plans completed since the
        // latest start() and not over the whole test.
        completions = 0;
        session->onPlanCompleted = [this] { ++completions; };
    }

    // Runs the main thread until the session rests (and a discard under way has ended).
    void settle() {
        // Queued tasks run first, and the session is asked whether it is busy only once the queue
        // is empty, since a task may start new work. If it is still busy, the loop blocks until
        // another thread posts a task, and the test fails if none arrives. A discarding task that
        // was never started counts as done. A test that holds the document, the key or an
        // authority must release it before calling this.
        for (;;) {
            if (executor.pending() > 0) {
                executor.runOne();
                continue;
            }
            if (!session->isBusy() && discarding.done()) return;
            ASSERT_TRUE(executor.waitForPending(1)) << "the session never came to rest";
        }
    }

    // Reads the plan itself and not what the plan model was sent, so that the two can be compared.
    std::vector<State> states() const {
        std::vector<State> all;
        for (const auto& entry : session->plan().entries()) all.push_back(entry.state);
        return all;
    }

    fs::path root;
    std::shared_ptr<PlatformUserDefaults> defaults;
    // Declared before session and therefore destroyed after it, as the session's plain pointer
    // requires.
    std::unique_ptr<TeskSettings> settings;
    // Tasks for the main thread wait here until the test runs them, which lets a test look at the
    // moment between an event being posted and being taken.
    ManualExecutor executor;
    SystemRandomNumberGenerator generator;
    // The digest of the certificate's DER bytes. The jobs carry it as it is, the listed option in
    // upper-case hex, and the interruptions in lower-case hex.
    Sha256Fingerprint bob = Sha256Fingerprint::digest(fixtureFile("certs/bob.der"));
    std::shared_ptr<ScriptedIdentities> identities = std::make_shared<ScriptedIdentities>();
    std::shared_ptr<RecordingPlanModel> planModel = std::make_shared<RecordingPlanModel>();
    std::shared_ptr<tesk::testing::ListedCandidates> candidates = std::make_shared<tesk::testing::ListedCandidates>();
    // hold() stops the next read, waitUntilEntered() returns once a thread is in it, and release()
    // lets it go on. Tests use the three in that order to act while the document is being read.
    std::shared_ptr<testing::HeldDocument> document = std::make_shared<testing::HeldDocument>(tesk::testing::simpleDocument(1).build());
    // What the document's review found.
    std::vector<ReviewFinding> documentFindings;
    std::shared_ptr<SigningSessionModel> session;
    // Keeps the task that discard() returned, so that settle() can wait for its end as well as for
    // the session.
    MainTask<> discarding;
    // None: the plan refuses time-stamped jobs before it begins them.
    std::shared_ptr<SignaturePlanTimestampProviding> timestamps = std::make_shared<RefusingAuthority>();
    // None: the plan refuses long-term jobs before it begins them.
    std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial;
    int completions = 0;
    SigningIdentityOption bobOption;
    // Where the certificate is put while it is "gone". It must be empty before the first swap, or
    // that swap would list something else.
    std::vector<SigningIdentityOption> hiddenOptions;
};

} // namespace

// GoogleTest finds this function through the namespace of its argument, so it has to stand in
// tesk::app itself; that is why the unnamed namespace is closed before it and opened again after
// it. Without it, a failed comparison would not print the interruption in readable form.
void PrintTo(const SigningInterruption& i, std::ostream* out) {
    *out << (i.kind == SigningInterruption::Kind::timestamp ? "timestamp " : "job ") << i.jobNumber << " '"
         << i.certificateFingerprint << i.summary << "'";
}

namespace {

// What must hold once a step has settled. The stage and the support code are independent: a
// failure stays on show through later steps that succeed, so a row can expect reviewing or
// completed together with the code of an earlier failure.
struct Expected {
    Kind stage;
    std::string supportCode; // of the failure shown; empty for none
    std::optional<SigningInterruption> interruption;
    std::vector<State> states;
};

// The action is a key into the map of actions below and also the trace text printed when a check
// fails.
struct Step {
    const char* action;
    Expected expected;
};

// cardSignatures is the number of times the key is asked to sign over the whole scenario, not the
// number of verified signatures. completions stays 0 for a plan that does not reach its end.
struct Scenario {
    const char* name;
    std::vector<Planned> jobs;
    std::vector<Step> steps;
    int cardSignatures;
    int completions = 0;
};

// Runs every scenario through the same loop: start a session, do each step, let it settle, then
// compare everything a person could see.
TEST_F(SigningSessionModelTest, Scenarios) {
    using P = PadesSignatureProfile;
    const auto stopped = [](std::int64_t n, std::string summary) { return SigningInterruption::job(n, std::move(summary)); };
    // These sentences are built by the code that presents the errors, so a change of wording there
    // does not break the table, while a sentence from another error still does.
    const std::string refused = TimestampAcquisitionError(TimestampAcquisitionError::Reason::tokenNotGranted).userMessage();
    const std::string stampCode = "timestamp.timestamp-token-not-granted";
    const std::string userCancelled = TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user).explanation();
    const std::string discardedPlan = SignaturePlanError(SignaturePlanError::Reason::planDiscarded).userMessage();
    // The interruption of a signature that is made but has no time stamp: it names job 1 and the
    // certificate, and carries no sentence about a failure.
    const auto waiting = SigningInterruption::timestamp(1, lowercaseHex(bob.rawBytes()));

    // Two rows traced. When a setting changes, the job goes from awaitingConsent to pending, back
    // to awaitingConsent and to verified, while signing.review-stale stays on show to the end.
    // When a time stamp fails and the signature is kept at B-B, the job stays at signing through
    // the failed retry and the refused downgrade, then becomes verified; the card was asked once,
    // since neither the retry nor the downgrade needs a new signature.
    const std::vector<Scenario> scenarios{
        {"two signatures, one after the other",
         {{}, {}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent, State::pending}}},
          {"prepare again while the review is shown", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent, State::pending}}},
          {"confirm", {Kind::idle, "", std::nullopt, {State::verified, State::pending}}},
          {"prepare", {Kind::reviewing, "", std::nullopt, {State::verified, State::awaitingConsent}}},
          {"confirm", {Kind::completed, "", std::nullopt, {State::verified, State::verified}}},
          {"prepare", {Kind::completed, "", std::nullopt, {State::verified, State::verified}}}},
         2,
         1},
        {"prepare twice while the first runs",
         {{}},
         {{"prepare twice", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"confirm", {Kind::completed, "", std::nullopt, {State::verified}}}},
         1,
         1},
        {"a job without a certificate",
         {{P::baselineB, false}},
         {{"prepare", {Kind::failed, "signing.no-certificate-chosen", std::nullopt, {State::pending}}}},
         0},
        {"the card cannot be reached",
         {{}},
         {{"card unreachable, prepare", {Kind::idle, "signing.identity-unavailable", std::nullopt, {State::pending}}}},
         0},
        {"the card signs with a certificate the identities do not list",
         {{}},
         {{"certificate gone, prepare", {Kind::idle, "signing.identity-unavailable", std::nullopt, {State::pending}}},
          {"certificate back, prepare", {Kind::reviewing, "signing.identity-unavailable", std::nullopt, {State::awaitingConsent}}}},
         0},
        {"a setting changes during the review",
         {{}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"change a setting, confirm", {Kind::idle, "signing.review-stale", std::nullopt, {State::pending}}},
          {"prepare", {Kind::reviewing, "signing.review-stale", std::nullopt, {State::awaitingConsent}}},
          {"confirm", {Kind::completed, "signing.review-stale", std::nullopt, {State::verified}}}},
         1,
         1},
        {"the certificate goes during the review",
         {{}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"certificate gone, confirm", {Kind::idle, "signing.review-stale", std::nullopt, {State::pending}}}},
         0},
        {"cancel during the review",
         {{}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"cancel", {Kind::idle, "", std::nullopt, {State::pending}}}},
         0},
        {"cancel while preparing",
         {{}},
         {{"prepare, cancel before it ends", {Kind::idle, "cancellation.user", std::nullopt, {State::pending}}},
          {"prepare", {Kind::reviewing, "cancellation.user", std::nullopt, {State::awaitingConsent}}}},
         0},
        {"cancel while signing, before the card",
         {{}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"confirm, cancel before the card", {Kind::idle, "cancellation.user", stopped(1, userCancelled), {State::cancelled}}},
          {"retry the job", {Kind::reviewing, "cancellation.user", std::nullopt, {State::awaitingConsent}}}},
         0},
        {"a time stamp that fails, kept at B-B",
         {{P::baselineT}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"confirm", {Kind::failed, stampCode, waiting, {State::signing}}},
          {"retry the time stamp", {Kind::idle, stampCode, waiting, {State::signing}}},
          {"keep at B-B without the acknowledgement", {Kind::idle, "signing.baseline-b-downgrade-not-acknowledged", waiting, {State::signing}}},
          {"keep at B-B", {Kind::completed, "signing.baseline-b-downgrade-not-acknowledged", std::nullopt, {State::verified}}}},
         1,
         1},
        {"a time stamp that fails, thrown away",
         {{P::baselineT}, {}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent, State::pending}}},
          {"confirm", {Kind::failed, stampCode, waiting, {State::signing, State::pending}}},
          {"throw it away", {Kind::failed, stampCode, stopped(1, refused), {State::failed, State::pending}}},
          {"retry the job", {Kind::reviewing, stampCode, std::nullopt, {State::awaitingConsent, State::pending}}}},
         1},
        {"a time stamp that fails, thrown away after the failure was dismissed",
         {{P::baselineT}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent}}},
          {"confirm", {Kind::failed, stampCode, waiting, {State::signing}}},
          {"dismiss the failure, throw it away", {Kind::failed, "", stopped(1, "This signature stopped."), {State::failed}}}},
         1},
        {"discard while the review is shown",
         {{}, {}},
         {{"prepare", {Kind::reviewing, "", std::nullopt, {State::awaitingConsent, State::pending}}},
          {"discard", {Kind::idle, "", std::nullopt, {State::cancelled, State::cancelled}}},
          {"prepare", {Kind::failed, "signing.plan-discarded", stopped(1, discardedPlan), {State::cancelled, State::cancelled}}}},
         0},
        {"a preparation that ends after the discard",
         {{}},
         {{"prepare, discard before it ends", {Kind::idle, "cancellation.user", std::nullopt, {State::cancelled}}}},
         0},
    };

    // Set by the two actions that discard the plan. From then on the loop no longer compares the
    // plan model with the plan.
    bool discarded = false;
    // The lambdas capture by reference and look up session when they run, so one map serves the
    // new session of every scenario.
    const std::map<std::string, std::function<void()>> actions{
        {"prepare", [&] { session->prepareNextSignature(); }},
        {"prepare again while the review is shown", [&] { session->prepareNextSignature(); }},
        {"prepare twice",
         [&] {
             // No task runs between the two calls, so the second one meets a busy session. The row
             // expects one ordinary review and no failure, which means that the second call
             // changes nothing.
             session->prepareNextSignature();
             EXPECT_TRUE(session->isBusy());
             session->prepareNextSignature();
         }},
        {"confirm", [&] { session->confirmAndSign(); }},
        {"cancel", [&] { session->cancel(); }},
        {"card unreachable, prepare",
         [&] {
             // Stays false for the rest of the scenario; the loop below sets it back.
             identities->reachable = false;
             session->prepareNextSignature();
         }},
        {"certificate gone, prepare",
         [&] {
             // The swap moves {Bob} into hiddenOptions and leaves options empty. The same swap in
             // the next action brings it back: options goes from {Bob} to {} to {Bob}.
             identities->options.swap(hiddenOptions);
             session->prepareNextSignature();
         }},
        {"certificate back, prepare",
         [&] {
             identities->options.swap(hiddenOptions);
             session->prepareNextSignature();
         }},
        {"certificate gone, confirm",
         [&] {
             // The loss shows in staleReviewReason() at once, without a task having run. The
             // confirmation is still sent, to prove that the session declines it by itself and
             // does not rely on a disabled button.
             identities->options.clear();
             EXPECT_EQ(session->staleReviewReason(),
                       "The certificate this signature would use is gone. Put the card back and review again.");
             session->confirmAndSign();
         }},
        {"change a setting, confirm",
         [&] {
             settings->setValue(false, TeskSettings::Key::defaultSignatureVisible);
             EXPECT_EQ(session->staleReviewReason(), "A setting changed while you were reviewing. Review it again.");
             session->confirmAndSign();
             EXPECT_TRUE(session->isBusy()) << "the stale review is declined on the plan's thread";
             // Sent while the stale review is being declined. The row expects idle and a pending
             // job after this step, so a call made while the session is busy must not open a new
             // review.
             session->prepareNextSignature();
         }},
        {"prepare, cancel before it ends",
         [&] {
             // The order makes the moment certain: hold first, start the work, wait until the
             // worker is inside the read, and then cancel. Without the wait, the cancellation
             // could come before the read had begun. Without the release, the worker would stay
             // stuck and settle() would fail.
             document->hold();
             session->prepareNextSignature();
             document->waitUntilEntered();
             EXPECT_TRUE(session->canCancel());
             session->cancel();
             document->release();
         }},
        {"confirm, cancel before the card",
         [&] {
             // Signing reads the document before it asks the card, so a hold here stops the job
             // ahead of the card, and the row expects 0 card signatures. The job ends as cancelled
             // with an interruption, whereas a cancelled preparation puts it back to pending.
             document->hold();
             session->confirmAndSign();
             document->waitUntilEntered();
             session->cancel();
             document->release();
         }},
        {"prepare, discard before it ends",
         [&] {
             document->hold();
             session->prepareNextSignature();
             document->waitUntilEntered();
             // The discard starts while the preparation is stuck in its read, and the review must
             // be absent at once. After the release the preparation ends late, and the row checks
             // that it brings up no review.
             discarding = session->discard();
             discarded = true;
             EXPECT_FALSE(session->review.get());
             document->release();
         }},
        {"retry the time stamp", [&] { session->retryTimestamp(); }},
        {"keep at B-B without the acknowledgement", [&] { session->completeAtBaselineB(false); }},
        {"keep at B-B", [&] { session->completeAtBaselineB(true); }},
        {"throw it away", [&] { session->abandonInterruptedJob(); }},
        {"dismiss the failure, throw it away",
         [&] {
             // With the failure cleared, the interruption has no sentence to take over and falls
             // back to "This signature stopped." In the row before, where the failure is still on
             // show, it repeats the authority's refusal.
             session->failure.set(std::nullopt);
             session->abandonInterruptedJob();
         }},
        {"retry the job", [&] { session->retryJob(); }},
        {"discard",
         [&] {
             discarding = session->discard();
             discarded = true;
         }},
    };

    // The session is new in each round, but the identities, the key and the plan model are shared,
    // so their state is set back first. A row added to the table may therefore rely on a listed
    // certificate, a reachable card and a count of zero.
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        identities->reachable = true;
        identities->options = {bobOption};
        hiddenOptions.clear();
        identities->key->signatureCalls = 0;
        planModel->applied.clear();
        discarded = false;
        start(scenario.jobs);
        for (const auto& step : scenario.steps) {
            SCOPED_TRACE(step.action);
            // at() throws for a name that is not in the map, so a misspelt step fails the test
            // instead of being skipped.
            actions.at(step.action)();
            settle();
            EXPECT_EQ(session->stage->kind, step.expected.stage) << session->stage->explanation;
            EXPECT_EQ(session->failure.get() ? session->failure.get()->supportCode() : "", step.expected.supportCode);
            EXPECT_EQ(session->interruption.get(), step.expected.interruption);
            EXPECT_EQ(states(), step.expected.states);
            // A review exists exactly when the stage is reviewing: this catches one left over
            // after a cancel or a confirmation as well as one that is absent.
            EXPECT_EQ(session->review.get().has_value(), step.expected.stage == Kind::reviewing);
            // Both conditions are needed, because a dismissed failure leaves the stage at failed
            // with no failure to compare its explanation with.
            if (session->stage->kind == Kind::failed && session->failure.get()) {
                EXPECT_EQ(session->stage->explanation, session->failure.get()->explanation());
            }
            // Skipped while the plan model has received nothing, as when a scenario fails before
            // any state changes, and after a discard.
            if (!discarded && !planModel->applied.empty()) {
                std::vector<State> shown;
                for (const auto& entry : planModel->applied) shown.push_back(entry.state);
                EXPECT_EQ(shown, states()) << "the plan model shows the plan's states";
            }
        }
        EXPECT_EQ(identities->key->signatureCalls.load(), scenario.cardSignatures);
        EXPECT_EQ(completions, scenario.completions);
        const auto finalStates = states();
        // One result per verified job. A signature that waits for its time stamp or was thrown
        // away does not count.
        EXPECT_EQ(session->results->size(), static_cast<std::size_t>(std::count(finalStates.begin(), finalStates.end(), State::verified)));
        settle();
        session.reset();
        // A finished discard is replaced by an empty task, so that the next scenario does not
        // start with the old one.
        discarding = MainTask<>();
    }
}

// Checks the content of a review field by field, then the sentences other screens take from the
// session before and after a signature, and last how a placement and an authority are put into
// words.
TEST_F(SigningSessionModelTest, TheReviewAndWhatTheScreensRead) {
    start({{}, {}});
    EXPECT_FALSE(session->canCancel());
    EXPECT_EQ(session->partialResultSummary(), "This document holds 0 of 2 planned signatures.");
    session->prepareNextSignature();
    settle();
    ASSERT_TRUE(session->review.get());
    const SigningJobReview review = *session->review.get();
    EXPECT_EQ(review.number, 1);
    EXPECT_EQ(review.total, 2);
    EXPECT_EQ(review.request.signingCertificateFingerprint(), bob);
    // Made from the source name "Contract.pdf" that start() passes in, with the addition placed
    // before the extension.
    EXPECT_EQ(review.outputFileName, "Contract signed.pdf");
    EXPECT_EQ(review.warnings, planModel->warningSentences());
    // The review remembers the count of settings changes at the time it was made.
    EXPECT_EQ(review.settingsChangeCount, *settings->changeCount);
    EXPECT_EQ(review.placementText(), std::nullopt);
    EXPECT_EQ(review.timestampAuthorityName, std::nullopt);
    EXPECT_TRUE(session->canCancel());
    EXPECT_EQ(session->confirmationTitle(), "Sign this signature");
    session->confirmAndSign();
    settle();
    EXPECT_EQ(session->partialResultSummary(), "This document holds 1 of 2 planned signatures.");
    // Compares the heading alone; the rest of the text is pinned by the tests of the summary
    // itself.
    EXPECT_EQ(session->resultsSummary().substr(0, session->resultsSummary().find('\n')), "Tesk — 1 of 2 planned signatures made");

    SigningJobReview placed = review;
    // A rectangle is given by two corners and shown as an origin and a size: 232 - 12 = 220 and 82
    // - 12 = 70. In the second, 110.25 - 10.5 = 99.75 is rounded to 99.8, while whole numbers are
    // shown without decimals.
    for (const auto& [rectangle, text] : std::vector<std::pair<PdfRectangle, std::string>>{
             {{12, 12, 232, 82}, "x 12, y 12, 220 × 70 pt"}, {{10.5, 20, 110.25, 70}, "x 10.5, y 20, 99.8 × 50 pt"}}) {
        placed.appearance = SigningAppearancePlan{SignaturePlacement{0, rectangle}, "Bob", "Digitally signed", std::nullopt, std::nullopt};
        EXPECT_EQ(placed.placementText(), text);
    }

    // A time-stamped signature names its authority as the plan names it to a person.
    start({{PadesSignatureProfile::baselineT}});
    session->prepareNextSignature();
    settle();
    ASSERT_TRUE(session->review.get());
    EXPECT_EQ(session->review.get()->timestampAuthorityName, "Refusing Authority Ltd.");
}

// A document goes once a signature has been made over it: a session of many signatures over a
// large file holds the latest one, not every one it read or made.
// What the document's review asks the person to check is read again under "Before you sign" at
// each signature's review, after the plan's warnings, in the language the review was made in: a
// person who went past the document's review in a hurry still sees it where consent is given.
TEST_F(SigningSessionModelTest, BeforeYouSignListsThePlansWarningsThenTheDocumentsFindingsToCheck) {
    using C = PdfPreflightFindingCode;
    // Written out in full, unlike the sentences in the scenarios: this test is about what the
    // person reads.
    const std::string same = "Signatures 1 and 2 use the same certificate.";
    const std::string outside = "Something in this document is placed outside the visible area of its page.";
    const std::string signedBefore = "This document is already signed, and Tesk has not validated those signatures.";
    const std::string webViewing = "This document is optimised for fast web viewing, and signing ends that.";
    struct Case {
        const char* name;
        std::vector<std::string> planWarnings;
        std::vector<C> findings;
        std::vector<std::string> expected;
        const char* language = "en";
    };
    // The expected list is the plan's warnings followed by the findings in the given order, with
    // nothing sorted or merged. The row with an unsupported signature form names two findings and
    // expects one, since that form is left out here.
    const std::vector<Case> cases{
        {"no findings", {same}, {}, {same}},
        {"no warnings and no findings", {}, {}, {}},
        {"a finding to check", {same}, {C::annotationOutsidePage}, {same, outside}},
        {"a finding to check without plan warnings", {}, {C::annotationOutsidePage}, {outside}},
        {"several, in the review's order",
         {same, "Signatures 1 and 2 claim different capacities."},
         {C::annotationOutsidePage, C::existingSignaturesNotValidated, C::linearizationNotPreserved},
         {same, "Signatures 1 and 2 claim different capacities.", outside, signedBefore, webViewing}},
        // The certificate's eligibility already says the signature is an ordinary one.
        {"one ruling out a qualified signature is not among them",
         {same},
         {C::existingSignatureFormUnsupported, C::annotationOutsidePage},
         {same, outside}},
        {"in Czech", {}, {C::annotationOutsidePage}, {"Něco v tomto dokumentu leží mimo viditelnou oblast své stránky."}, "cs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's language applies while the findings are built and is set back to English
        // before the session starts. In the Czech row the sentence still has to appear in Czech,
        // so its text must be fixed when the finding is made and not when the screen is drawn.
        teskSetPreferredLanguages({c.language});
        planModel->warnings = c.planWarnings;
        documentFindings.clear();
        for (const C code : c.findings) documentFindings.push_back(ReviewFinding::init(PdfPreflightFinding{code, std::nullopt}));
        teskSetPreferredLanguages({"en"});
        start({{}, {}});
        // Holds in the cases with warnings and findings too: they belong to a review, and none has
        // been made yet.
        EXPECT_EQ(signingReviewScreen(*session).beforeYouSign, std::vector<std::string>{}) << "nothing before a review";
        session->prepareNextSignature();
        settle();
        ASSERT_TRUE(session->review.get());
        EXPECT_EQ(signingReviewScreen(*session).beforeYouSign, c.expected) << "the first signature";
        session->confirmAndSign();
        settle();
        session->prepareNextSignature();
        settle();
        // The second review must list the same sentences again; showing them at the first
        // signature does not use them up.
        ASSERT_EQ(session->review.get()->number, 2);
        EXPECT_EQ(signingReviewScreen(*session).beforeYouSign, c.expected) << "the second signature";
        session.reset();
    }
}

TEST_F(SigningSessionModelTest, ADocumentIsNotKeptOnceASignatureIsMadeOverIt) {
    start({{}, {}, {}});
    // Watches the document without keeping it alive. The fixture's own reference is dropped on the
    // next line, after start() has used it, so that from there on the session alone decides how
    // long the document lives.
    const std::weak_ptr<testing::HeldDocument> opened = document;
    document.reset();
    for (int job = 1; job <= 3; ++job) {
        session->prepareNextSignature();
        settle();
        ASSERT_TRUE(session->review.get()) << "job " << job;
        session->confirmAndSign();
        settle();
        ASSERT_EQ(session->results->size(), static_cast<std::size_t>(job));
        // Already required after the first job. Jobs two and three then have to work from the
        // signed result, since the opened document no longer exists.
        EXPECT_TRUE(opened.expired()) << "after job " << job;
    }
}

// Progress events reach the session through the relay, each in a main-thread task of its own;
// the tasks may run out of order, and the newest event stays.
TEST_F(SigningSessionModelTest, ProgressOnlyMovesForwardAndStopsWithTheSession) {
    // Feeds the relay by hand and picks which queued task runs next, which makes the order of
    // arrival exact. No job is run here; the stage and the events are all set by the test.
    start({{}});
    SigningProgressRelay relay(executor);
    relay.link(session);
    const auto job = session->jobs()[0].jobIdentifier;
    const auto event = [&](std::uint64_t sequence, SigningProgressStage stage) {
        return SigningProgressEvent{job, 1, 1, stage, sequence};
    };
    for (const std::uint64_t sequence : {5, 7, 6}) relay.progressDidChange(event(sequence, SigningProgressStage::preparingDocument));
    ASSERT_EQ(executor.pending(), 3u);
    // The queue holds 5, 7, 6. Index 0 runs 5 and leaves 7, 6; index 1 then runs 6; index 0 runs
    // 7, the last one left.
    executor.runAt(0);
    executor.runAt(1); // 6 before 7
    executor.runAt(0);
    EXPECT_EQ(session->progress.get(), event(7, SigningProgressStage::preparingDocument));
    EXPECT_EQ(session->lastProgressSequence(), 7u);

    // The card at work: no Cancel, a note why; once it signed, still no Cancel (the signature
    // exists and is being finished), and the note says so.
    session->stage.set({Kind::signing, {}});
    relay.progressDidChange(event(8, SigningProgressStage::awaitingCard));
    executor.drain();
    EXPECT_FALSE(session->canCancel());
    EXPECT_EQ(session->cardAtWorkNote(), "Your card is performing the signature. To stop, cancel the PIN dialog of the card software or the desktop.");
    relay.progressDidChange(event(9, SigningProgressStage::verifyingSignature));
    executor.drain();
    EXPECT_FALSE(session->canCancel());
    EXPECT_EQ(session->cardAtWorkNote(), std::nullopt);
    EXPECT_EQ(session->cancelHelp(), "The card has made this signature. Tesk is finishing it, which cannot be stopped.");
    session->stage.set({});

    // An event on its way when the session goes, and one after: both dropped.
    relay.progressDidChange(event(10, SigningProgressStage::verifyingDocument));
    session.reset();
    relay.progressDidChange(event(11, SigningProgressStage::verifyingDocument));
    // The pending task belongs to event 10, posted while the session still lived. Event 11 finds
    // it gone and posts nothing.
    EXPECT_EQ(executor.pending(), 1u);
    // Runs the task of event 10 after its session was destroyed, so the task must not keep the
    // session alive or reach into it.
    executor.drain();
}

// A job the plan refuses before it begins it (here a time-stamped one without a time-stamp
// service), after an earlier signature was made: the plan stands still as for any stopped job,
// so that the recovery screen offers the partial result, the retry and the discard.
TEST_F(SigningSessionModelTest, AJobRefusedBeforeItBeginsStopsThePlanWithItsWaysOn) {
    // Must come before start(), which hands the service over. The first job is B-B and needs none,
    // so it can be made before the second is refused.
    timestamps = nullptr;
    start({{}, {PadesSignatureProfile::baselineT}});
    session->prepareNextSignature();
    settle();
    session->confirmAndSign();
    settle();
    ASSERT_EQ(session->results->size(), 1u);
    const std::string refused =
        TeskErrorPresentation::of(std::make_exception_ptr(SignaturePlanError(SignaturePlanError::Reason::timestampProfileNotAvailable)))
            .explanation();
    // The retry follows the failed preparation in the same session, and both must end in the same
    // place: stopping once must not change how the plan answers the next time.
    for (const char* attempt : {"prepare", "try this signature again"}) {
        SCOPED_TRACE(attempt);
        if (std::string_view(attempt) == "prepare") {
            session->prepareNextSignature();
        } else {
            session->retryJob();
        }
        settle();
        EXPECT_EQ(session->stage->kind, Kind::failed);
        EXPECT_EQ(session->interruption.get(), SigningInterruption::job(2, refused));
        // The second job stays pending and is not marked failed, because the plan refused it
        // before beginning it. The interruption names job 2 all the same, and the recovery screen
        // depends on that.
        EXPECT_EQ(states(), (std::vector<State>{State::verified, State::pending}));
        const SigningReviewScreen screen = signingReviewScreen(*session);
        EXPECT_EQ(screen.main, SigningReviewScreen::Main::recovery);
        EXPECT_TRUE(screen.offersBackToPlan) << "the plan can be changed, after the question about the made signature";
    }
    EXPECT_FALSE(session->holdsSignatureAwaitingTimestamp());
    EXPECT_EQ(session->resultCount(), 1u);
}

// Turns a task that may throw into plain variables, so that a test that is no coroutine can start
// it, run the queue and look at the outcome. The three references are used after the call returns,
// so the caller's variables must live until done is true.
MainTask<> captureBytes(MainTask<SignedDocumentBytes> task, std::optional<SignedDocumentBytes>& bytes, std::exception_ptr& error,
                        bool& done) {
    try {
        bytes = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    // Set last and on both paths, so a loop waiting for it finds the bytes or the error already in
    // place.
    done = true;
}

// Counts by searching the raw file, since each PDF signature dictionary has its own /ByteRange
// entry. The view is built with an explicit length, so zero bytes in the file do not end the
// search early.
std::size_t signaturesIn(const SignedDocumentBytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::size_t count = 0;
    for (auto at = text.find("/ByteRange"); at != std::string_view::npos; at = text.find("/ByteRange", at + 1)) ++count;
    return count;
}

// What is verified can be saved whatever the next signature is doing: a shown review stays as it
// is (its signature can still be confirmed), work under way ends first, and a signature the card
// is making is finished, never cut off; when that one completes the plan, the whole document is
// saved.
TEST_F(SigningSessionModelTest, WhatIsVerifiedIsSavedWhileTheNextSignatureIsUnderWay) {
    const auto lookUp = std::make_shared<HeldAuthority>(HeldAuthority::Call::lookUp);
    // next brings the second signature to the moment of interest and may leave a thread held
    // there; release frees it after the save was asked for. saved is the number of signatures
    // expected in the file.
    struct Case {
        const char* name;
        PadesSignatureProfile second;
        std::function<void()> next; // from the first signature verified
        std::function<void()> release;
        std::size_t saved;
        Kind stage;
        std::vector<State> states;
    };
    // The second case needs a time-stamped job, because its preparation is held in the authority's
    // lookup and a B-B job names no authority. In the third, the card finishes during the save, so
    // the file holds 2 signatures and the plan is complete; the other two save 1 and end with the
    // review on show.
    const std::vector<Case> cases{
        {"its review shown", PadesSignatureProfile::baselineB, [&] { session->prepareNextSignature(); settle(); }, [] {}, 1,
         Kind::reviewing, {State::verified, State::awaitingConsent}},
        {"being prepared", PadesSignatureProfile::baselineT,
         [&] {
             session->prepareNextSignature();
             lookUp->waitUntilEntered();
         },
         [&] { lookUp->release(); }, 1, Kind::reviewing, {State::verified, State::awaitingConsent}},
        {"being signed by the card", PadesSignatureProfile::baselineB,
         [&] {
             session->prepareNextSignature();
             settle();
             identities->key->mode = tesk::testing::ScriptedSigner::Mode::waitsForRelease;
             session->confirmAndSign();
             identities->key->waitUntilEntered();
         },
         [&] { identities->key->release(); }, 2, Kind::completed, {State::verified, State::verified}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first signature of each case must go through without waiting, so the key must not be
        // in the mode that the last case switches on.
        identities->key->mode = tesk::testing::ScriptedSigner::Mode::honest; // the card's hold comes last
        timestamps = lookUp;
        start({{}, {c.second}});
        session->prepareNextSignature();
        settle();
        session->confirmAndSign();
        settle();
        ASSERT_EQ(session->results->size(), 1u);
        c.next();
        std::optional<SignedDocumentBytes> bytes;
        std::exception_ptr error;
        bool done = false;
        // The save is asked for before the release, while the second signature is still under way.
        // With the two swapped, the save could meet a session already at rest and the test would
        // prove less.
        MainTask<> saving = captureBytes(session->exportPartialResult(true), bytes, error, done);
        c.release();
        // Runs until the save itself has ended. settle() would not do here, as it watches the
        // session and knows nothing of this task.
        while (!done) {
            if (!executor.runOne()) {
                ASSERT_TRUE(executor.waitForPending(1)) << "the save never ended";
            }
        }
        settle();
        ASSERT_FALSE(error) << TeskErrorPresentation::of(error).explanation();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(signaturesIn(*bytes), c.saved);
        EXPECT_EQ(session->stage->kind, c.stage);
        EXPECT_EQ(session->review.get().has_value(), c.stage == Kind::reviewing);
        EXPECT_FALSE(session->failure.get()) << "nothing to show: the person asked to save";
        EXPECT_EQ(states(), c.states);
        if (session->review.get()) {
            // The save took nothing from the review: the card signs what it showed.
            const int asked = identities->key->signatureCalls.load();
            session->confirmAndSign();
            settle();
            EXPECT_EQ(identities->key->signatureCalls.load(), asked + 1);
            // In the case with a time-stamped job, the second signature may end up waiting for its
            // stamp instead of being verified. Counting it either way gives 2 in both cases that
            // come here.
            EXPECT_EQ(session->results->size() + (session->holdsSignatureAwaitingTimestamp() ? 1 : 0), 2u);
        }
        session.reset();
    }
}

// Over a shown review the partial save still asks what every partial save asks: that the person
// acknowledged a file with fewer signatures than planned, and that one signature is verified. A
// refused save leaves the review as it was.
TEST_F(SigningSessionModelTest, APartialSaveOverAShownReviewIsRefusedUnacknowledgedOrWithNothingVerified) {
    // Each case breaks one condition and meets the other: one signature verified but no
    // acknowledgement, then an acknowledgement with nothing verified. The reason expected
    // therefore points to one cause.
    const struct {
        const char* name;
        bool firstMade;
        bool acknowledged;
        SignaturePlanErrorReason refusal;
    } cases[] = {
        {"not acknowledged", true, false, SignaturePlanErrorReason::partialResultWarningNotAcknowledged},
        {"nothing verified", false, true, SignaturePlanErrorReason::noVerifiedSignatureToExport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({{}, {}});
        session->prepareNextSignature();
        settle();
        // With a first signature made, the review on show is that of job 2, otherwise that of job
        // 1. Both cases reach the save with a review open.
        if (c.firstMade) {
            session->confirmAndSign();
            settle();
            session->prepareNextSignature();
            settle();
        }
        ASSERT_EQ(session->results->size(), c.firstMade ? 1u : 0u);
        ASSERT_TRUE(session->review.get());
        // A copy taken before the save, so that the whole review can be compared afterwards and
        // not just its presence.
        const SigningJobReview shown = *session->review.get();
        std::optional<SignedDocumentBytes> bytes;
        std::exception_ptr error;
        bool done = false;
        MainTask<> saving = captureBytes(session->exportPartialResult(c.acknowledged), bytes, error, done);
        while (!done) {
            if (!executor.runOne()) {
                ASSERT_TRUE(executor.waitForPending(1)) << "the save never ended";
            }
        }
        EXPECT_FALSE(bytes);
        // Thrown again so that its type and reason can be checked. A save that succeeds reaches
        // ADD_FAILURE, and an exception of another type leaves the test and fails it.
        try {
            if (error) {
                std::rethrow_exception(error);
            }
            ADD_FAILURE() << "the save was not refused";
        } catch (const SignaturePlanError& refused) {
            EXPECT_EQ(refused.reason, c.refusal);
        }
        EXPECT_EQ(session->stage->kind, Kind::reviewing);
        EXPECT_EQ(session->review.get(), shown);
        session.reset();
    }
}

// The card is asked before its progress event reaches the main thread: in that gap Cancel is
// already disabled, and its help says the card is at work, not that nothing is signed.
TEST_F(SigningSessionModelTest, NoCancelFromTheMomentTheCardIsAskedBeforeItsProgressArrives) {
    start({{}});
    session->prepareNextSignature();
    settle();
    // Set after the preparation and before the confirmation. The signer then blocks inside the
    // request for the signature until release() is called.
    identities->key->mode = tesk::testing::ScriptedSigner::Mode::waitsForRelease;
    session->confirmAndSign();
    identities->key->waitUntilEntered(); // the card's PIN dialog is open; no event taken yet
    // Makes sure that the gap is really there: no main-thread task has run since the confirmation,
    // so the session has not yet been told that the card is at work. The comparison relies on the
    // stages being declared in the order they occur.
    ASSERT_TRUE(!session->progress.get() || session->progress.get()->stage < SigningProgressStage::awaitingCard);
    EXPECT_FALSE(session->canCancel());
    const std::string atWork = "Your card is performing the signature. To stop, cancel the PIN dialog of the card software or the desktop.";
    EXPECT_EQ(session->cancelHelp(), atWork);
    EXPECT_EQ(signingReviewScreen(*session).cancelEnabled, false);
    // Called although the button is disabled, since the session itself has to refuse. The
    // completed stage below shows that it did.
    session->cancel();
    identities->key->release();
    settle();
    EXPECT_EQ(session->stage->kind, Kind::completed) << "the Cancel pressed in the gap stopped nothing";
    EXPECT_EQ(identities->key->signatureCalls.load(), 1);
}

// On a real card the signature is at stake from the moment the card is asked for the value, past
// its PIN dialog: not while that dialog is open (nothing is made and a quit still stops it), but
// already while the card holds its answer, told on the main thread before the answer comes; from
// then on no screen says that cancelling the PIN dialog would stop it.
TEST_F(SigningSessionModelTest, TheCardsSignatureIsBeingFinishedFromTheMomentTheCardSigns) {
    using tesk::testing::TestTokens;
    TestTokens::prepare();
    // Set before the first preparation, because makeSignatureValueProvider prefers card over the
    // scripted key whenever it is set. The certificate is still Bob's, as the jobs and the listed
    // option expect.
    identities->card = std::make_shared<TokenSignatureValueProvider>(
        TokenIdentityResolutionHints{bobOption.fingerprint, std::nullopt}, TokenIdentityResolver(TestTokens::card()),
        CmsLimits::standard);
    start({{}});
    session->prepareNextSignature();
    settle();
    ASSERT_TRUE(session->review.get());
    // Two stops within one signature: first the PIN dialog stays open, then the card keeps back
    // its finished answer. Both are set up before the confirmation, so that neither moment can
    // slip by.
    TestTokens::pinentry("wait");
    TestTokens::holdSignatures(true);
    session->confirmAndSign();
    // Waits up to 30 seconds (600 times 50 ms) for a dialog opened by another process; the
    // assertion after the loop reports one that did not come.
    for (int i = 0; i < 600 && !TestTokens::waitingPinDialog(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(TestTokens::waitingPinDialog().has_value());
    // drain() and not settle(): the session is busy behind the open dialog, and settle() would
    // wait for an end that cannot come yet.
    executor.drain();
    EXPECT_TRUE(session->isAtWork());
    EXPECT_FALSE(session->isFinishingSignature()) << "counted while the PIN dialog is open";
    EXPECT_TRUE(session->cardAtWorkNote()) << "the PIN dialog can still stop it";

    int told = 0;
    // Subscribed after the drain, so the count starts at the PIN dialog and leaves out the
    // progress told before it.
    const Subscription observed = session->observeProgress([&] { ++told; });
    TestTokens::releasePinDialog();
    TestTokens::waitForHeldSignature();
    // Asked before any main-thread task has run since the dialog closed, so the answer cannot
    // depend on a progress event having been delivered.
    EXPECT_TRUE(session->isFinishingSignature()) << "not counted while the card makes the signature";
    executor.drain();
    // Exactly one notice: none would leave the window on the text about the PIN dialog, and the
    // queue had been emptied before the observer was added.
    EXPECT_EQ(told, 1) << "the window is not told that the card signs";
    EXPECT_TRUE(session->isFinishingSignature());
    EXPECT_FALSE(session->cardAtWorkNote()) << "no PIN dialog is left to cancel";
    EXPECT_EQ(signingReviewScreen(*session).cancelHelp,
              "The card has made this signature. Tesk is finishing it, which cannot be stopped.");

    // Lets the card hand over its answer; settle() can now come to an end.
    TestTokens::holdSignatures(false);
    settle();
    EXPECT_EQ(session->stage->kind, Kind::completed);
    EXPECT_FALSE(session->isFinishingSignature());
    EXPECT_EQ(session->results->size(), 1u);
}

// From the moment the card is asked to sign until the job ends, Cancel cannot stop the job: the
// button is disabled and says why, and pressing it changes nothing. Once the plan stops, the
// window says so and no longer looks busy.
TEST_F(SigningSessionModelTest, NoCancelOnceTheCardSignedAndNoBusyLookOnceThePlanStops) {
    // Held in the time-stamp request and not in the lookup, so the job stops at a point where the
    // card has signed and the signature is not yet complete.
    const auto authority = std::make_shared<HeldAuthority>(HeldAuthority::Call::timestamp);
    timestamps = authority;
    start({{PadesSignatureProfile::baselineT}});
    session->prepareNextSignature();
    settle();
    EXPECT_TRUE(session->canCancel());
    EXPECT_EQ(session->cancelHelp(), "Nothing is signed.");
    EXPECT_FALSE(session->isFinishingSignature());
    session->confirmAndSign();
    authority->waitUntilEntered();
    // Delivers the waiting events without waiting for the session, which stays busy until the
    // authority is released.
    executor.drain(); // the progress events up to the time-stamp request
    ASSERT_EQ(session->progress.get()->stage, SigningProgressStage::requestingTimestamp);
    EXPECT_TRUE(session->isAtWork());
    EXPECT_TRUE(session->isFinishingSignature()) << "the card's signature exists from here on";
    EXPECT_FALSE(session->canCancel());
    const std::string finishing = "The card has made this signature. Tesk is finishing it, which cannot be stopped.";
    EXPECT_EQ(session->cancelHelp(), finishing);
    EXPECT_EQ(signingReviewScreen(*session).cancelHelp, finishing);
    EXPECT_TRUE(signingReviewScreen(*session).working);
    session->cancel();
    authority->release();
    settle();
    EXPECT_EQ(session->stage->kind, Kind::failed) << "the card's signature waits for its time stamp, not cancelled";
    EXPECT_EQ(session->interruption.get(), SigningInterruption::timestamp(1, lowercaseHex(bob.rawBytes())));
    EXPECT_TRUE(session->holdsSignatureAwaitingTimestamp());
    EXPECT_FALSE(session->isFinishingSignature()) << "it waits for the person";
    // Neither the ignored Cancel nor the failed time stamp leads to a second request to the card.
    EXPECT_EQ(identities->key->signatureCalls.load(), 1);

    // Stopped: the last step's title and the spinner are gone.
    EXPECT_EQ(signingStatusLine(*session), "This plan stopped.");
    EXPECT_FALSE(signingReviewScreen(*session).working);
    EXPECT_TRUE(signingReviewScreen(*session).offersBackToPlan) << "offered; the window asks about the made signature first";

    // Asking the authority again runs no task Cancel could stop, and involves no card.
    session->retryTimestamp();
    EXPECT_EQ(session->stage->kind, Kind::signing);
    EXPECT_TRUE(session->isFinishingSignature());
    EXPECT_FALSE(session->canCancel());
    EXPECT_EQ(session->cancelHelp(), finishing);
    EXPECT_EQ(signingStatusLine(*session), "Asking the time-stamp authority again…");
    // Meanwhile the choices on the waiting signature would do nothing: the screen disables them.
    const auto choices = [&] { return signingRecoveryScreen(*session, std::nullopt, false, false, true); };
    EXPECT_FALSE(choices()->choicesEnabled);
    EXPECT_FALSE(choices()->keepWithoutTimestampEnabled);
    settle();
    EXPECT_TRUE(choices()->choicesEnabled);
    EXPECT_TRUE(choices()->keepWithoutTimestampEnabled);
    // Idle and not failed after a retry that brought no stamp, so the status line has to take its
    // text from the signature still waiting and not from the stage.
    EXPECT_EQ(session->stage->kind, Kind::idle);
    EXPECT_EQ(signingStatusLine(*session), "This plan stopped.") << "the signature still waits, as the recovery screen says";
    EXPECT_FALSE(signingReviewScreen(*session).working);
}

// A long-term signature with a certificate that names no revocation service (the test key's has
// no extensions at all): the preparation fails at once with advice that leads to the plan, and no
// second try is offered, for it would give the same answer; neither once the error is closed.
TEST_F(SigningSessionModelTest, ALongTermSignatureWhoseCertificateNamesNoRevocationServiceOffersNoRetry) {
    // The provider the live signing path uses and not a scripted one, so the refusal comes from
    // Bob's certificate itself. It has to be in place before start(), since without a provider the
    // plan would refuse the job for another reason.
    validationMaterial = std::make_shared<ValidationMaterialPlanAdapter>(
        std::make_shared<LiveValidationMaterialProvider>(std::make_shared<OcspTransport>(5.0, 65536),
                                                         std::make_shared<OcspCache>(OcspCachePolicy::standard),
                                                         std::make_shared<CrlCache>(OcspCachePolicy::standard), candidates,
                                                         std::make_shared<SystemUtcClock>()),
        CmsLimits::standard);
    // A long-term job also names a time-stamp authority, but the lookup in RefusingAuthority
    // succeeds, so the failure seen here is that of the validation material.
    start({{PadesSignatureProfile::baselineLT}});
    session->prepareNextSignature();
    settle();
    ASSERT_TRUE(session->failure.get());
    EXPECT_EQ(session->failure.get()->supportCode(), "signing.validation-material-revocation-source-not-named");
    EXPECT_EQ(session->failure.get()->recovery(),
              (std::vector<std::string>{"Go back to the plan and choose PAdES B-T for this signature, or another certificate.",
                                        "Trying again will produce the same answer."}));
    // The second round builds on the first: it closes the error and asks the same questions again.
    // The refusal to retry must therefore be stored in the interruption, since the failure it came
    // from is gone by then.
    for (const char* moment : {"while the error is shown", "once it is closed"}) {
        SCOPED_TRACE(moment);
        if (std::string_view(moment) == "once it is closed") {
            session->failure.set(std::nullopt);
        }
        ASSERT_TRUE(session->interruption.get());
        EXPECT_FALSE(session->interruption.get()->mayRetry);
        const auto recovery = signingRecoveryScreen(*session, std::nullopt, false, false, false);
        ASSERT_TRUE(recovery);
        EXPECT_FALSE(recovery->offersRetryJob);
        EXPECT_TRUE(signingReviewScreen(*session).offersBackToPlan);
    }
    // Failed and not pending: the plan had begun this job before the material turned out to be
    // unobtainable, unlike a job refused for want of a service.
    EXPECT_EQ(states(), std::vector<State>{State::failed});
}

} // namespace
} // namespace tesk::app
