#pragma once

// The signing session: runs one frozen signature plan, one signature at a time, for the document
// window. For each job it prepares the signature (`prepareNextSignature`), shows it for review
// (`review`), signs it on the card once the user confirms (`confirmAndSign`) and records the
// verified result (`results`); the plan's job states are copied into the plan model after every
// step. When the plan stands still, `interruption` says why and which recovery applies
// (`retryTimestamp`, `completeAtBaselineB`, `abandonInterruptedJob`, `retryJob`). Every failure
// becomes `failure`, never an exception.
//
// Main thread only. Operations return at once and run as tasks the session keeps; while one
// runs (`isBusy`) every operation but `cancel` and `discard` does nothing. The plan's work runs
// on threads of the session's runner. Cancel reaches the work: the signer checks it right before
// the card is asked to sign, so a Cancel pressed before the card starts signs nothing.
//
// Observed: stage, interruption, progress, review (told on every assignment), results, failure,
// and the moment the card begins a signature (a notice from the signing thread); one step tells
// the group's observers once.

// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/act/SignatureValueProviders.hpp"
#include "signing/act/SigningProgress.hpp"
#include "signing/act/SigningRequest.hpp"
#include "signing/executor/SignaturePlan.hpp"
#include "signing/identity/CertificateCandidateProvider.hpp"
#include "signing/identity/SigningIdentityEnvironment.hpp"
#include "signing/identity/SigningIdentityOption.hpp"
#include "signing/review/DocumentReview.hpp"
#include "support/UtcClock.hpp"

#include "app/model/planning/SignaturePlanEditing.hpp"
#include "app/model/signing/SigningSessionControl.hpp"
#include "app/model/kit/ErrorPresentation.hpp"
#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"
#include "app/model/planning/SigningSessionServices.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

class SigningSessionModel;
class TeskSettings;

// Why the plan stands still: a card signature waiting for its time stamp, or a job that failed
// or was cancelled and left nothing in the document. Jobs are numbered from 1.
struct SigningInterruption {
    enum class Kind { timestamp, job };

    Kind kind = Kind::job;
    std::int64_t jobNumber = 0;
    // timestamp: the planned certificate's SHA-256 in lower-case hexadecimal, or empty.
    std::string certificateFingerprint;
    // job: one sentence for the user.
    std::string summary;
    // job: preparing it again may give another answer (false where the same answer is certain:
    // what the certificate names does not change).
    bool mayRetry = true;

    static SigningInterruption timestamp(std::int64_t jobNumber, std::string certificateFingerprint) {
        return {Kind::timestamp, jobNumber, std::move(certificateFingerprint), {}};
    }
    static SigningInterruption job(std::int64_t jobNumber, std::string summary, bool mayRetry = true) {
        return {Kind::job, jobNumber, {}, std::move(summary), mayRetry};
    }

    friend bool operator==(const SigningInterruption&, const SigningInterruption&) = default;
};

// What the review shows of one prepared signature.
struct SigningJobReview {
    SigningRequest request;
    std::int64_t number = 0; // 1-based
    std::int64_t total = 0;
    SigningIdentityOption option;
    QesEligibilityResult eligibility;
    std::vector<std::string> warnings;
    std::string outputFileName;
    std::int64_t settingsChangeCount = 0;
    std::optional<SigningAppearancePlan> appearance;
    // The time-stamp authority by the name a person knows it by; absent without a time stamp.
    std::optional<std::string> timestampAuthorityName;

    // "x 12, y 12, 220 × 70 pt" in PDF user space; absent for an invisible signature.
    std::optional<std::string> placementText() const;

    friend bool operator==(const SigningJobReview&, const SigningJobReview&) = default;
};

// Hands the plan's progress events, from whatever thread reports them, to the session on the
// main thread. The lock guards only the weak reference.
class SigningProgressRelay final : public SigningProgressObserving {
public:
    explicit SigningProgressRelay(MainExecutor& executor) : executor_(executor) {}

    void link(std::weak_ptr<SigningSessionModel> session);
    void progressDidChange(const SigningProgressEvent& event) override;

private:
    MainExecutor& executor_;
    std::mutex lock_;
    std::weak_ptr<SigningSessionModel> session_;
};

class SigningSessionModel final : public SigningSessionControl, public std::enable_shared_from_this<SigningSessionModel> {
public:
    struct Stage {
        SigningSessionStage kind = SigningSessionStage::idle;
        // failed: the explanation of the failure shown.
        std::string explanation;

        static Stage failed(std::string explanation) { return {SigningSessionStage::failed, std::move(explanation)}; }
        friend bool operator==(const Stage&, const Stage&) = default;
    };

    struct Parts {
        std::vector<SignatureJob> jobs;
        // The private snapshot of the open document.
        std::optional<ByteSource> document;
        std::string sourceFileName;
        // What the document's review found: those it asks the person to check are shown again at
        // each signature's review, where consent is given.
        std::vector<ReviewFinding> documentFindings;
        std::shared_ptr<SigningSessionIdentities> identities;
        std::shared_ptr<SigningSessionPlanModel> planModel;
        // Absent: no setting can make a review stale.
        TeskSettings* settings = nullptr;
        std::shared_ptr<const CertificateCandidateProviding> candidates;
        std::shared_ptr<SignaturePlanTimestampProviding> timestamps;
        std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial;
        // The system clock when absent.
        std::shared_ptr<const UtcClock> clock;
        // The signed-document assembly when absent.
        std::shared_ptr<SignaturePlanAssembling> assembly;
    };

    // None when the plan refuses the jobs (none, or one identifier twice).
    static std::shared_ptr<SigningSessionModel> make(MainExecutor& executor, Parts parts);
    ~SigningSessionModel() override;
    SigningSessionModel(const SigningSessionModel&) = delete;
    SigningSessionModel& operator=(const SigningSessionModel&) = delete;

    ChangeGroup changes;
    Property<Stage> stage{changes, Stage{}};
    Property<std::optional<SigningInterruption>> interruption{changes, std::nullopt};
    Property<std::optional<SigningProgressEvent>> progress{changes, std::nullopt};
    Property<std::optional<SigningJobReview>> review{changes, std::nullopt, Notify::always};
    Property<std::vector<SignatureJobResult>> results{changes, {}};
    // Cleared by the error panel when it closes.
    Property<std::optional<TeskErrorPresentation>> failure{changes, std::nullopt};

    const std::int64_t jobCount;
    SigningSessionIdentities& identities() const noexcept { return *identities_; }
    TeskSettings* settings() const noexcept { return settings_; }
    SignaturePlan& plan() const noexcept { return *plan_; }
    const std::vector<SignatureJob>& jobs() const noexcept { return jobs_; }
    const std::string& outputFileName() const noexcept { return outputFileName_; }
    const std::vector<ReviewFinding>& documentFindings() const noexcept { return documentFindings_; }
    const std::shared_ptr<SignaturePlanTimestampProviding>& timestamps() const noexcept { return timestamps_; }
    const std::shared_ptr<SignaturePlanValidationMaterialProviding>& validationMaterial() const noexcept {
        return validationMaterial_;
    }
    // Only while nothing has been prepared: the window's live services.
    void installServices(std::shared_ptr<SignaturePlanTimestampProviding> timestamps,
                         std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial);
    bool isBusy() const noexcept { return busy_.get(); }
    std::uint64_t lastProgressSequence() const noexcept { return lastProgressSequence_; }
    // Called once the last signature is verified.
    std::function<void()> onPlanCompleted;

    void prepareNextSignature();
    void confirmAndSign();
    void cancel();
    void retryTimestamp();
    void completeAtBaselineB(bool acknowledged);
    void abandonInterruptedJob();
    void retryJob();
    // Cancels the running work, waits for it to end, then discards the plan; the session stays
    // alive until it has.
    MainTask<> discard() override;

    // A progress event on the main thread: only a newer one than the last is taken.
    void applyProgress(const SigningProgressEvent& event);

    bool canCancel() const;
    std::optional<std::string> cardAtWorkNote() const;
    // The help of "Cancel this signature": what it does, or why it cannot act.
    std::string cancelHelp() const;
    std::optional<std::string> staleReviewReason() const;
    std::string confirmationTitle() const;
    std::string partialResultSummary() const;
    // "This document holds 1 of 2 planned signatures."
    static std::string partialResultText(long long made, long long total);
    std::string resultsSummary() const;

    // What the window reads.
    SigningSessionStage signingStage() const override { return stage->kind; }
    bool hasResults() const override { return !results->empty(); }
    std::size_t resultCount() const override { return results->size(); }
    std::size_t plannedSignatureCount() const override { return static_cast<std::size_t>(jobCount); }
    bool holdsSignatureAwaitingTimestamp() const override {
        return interruption.get() && interruption.get()->kind == SigningInterruption::Kind::timestamp;
    }
    bool isFinishingSignature() const override;
    bool isAtWork() const override { return busy_.get(); }
    Subscription observeProgress(std::function<void()> observer) override { return changes.observe(std::move(observer)); }
    void setOnPlanCompleted(std::function<void()> hook) override { onPlanCompleted = std::move(hook); }
    MainTask<SignedDocumentBytes> completedDocument() override;
    MainTask<SignedDocumentBytes> exportPartialResult(bool acknowledgesPartialResult) override;

private:
    struct Preparation;
    SigningSessionModel(MainExecutor& executor, Parts& parts, std::shared_ptr<SigningProgressRelay> relay);

    void keep(MainTask<> task);
    MainTask<> prepare();
    MainTask<> confirm();
    MainTask<> declineReview();
    MainTask<> declineAndReset();
    MainTask<> retryTimestampTask();
    MainTask<> completeAtBaselineBTask(bool acknowledged);
    // After a decision on the interrupted time stamp: records its result, or shows its failure
    // (then with `stageAfterFailure` when given); the session is free again.
    void settleTimestampDecision(std::optional<SignatureJobResult> result, std::exception_ptr error,
                                 std::optional<Stage> stageAfterFailure);
    MainTask<> abandonTask();
    MainTask<> retryJobTask();
    MainTask<> discardTask();
    // Until nothing runs, so that what is verified stands still.
    MainTask<> stillForSaving();
    // Runs `work` on the plan's thread; its result, or what it raised.
    template <typename Work>
    auto onPlan(Work& work);

    void copyJobStates();
    void present(std::exception_ptr error);
    void present(TeskErrorPresentation presentation);
    // A failure before the plan began the job (the card not there), or a cancellation: the job
    // is still pending, so the session stays ready to prepare it again.
    void presentNothingBegan(TeskErrorPresentation presentation);
    void presentCancellation();
    void refreshInterruption();
    // The stopped job's interruption, told by the failure shown, or as it was once that is closed.
    SigningInterruption stoppedJob(std::int64_t number) const;
    void recordResult(SignatureJobResult result);
    std::optional<QesEligibilityResult> interruptionEligibility() const;
    // The card of the current job was asked to sign: no Cancel stops that job now.
    bool cardWasAsked() const;
    bool mayDecideOnTimestamp() const;
    std::stop_token beginRunning();
    void finish();

    // Told: the window follows whether the session is at work.
    Property<bool> busy_{changes, false};
    // Told: the card began the current job's signature (isFinishingSignature reads the signer
    // itself); set once the signer's notice reaches this thread, cleared as the next work begins.
    Property<bool> cardSigns_{changes, false};
    MainExecutor& executor_;
    std::shared_ptr<SigningProgressRelay> relay_;
    std::unique_ptr<SigningProgressReporter> reporter_;
    SystemRandomNumberGenerator generator_;
    std::shared_ptr<SignaturePlanAssembling> assembly_;
    std::vector<SignatureJob> jobs_;
    std::unique_ptr<SignaturePlan> plan_;
    std::shared_ptr<SigningSessionIdentities> identities_;
    std::shared_ptr<SigningSessionPlanModel> planModel_;
    TeskSettings* settings_;
    std::shared_ptr<const CertificateCandidateProviding> candidates_;
    std::shared_ptr<SignaturePlanTimestampProviding> timestamps_;
    std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial_;
    std::shared_ptr<const UtcClock> clock_;
    std::string outputFileName_;
    std::vector<ReviewFinding> documentFindings_;
    // Each preparation's signer and selector, kept as long as the plan may use its act.
    std::vector<std::shared_ptr<Preparation>> preparations_;
    std::uint64_t lastProgressSequence_ = 0;
    // The Cancel of the preparation or signing under way; reaches its signer.
    std::optional<std::stop_source> runningTask_;
    bool discarded_ = false;

    TaskRunner runner_; // before the tasks: they go first, then the runner joins their work
    std::vector<MainTask<>> tasks_;
};

// The session of a frozen plan, as the document window makes it: the plan model's identities,
// the snapshot of the open document, the shared preferences, and the time-stamp and long-term
// evidence services of the identities' signing environment. None when the snapshot cannot be
// opened or the plan refuses the jobs.
struct SigningSessionServices {
    std::shared_ptr<SigningSessionIdentities> identities;
    std::shared_ptr<SigningSessionPlanModel> planModel;
    TeskSettings* settings = nullptr;
    std::shared_ptr<const CertificateCandidateProviding> candidates;
    // Builds the live services from the environment; none without one.
    std::function<std::shared_ptr<SignaturePlanTimestampProviding>(const SigningIdentityEnvironment&)> makeTimestamps;
    std::function<std::shared_ptr<SignaturePlanValidationMaterialProviding>(const SigningIdentityEnvironment&)>
        makeValidationMaterial;
};
std::shared_ptr<SigningSessionModel> makeSession(MainExecutor& executor, const OpenDocument& document,
                                                 std::vector<SignatureJob> jobs, const SigningSessionServices& services);

} // namespace tesk::app
