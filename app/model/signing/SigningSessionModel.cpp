// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "signing/act/SignaturePublicationError.hpp"
#include "signing/executor/SignedDocumentPlanAssembly.hpp"
#include "signing/executor/SigningActPlanServices.hpp"

#include "app/model/signing/SigningSessionModel.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/signing/SigningResultsSummary.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/model/kit/UiText.hpp"
#include "support/DocumentFileName.hpp"
#include "support/TeskInputLimits.hpp"

#include <algorithm>

namespace tesk::app {

namespace {

// The request's time-stamp authority as the plan names it to a person.
std::optional<std::string> timestampAuthorityNameOf(const SigningRequest& request, const SigningSessionPlanModel* plan) {
    // Empty when the request names no authority. Without a plan model to translate it, the preset
    // identifier itself is shown.
    if (!request.timestampAuthority) {
        return std::nullopt;
    }
    const std::string& identifier = request.timestampAuthority->presetIdentifier;
    return plan != nullptr ? plan->timestampAuthorityName(identifier) : identifier;
}

using StageKind = SigningSessionStage;

// The presentation shared by the places in prepare() where the chosen certificate cannot be
// reached; only the explanation and the recovery steps differ.
TeskErrorPresentation cardNotThere(std::string explanation, std::vector<std::string> recovery) {
    return TeskErrorPresentation(uiText("The card is not there"), std::move(explanation), std::nullopt, std::move(recovery),
                                 "signing.identity-unavailable", true);
}

} // namespace

// ---- the signer of one preparation

// The card signer of one preparation, asked nothing once the Cancel it watches was pressed: the
// check sits right before the card is asked to sign (and before the identity is looked up).
class CancellableSigner final : public SignatureValueProviding {
public:
    // `begun` is told on the signing thread when the card begins to make the value.
    CancellableSigner(std::unique_ptr<SignatureValueProviding> signer, std::function<void()> begun)
        : signer_(std::move(signer)), begun_(std::move(begun)) {}

    // Replaces the token the signer checks. It is called once for preparing and again for signing,
    // because each of these runs has its own stop source.
    void watch(std::stop_token cancel) {
        std::lock_guard lock(mutex_);
        cancel_ = std::move(cancel);
    }
    ResolvedSigningIdentity resolveIdentity() const override {
        throwIfCancelled();
        return signer_->resolveIdentity();
    }
    // Passes through three states under the mutex: asked_ once the Cancel check is passed,
    // signing_ once the card begins the value, and answered_ when the call ends. canCancel,
    // cardAtWorkNote and isFinishingSignature read them from the main thread while this runs on
    // the signing thread.
    std::vector<std::uint8_t> signatureValue(std::span<const std::uint8_t> message, DerSignatureAlgorithm algorithm,
                                             const Approve& approve, const Begins& begins) const override {
        {
            // The check and the setting of asked_ share one lock with cancelBeforeTheCard. Either
            // the Cancel comes first and this throws, or asked_ comes first and the Cancel is
            // refused; no press can be accepted and still be followed by a signature.
            std::lock_guard lock(mutex_);
            if (cancel_.stop_requested()) {
                throw TeskCancellationError(TeskCancellationError::Origin::user);
            }
            // From here the card signs: a Cancel can no longer stop this signature.
            asked_ = true;
        }
        // Sets answered_ on each way out, an exception included, so that a refused PIN does not
        // leave cardIsAtWork() true. Its destructor takes the mutex itself, so no lock may still
        // be held when it runs.
        struct Answered {
            const CancellableSigner& signer;
            ~Answered() {
                std::lock_guard lock(signer.mutex_);
                signer.answered_ = true;
            }
        } answered{*this};
        auto value = signer_->signatureValue(message, algorithm, approve, [&] {
            {
                // The lock is released before the callbacks run, so they may query this signer
                // without blocking on its mutex.
                std::lock_guard lock(mutex_);
                signing_ = true;
            }
            if (begun_) {
                begun_();
            }
            if (begins) {
                begins();
            }
        });
        // Declared after `answered`, so it is destroyed first and the mutex is free again when
        // that destructor locks it.
        std::lock_guard lock(mutex_);
        signing_ = true; // a value counts, however its signer told
        return value;
    }
    // Stops the work unless the card was already asked to sign; whether it did.
    bool cancelBeforeTheCard(std::stop_source& running) {
        // The stop is requested while the lock is held, so the signing thread cannot pass its
        // check between the test of asked_ and the request.
        std::lock_guard lock(mutex_);
        if (asked_) {
            return false;
        }
        running.request_stop();
        return true;
    }
    bool cardWasAsked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // The card was asked for the value, past its PIN and past every Cancel and quit: the
    // signature is being made or was made.
    bool cardSigns() const {
        std::lock_guard lock(mutex_);
        return signing_;
    }
    // Asked and not yet answered: the card (or its PIN dialog) is at work.
    bool cardIsAtWork() const {
        std::lock_guard lock(mutex_);
        return asked_ && !answered_;
    }

private:
    void throwIfCancelled() const {
        std::lock_guard lock(mutex_);
        if (cancel_.stop_requested()) {
            throw TeskCancellationError(TeskCancellationError::Origin::user);
        }
    }

    std::unique_ptr<SignatureValueProviding> signer_;
    std::function<void()> begun_;
    mutable std::mutex mutex_;
    std::stop_token cancel_;
    // These three only go from false to true and are not reset. A signer therefore stands for one
    // attempt at one signature, and each preparation makes a new one. They are mutable because the
    // overridden signing call is const.
    mutable bool asked_ = false;
    mutable bool signing_ = false;
    mutable bool answered_ = false;
};

// Everything one preparation's act refers to, and the request of the act it made.
struct SigningSessionModel::Preparation final : SignaturePlanPreparing {
    // `candidates` and `clock` are dereferenced here and must not be null. Members are initialized
    // in the order they are declared, so `preparation` must stay declared after the signer,
    // candidates, clock and selector it is given.
    Preparation(std::unique_ptr<SignatureValueProviding> provider, std::function<void()> begun,
                std::shared_ptr<const CertificateCandidateProviding> c, SignatureAlgorithmPolicy policy,
                std::shared_ptr<const UtcClock> k, std::optional<AppearanceFont> font)
        : signer(std::move(provider), std::move(begun)), candidates(std::move(c)), clock(std::move(k)), selector(std::move(policy)),
          preparation(signer, *candidates, selector, *clock, std::move(font)) {}

    // Called by the plan off the main thread, on behalf of SigningSessionModel::prepare(), which
    // reads the request afterwards through request(); the mutex covers that hand-over.
    std::shared_ptr<SignaturePlanAct> prepare(const SignatureJob& job, const ByteSource& document, const CmsLimits& limits,
                                              TeskRandomNumberGenerator& generator, SigningProgressReporter* progress,
                                              TeskDiagnosticSink* diagnostics,
                                              const std::optional<TeskCorrelationIdentifier>& correlation) override {
        auto act = preparation.prepare(job, document, limits, generator, progress, diagnostics, correlation);
        // Only the request is kept: the act holds the document it signs, which must go with the
        // plan's job, not stay for as long as this preparation does.
        std::optional<SigningRequest> request;
        // An act of another type leaves the request empty, and SigningSessionModel::prepare() then
        // declines the job, because there is nothing to show for review.
        if (const auto* signing = dynamic_cast<const SigningActPlanAct*>(act.get())) {
            request = signing->signingRequest();
        }
        std::lock_guard lock(mutex);
        madeRequest = std::move(request);
        return act;
    }
    std::optional<SigningRequest> request() const {
        std::lock_guard lock(mutex);
        return madeRequest;
    }

    CancellableSigner signer;
    std::shared_ptr<const CertificateCandidateProviding> candidates;
    std::shared_ptr<const UtcClock> clock;
    SignatureAlgorithmSelector selector;
    SigningActPreparation preparation;
    mutable std::mutex mutex;
    std::optional<SigningRequest> madeRequest;
};

// ---- values

std::optional<std::string> SigningJobReview::placementText() const {
    // Gives the lower corner, then the size worked out from the corners: a rectangle from (72,
    // 100) to (272, 150) is shown with width 200 and height 50. Without a visible appearance there
    // is no text.
    if (!appearance) {
        return std::nullopt;
    }
    const PdfRectangle& r = appearance->placement.rectangle;
    return "x " + formatPointValue(r.minX) + ", y " + formatPointValue(r.minY) + ", " + formatPointValue(r.maxX - r.minX) +
           " × " + formatPointValue(r.maxY - r.minY) + " pt";
}

// Called after construction, because the session's reporter needs the relay before any shared
// pointer to the session exists. Events that arrive before the link find an expired pointer and
// are dropped.
void SigningProgressRelay::link(std::weak_ptr<SigningSessionModel> session) {
    std::lock_guard lock(lock_);
    session_ = std::move(session);
}

// Takes a copy of the pointer under the lock and posts without it. The posted work holds the
// session weakly and checks again on arrival, so a queued event neither prolongs the session's
// life nor reaches one that has gone.
void SigningProgressRelay::progressDidChange(const SigningProgressEvent& event) {
    std::weak_ptr<SigningSessionModel> session;
    {
        std::lock_guard lock(lock_);
        session = session_;
    }
    if (session.expired()) {
        return;
    }
    executor_.post([session, event] {
        if (const auto alive = session.lock()) {
            alive->applyProgress(event);
        }
    });
}

// ---- creation

std::shared_ptr<SigningSessionModel> SigningSessionModel::make(MainExecutor& executor, Parts parts) {
    // Null means that no session can be had: there are no document bytes, or the plan refused its
    // jobs with a SignaturePlanError. Other exceptions go on to the caller.
    if (!parts.document) {
        return nullptr;
    }
    auto relay = std::make_shared<SigningProgressRelay>(executor);
    std::shared_ptr<SigningSessionModel> session;
    try {
        session.reset(new SigningSessionModel(executor, parts, relay));
    } catch (const SignaturePlanError&) {
        return nullptr;
    }
    relay->link(session);
    return session;
}

// jobCount and jobs_ read parts.jobs before plan_ takes it by move, and plan_ is handed the
// generator, the assembly and the reporter. Initialization follows the order of declaration in the
// class, so all of these must stay declared ahead of plan_. A missing assembly or clock is
// replaced by the standard one.
SigningSessionModel::SigningSessionModel(MainExecutor& executor, Parts& parts, std::shared_ptr<SigningProgressRelay> relay)
    : jobCount(static_cast<std::int64_t>(parts.jobs.size())), executor_(executor), relay_(std::move(relay)),
      reporter_(std::make_unique<SigningProgressReporter>(*relay_)),
      assembly_(parts.assembly ? std::move(parts.assembly) : std::make_shared<SignedDocumentPlanAssembly>()),
      jobs_(parts.jobs),
      plan_(std::make_unique<SignaturePlan>(std::move(parts.jobs), std::move(*parts.document), CmsLimits::standard, generator_,
                                            *assembly_, reporter_.get())),
      identities_(std::move(parts.identities)), planModel_(std::move(parts.planModel)), settings_(parts.settings),
      candidates_(std::move(parts.candidates)), timestamps_(std::move(parts.timestamps)),
      validationMaterial_(std::move(parts.validationMaterial)),
      clock_(parts.clock ? std::move(parts.clock) : std::make_shared<SystemUtcClock>()),
      outputFileName_(DocumentFileName::signedFileName(parts.sourceFileName)),
      documentFindings_(std::move(parts.documentFindings)) {}

SigningSessionModel::~SigningSessionModel() {
    // A card signature under way ends at the card; the rest of the plan's work sees the Cancel.
    if (runningTask_) {
        runningTask_->request_stop();
    }
}

void SigningSessionModel::installServices(std::shared_ptr<SignaturePlanTimestampProviding> timestamps,
                                          std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial) {
    // The services can be set only on an idle session without results and without a time-stamp
    // service, so the signatures of one plan are not made with different services. Later calls are
    // ignored without an error.
    if (timestamps_ || !results->empty() || stage->kind != StageKind::idle) {
        return;
    }
    timestamps_ = std::move(timestamps);
    validationMaterial_ = std::move(validationMaterial);
}

// Holds a running task until it ends. Finished ones are dropped on each call, so the list does not
// grow with the number of actions. discardTask and stillForSaving wait on this list, so work
// started outside it would not be waited for.
void SigningSessionModel::keep(MainTask<> task) {
    std::erase_if(tasks_, [](const MainTask<>& kept) { return kept.done(); });
    if (!task.done()) {
        tasks_.push_back(std::move(task));
    }
}

// Runs the work away from the main thread and brings its result or exception back to the awaiting
// coroutine. The work is taken by reference, so callers name their lambda as a local: it then
// lives in the coroutine's frame until the wait is over. A temporary does not bind here.
template <typename Work>
auto SigningSessionModel::onPlan(Work& work) {
    return offMain(executor_, runner_, work);
}

// ---- shared steps

void SigningSessionModel::copyJobStates() {
    // The plan is the source of the job states; the planning model, when there is one, only
    // receives a copy. Call this after the plan has changed and before the batch ends, so that
    // observers see both together.
    if (planModel_) {
        planModel_->applyJobStates(plan_->entries());
    }
}

void SigningSessionModel::present(TeskErrorPresentation presentation) {
    changes.batch([&] {
        // The explanation is read before the next statement moves the presentation away, so these
        // two lines must keep their order.
        stage.set(Stage::failed(presentation.explanation()));
        failure.set(std::move(presentation));
    });
}

void SigningSessionModel::present(std::exception_ptr error) { present(TeskErrorPresentation::of(error)); }

// Unlike present(), this returns to idle instead of failed. The job is still pending, so the
// review screen offers to prepare it again with the failure shown beside it.
void SigningSessionModel::presentNothingBegan(TeskErrorPresentation presentation) {
    changes.batch([&] {
        stage.set(Stage{});
        failure.set(std::move(presentation));
    });
}

void SigningSessionModel::presentCancellation() {
    presentNothingBegan(TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user));
}

// Derives the interruption from the plan instead of tracking it separately. A signature waiting
// for its time stamp comes first, then the first failed or cancelled job, and otherwise there is
// none. stoppedJob() takes its words from `failure`, so a caller that has a new failure must set
// it before calling this.
void SigningSessionModel::refreshInterruption() {
    const auto entries = plan_->entries();
    if (const auto waiting = plan_->timestampInterruption()) {
        std::int64_t number = 1;
        std::string fingerprint;
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const SignaturePlanEntry& e) { return e.job.jobIdentifier == *waiting; });
        if (found != entries.end()) {
            // Job numbers count from 1: the entry at index 1 is signature 2. Should the waiting
            // job not be among the entries, number 1 and an empty fingerprint stay.
            number = 1 + (found - entries.begin());
            if (found->job.certificateHint) {
                fingerprint = lowercaseHex(found->job.certificateHint->rawBytes());
            }
        }
        interruption.set(SigningInterruption::timestamp(number, std::move(fingerprint)));
        return;
    }
    const auto stopped = std::find_if(entries.begin(), entries.end(), [](const SignaturePlanEntry& e) {
        return e.state == SignatureJobState::failed || e.state == SignatureJobState::cancelled;
    });
    if (stopped != entries.end()) {
        interruption.set(stoppedJob(1 + (stopped - entries.begin())));
        return;
    }
    interruption.set(std::nullopt);
}

// Uses the shown failure when there is one. Without it, the same job keeps the retry permission it
// had: if job 2 could not be retried, reading the state again does not make it retryable, while a
// stop at job 3 starts out as retryable.
SigningInterruption SigningSessionModel::stoppedJob(std::int64_t number) const {
    if (const auto& shown = failure.get()) {
        return SigningInterruption::job(number, shown->explanation(), shown->mayRetry());
    }
    const auto& current = interruption.get();
    const bool mayRetry = !current || current->kind != SigningInterruption::Kind::job || current->jobNumber != number ||
                          current->mayRetry;
    return SigningInterruption::job(number, uiText("This signature stopped."), mayRetry);
}

// The one place where a verified signature enters the session, whether from signing, a repeated
// time-stamp request or keeping it at B-B. With three jobs, the second result returns the stage to
// idle and the third sets it to completed.
void SigningSessionModel::recordResult(SignatureJobResult result) {
    bool completed = false;
    changes.batch([&] {
        auto all = results.get();
        all.push_back(std::move(result));
        results.set(std::move(all));
        interruption.set(std::nullopt);
        progress.set(std::nullopt);
        copyJobStates();
        completed = static_cast<std::int64_t>(results->size()) == jobCount;
        stage.set(Stage{completed ? StageKind::completed : StageKind::idle, {}});
    });
    // Called after the batch, so the hook finds results, stage and job states already settled.
    // busy_ is still set at this point, because the callers run finish() afterwards.
    if (completed && onPlanCompleted) {
        onPlanCompleted();
    }
}

// Looks the certificate up as the readers list it now, to be passed on with the result. When the
// card has been taken out there is no eligibility, and the time-stamp decision goes ahead without
// one.
std::optional<QesEligibilityResult> SigningSessionModel::interruptionEligibility() const {
    if (!interruption.get() || interruption.get()->kind != SigningInterruption::Kind::timestamp) {
        return std::nullopt;
    }
    const auto option = identities_->findOption(interruption.get()->certificateFingerprint);
    if (!option) {
        return std::nullopt;
    }
    return option->eligibility;
}

// Starts a new cancellable run: a fresh stop source, so that an earlier Cancel does not carry
// over, and the card notice cleared. The returned token shares the source's state and stays
// readable after finish() has dropped the source.
std::stop_token SigningSessionModel::beginRunning() {
    cardSigns_.set(false);
    runningTask_.emplace();
    return runningTask_->get_token();
}

// Each path that set busy_ must end here, or the session would refuse every later action that
// checks it. Call it after the final state is set, so that no new action starts on a half-updated
// session.
void SigningSessionModel::finish() {
    busy_.set(false);
    runningTask_.reset();
}

// The prepared job goes (its act cancelled) and is pending again.
MainTask<> SigningSessionModel::declineAndReset() {
    // The work captures the plan alone and touches no observable, since those belong to the main
    // thread. Callers update the stage and copy the job states once the wait is over.
    SignaturePlan* plan = plan_.get();
    auto decline = [plan](std::stop_token) {
        plan->declineCurrentJob();
        try {
            plan->resetJobForRetry();
        } catch (...) {
            // Nothing to put back.
        }
    };
    co_await onPlan(decline);
}

// ---- preparing

void SigningSessionModel::prepareNextSignature() { keep(prepare()); }

// Brings the next job to its review: find the card's signer, let the plan prepare the job off the
// main thread, then show the request that came out. Does nothing while other work runs, while a
// review is open or once all signatures are made. Every later exit calls finish().
MainTask<> SigningSessionModel::prepare() {
    if (busy_.get() || review.get() || static_cast<std::int64_t>(results->size()) >= jobCount) {
        co_return;
    }
    busy_.set(true);
    stage.set(Stage{StageKind::preparing, {}});
    // Results are added in plan order, so their count is the index of the next job: with one
    // signature made, jobs_[1] is signature 2.
    const SignatureJob& job = jobs_[results->size()];
    // Checked first because the signer is looked up by the fingerprint in this hint.
    if (!job.certificateHint) {
        present(TeskErrorPresentation(uiText("This signature has no certificate"), uiText("Choose a certificate first."),
                                      std::nullopt, {uiText("Go back to the plan and choose a certificate for it.")},
                                      "signing.no-certificate-chosen", false));
        finish();
        co_return;
    }
    const std::string unreachable = uiText("The certificate you chose could not be reached. Check that the card is in the reader.");
    std::unique_ptr<SignatureValueProviding> provider;
    // The plan has not been asked for anything yet, so a failure here needs no decline or reset.
    // Both handlers leave `provider` empty and the test below ends the run.
    try {
        provider = identities_->makeSignatureValueProvider(lowercaseHex(job.certificateHint->rawBytes()));
    } catch (const SigningIdentityResolutionFailure& error) {
        presentNothingBegan(cardNotThere(error.userMessage(), {uiText("Put the card back in the reader."), uiText("Prepare the signature again.")}));
    } catch (...) {
        presentNothingBegan(cardNotThere(unreachable, {uiText("Put the card back in the reader."), uiText("Prepare the signature again.")}));
    }
    if (!provider) {
        finish();
        co_return;
    }

    // The environment is optional, and so is its policy; the built-in policy applies when either
    // is absent.
    const auto environment = identities_->signingEnvironment();
    SignatureAlgorithmPolicy policy = environment && environment->algorithmPolicy ? *environment->algorithmPolicy
                                                                                   : SignatureAlgorithmPolicy::builtIn();
    std::optional<AppearanceFont> font;
    if (planModel_ && planModel_->appearanceFont()) {
        font = planModel_->appearanceFont()->planner().font();
    }
    // The card's moment reaches the main thread as a change the window is told of.
    auto begun = [&executor = executor_, session = weak_from_this()] {
        // Runs on the signing thread, so it only posts; the observable is set on the main thread.
        // The weak pointer keeps a card call that outlasts the session from touching it.
        executor.post([session] {
            if (const auto alive = session.lock()) {
                alive->cardSigns_.set(true);
            }
        });
    };
    auto preparation =
        std::make_shared<Preparation>(std::move(provider), std::move(begun), candidates_, std::move(policy), clock_, std::move(font));
    // Kept by the session because the plan's act refers to it through the review and the signing.
    // The last one is the current one: confirm(), cancel() and the card questions all read back().
    preparations_.push_back(preparation);
    const std::stop_token cancelled = beginRunning();
    // The signer must have its token before the work starts, or a Cancel pressed during the
    // preparation would not be seen at its checks.
    preparation->signer.watch(cancelled);

    SignaturePlan* plan = plan_.get();
    auto prepareJob = [plan, preparation, timestamps = timestamps_, material = validationMaterial_](std::stop_token) {
        return plan->prepareNextJob(*preparation, timestamps, material);
    };
    // co_await is not allowed inside an exception handler, and the steps after a failure may have
    // to wait. The error is therefore kept here and handled below the try block; the other tasks
    // do the same.
    std::exception_ptr error;
    try {
        co_await onPlan(prepareJob);
    } catch (...) {
        error = std::current_exception();
    }

    // Tested before the error, because a Cancel can end either way: with an exception when it is
    // noticed in time, or with a job prepared in full when it comes late. In both cases the job is
    // declined.
    if (cancelled.stop_requested()) {
        // The user's Cancel: whatever was prepared goes, the job is pending again, nothing signed.
        co_await declineAndReset();
        changes.batch([&] {
            copyJobStates();
            presentCancellation();
            refreshInterruption();
        });
        finish();
        co_return;
    }
    if (error) {
        // present() comes before refreshInterruption(), which takes the explanation and the retry
        // permission from the failure just set.
        changes.batch([&] {
            copyJobStates();
            present(error);
            refreshInterruption();
            if (!interruption.get()) {
                // Refused before the plan began the job (no time-stamp or evidence service, the
                // authority not found): the job is still pending, and the plan stands still
                // all the same, with the ways on of any stopped job.
                interruption.set(stoppedJob(static_cast<std::int64_t>(results->size()) + 1));
            }
        });
        finish();
        co_return;
    }

    // The request is read from the preparation, as it was really built, and the certificate is
    // looked up by that request's fingerprint instead of the plan's hint.
    const std::optional<SigningRequest> request = preparation->request();
    const std::optional<SigningIdentityOption> option =
        request ? identities_->findOption(lowercaseHex(request->signingCertificateFingerprint().rawBytes())) : std::nullopt;
    // By now the plan holds a prepared job, so it has to be declined before the session returns to
    // idle; otherwise the next attempt would meet a job that is still current.
    if (!option) {
        co_await declineAndReset();
        changes.batch([&] {
            copyJobStates();
            presentNothingBegan(cardNotThere(unreachable, {uiText("Put the card back in the reader and prepare the signature again.")}));
        });
        finish();
        co_return;
    }
    // The review stores the eligibility and the settings' change count of this moment;
    // staleReviewReason() compares them with the current ones later. Review and stage change in
    // one batch, so no observer sees one without the other.
    changes.batch([&] {
        review.set(SigningJobReview{*request,
                                    static_cast<std::int64_t>(results->size()) + 1,
                                    jobCount,
                                    *option,
                                    option->eligibility,
                                    planModel_ ? planModel_->warningSentences() : std::vector<std::string>{},
                                    outputFileName_,
                                    settings_ ? *settings_->changeCount : 0,
                                    job.appearance,
                                    timestampAuthorityNameOf(*request, planModel_.get())});
        stage.set(Stage{StageKind::reviewing, {}});
        copyJobStates();
    });
    finish();
}

// Empty when no review is open or when it still holds. The checks go from the certificate being
// gone, through no longer being usable, to its eligibility and then the settings, so the person
// reads the most basic reason first.
std::optional<std::string> SigningSessionModel::staleReviewReason() const {
    if (!review.get()) {
        return std::nullopt;
    }
    const SigningJobReview& shown = *review.get();
    const auto option = identities_->findOption(lowercaseHex(shown.request.signingCertificateFingerprint().rawBytes()));
    if (!option) {
        return uiText("The certificate this signature would use is gone. Put the card back and review again.");
    }
    if (!option->isSelectable(identities_->mode())) {
        return uiText("The certificate this signature would use can no longer be used for it.");
    }
    if (option->eligibility.state != shown.eligibility.state) {
        return uiText("This certificate changed while you were reviewing. Review it again.");
    }
    // Any change of the settings counts, whichever setting it was: a review opened at count 4 is
    // stale at count 5. Without a settings object both sides are 0 and this check passes.
    const std::int64_t count = settings_ ? *settings_->changeCount : 0;
    if (count != shown.settingsChangeCount) {
        return uiText("A setting changed while you were reviewing. Review it again.");
    }
    return std::nullopt;
}

// ---- signing

void SigningSessionModel::confirmAndSign() { keep(confirm()); }

// Signs the reviewed job and sorts the outcome into a result, a cancellation or a failure. Without
// an open review it does nothing, so nothing is signed that was not shown, and a second press
// finds the review gone.
MainTask<> SigningSessionModel::confirm() {
    if (busy_.get() || !review.get()) {
        co_return;
    }
    SignaturePlan* plan = plan_.get();
    // Checked again at the press, since a card or a setting may have changed after the screen last
    // decided whether to enable the button. A stale review is declined, and the job must be
    // prepared anew.
    if (const auto stale = staleReviewReason()) {
        busy_.set(true);
        review.set(std::nullopt);
        co_await declineAndReset();
        changes.batch([&] {
            copyJobStates();
            stage.set(Stage{});
            failure.set(TeskErrorPresentation(uiText("Review this signature again"), *stale, std::nullopt,
                                              {uiText("Prepare the signature again.")}, "signing.review-stale", true));
        });
        finish();
        co_return;
    }

    busy_.set(true);
    // Copied because clearing the review below destroys the stored value, while the signing still
    // needs its request and eligibility.
    const SigningJobReview reviewed = *review.get();
    changes.batch([&] {
        review.set(std::nullopt);
        stage.set(Stage{StageKind::signing, {}});
    });
    // The stop source of the preparation ended with finish(). The kept signer must watch the new
    // one, or it would check a token that no Cancel can reach any more.
    const std::stop_token cancelled = beginRunning();
    if (!preparations_.empty()) {
        preparations_.back()->signer.watch(cancelled);
    }
    // Hands the plan the request taken from the review, together with the eligibility that was on
    // view, both held by value for the other thread.
    auto sign = [plan, request = signaturePlanRequest(reviewed.request), eligibility = reviewed.eligibility](std::stop_token) {
        return plan->signCurrentJob(request, eligibility);
    };
    std::optional<SignatureJobResult> result;
    std::exception_ptr error;
    try {
        result = co_await onPlan(sign);
    } catch (...) {
        error = std::current_exception();
    }
    if (result) {
        recordResult(std::move(*result));
    } else if (isCancellation(error)) {
        // The stage goes back to idle, not to failed. If the plan marks the job as cancelled,
        // refreshInterruption() still turns it into a stopped job, which the person can retry.
        changes.batch([&] {
            copyJobStates();
            stage.set(Stage{});
            // Whatever the card said, a Cancel the user pressed is the user's.
            failure.set(TeskErrorPresentation::cancelled(cancelled.stop_requested() ? TeskCancellationError::Origin::user
                                                                                    : TeskCancellationError::Origin::cardAuthorization));
            refreshInterruption();
        });
    } else {
        // The signature may exist already when this fails. If the plan reports one waiting for its
        // time stamp, refreshInterruption() shows that choice in place of a stopped job.
        changes.batch([&] {
            copyJobStates();
            present(error);
            refreshInterruption();
        });
    }
    finish();
}

// ---- cancelling

bool SigningSessionModel::canCancel() const {
    // Allows a Cancel during a review, and during work only until the card is asked. This answer
    // serves the button; the binding decision is made under the signer's lock in
    // cancelBeforeTheCard().
    switch (stage->kind) {
    case StageKind::reviewing:
        return true;
    case StageKind::preparing:
        return !(progress.get() && progress.get()->stage == SigningProgressStage::awaitingCard);
    // Compares stages by their order in the enumeration, so a stage added there must keep its
    // place relative to awaitingCard. The signer is asked as well, because it knows of the card
    // call before the progress event arrives.
    case StageKind::signing:
        // Once the card is asked, the signature exists or is being made; what follows finishes it.
        return !(progress.get() && progress.get()->stage >= SigningProgressStage::awaitingCard) && !cardWasAsked();
    default:
        return false;
    }
}

// Speaks of the latest preparation and stays true after the card has answered, until the next
// preparation. That also keeps canCancel() false while the authority is asked again in the signing
// stage.
bool SigningSessionModel::cardWasAsked() const { return !preparations_.empty() && preparations_.back()->signer.cardWasAsked(); }

bool SigningSessionModel::isFinishingSignature() const {
    // A signature that merely waits for the person's decision is not being finished; only running
    // work counts.
    if (!busy_.get()) {
        return false;
    }
    // A decision on a signature waiting for its time stamp is under way (asking the authority
    // again, keeping it at B-B), or the card is making or has made the current job's signature:
    // read from the signer, which knows before its notice reaches this thread.
    return holdsSignatureAwaitingTimestamp() ||
           (stage->kind == StageKind::signing && !preparations_.empty() && preparations_.back()->signer.cardSigns());
}

// Gives the reason that fits the moment: the PIN dialog while the card waits for it, the finishing
// work once nothing can be stopped, and otherwise the assurance that a Cancel leaves nothing
// signed.
std::string SigningSessionModel::cancelHelp() const {
    if (auto note = cardAtWorkNote()) {
        return *note;
    }
    if (stage->kind == StageKind::signing && !canCancel()) {
        return uiText("The card has made this signature. Tesk is finishing it, which cannot be stopped.");
    }
    return uiText("Nothing is signed.");
}

std::optional<std::string> SigningSessionModel::cardAtWorkNote() const {
    // The signer knows before its progress reaches this thread. Once the card signs, past its
    // PIN, no dialog is left to cancel: the signature is being finished.
    const bool cardAtWork = (progress.get() && progress.get()->stage == SigningProgressStage::awaitingCard) ||
                            (!preparations_.empty() && preparations_.back()->signer.cardIsAtWork());
    if (stage->kind == StageKind::signing && cardAtWork && !isFinishingSignature()) {
        return uiText("Your card is performing the signature. To stop, cancel the PIN dialog of the card software or the desktop.");
    }
    return std::nullopt;
}

// Only asks for the stop. The running prepare() or confirm() notices it, cleans up and sets the
// final state. A review has no running work to notice anything, so it is declined by a task of its
// own.
void SigningSessionModel::cancel() {
    switch (stage->kind) {
    case StageKind::preparing:
    case StageKind::signing:
        if (canCancel() && runningTask_) {
            if (preparations_.empty()) {
                runningTask_->request_stop();
            } else {
                // May refuse even though canCancel() just said yes, if the card was asked in
                // between; the signature then goes on to its end.
                preparations_.back()->signer.cancelBeforeTheCard(*runningTask_);
            }
        }
        break;
    case StageKind::reviewing:
        keep(declineReview());
        break;
    default:
        break;
    }
}

// busy_ is set before the wait, so the review cannot be confirmed or declined a second time while
// the plan lets the job go. No failure is set: turning down a review is not an error.
MainTask<> SigningSessionModel::declineReview() {
    if (busy_.get() || !review.get()) {
        co_return;
    }
    busy_.set(true);
    review.set(std::nullopt);
    co_await declineAndReset();
    changes.batch([&] {
        copyJobStates();
        stage.set(Stage{});
    });
    finish();
}

// ---- the interrupted job

bool SigningSessionModel::mayDecideOnTimestamp() const {
    // The common guard of the three choices for a signature without its time stamp: ask again,
    // keep it at B-B, or abandon it.
    return !busy_.get() && interruption.get() && interruption.get()->kind == SigningInterruption::Kind::timestamp;
}

void SigningSessionModel::retryTimestamp() { keep(retryTimestampTask()); }

// Asks the authority again for the signature the plan holds; the card is not involved. No stop
// source is started, so this work cannot be cancelled. The signing stage together with the
// time-stamp interruption makes the status line say what is being asked.
MainTask<> SigningSessionModel::retryTimestampTask() {
    if (!mayDecideOnTimestamp()) {
        co_return;
    }
    busy_.set(true);
    stage.set(Stage{StageKind::signing, {}});
    SignaturePlan* plan = plan_.get();
    // The eligibility is worked out here, on the main thread, when the lambda is made; the work
    // itself uses only the plan and that value.
    auto retry = [plan, eligibility = interruptionEligibility()](std::stop_token) { return plan->retryTimestamp(eligibility); };
    std::optional<SignatureJobResult> result;
    std::exception_ptr error;
    try {
        result = co_await onPlan(retry);
    } catch (...) {
        error = std::current_exception();
    }
    settleTimestampDecision(std::move(result), error, Stage{});
}

void SigningSessionModel::completeAtBaselineB(bool acknowledged) { keep(completeAtBaselineBTask(acknowledged)); }

MainTask<> SigningSessionModel::completeAtBaselineBTask(bool acknowledged) {
    if (!mayDecideOnTimestamp()) {
        co_return;
    }
    busy_.set(true);
    std::optional<SignatureJobResult> result;
    std::exception_ptr error;
    // Without the acknowledgement the plan is not called at all. The refusal is raised as an
    // error, so it is shown in the same way as one from the plan, and the signature keeps waiting.
    if (!acknowledged) {
        error = std::make_exception_ptr(SignaturePublicationError(SignaturePublicationErrorReason::downgradeNotAcknowledged));
    } else {
        SignaturePlan* plan = plan_.get();
        auto complete = [plan, eligibility = interruptionEligibility()](std::stop_token) {
            return plan->completeAtBaselineB(BaselineBDowngradeConfirmation(true), eligibility);
        };
        try {
            result = co_await onPlan(complete);
        } catch (...) {
            error = std::current_exception();
        }
    }
    settleTimestampDecision(std::move(result), error, std::nullopt);
}

// The shared end of the two time-stamp decisions. stageAfterFailure is the stage to restore:
// asking again moved it to signing and passes idle, while keeping at B-B did not touch it and
// passes none.
void SigningSessionModel::settleTimestampDecision(std::optional<SignatureJobResult> result, std::exception_ptr error,
                                                  std::optional<Stage> stageAfterFailure) {
    if (result) {
        recordResult(std::move(*result));
    } else {
        // The plan still holds the signature: the interruption is read again under the failure.
        changes.batch([&] {
            copyJobStates();
            if (stageAfterFailure) {
                stage.set(std::move(*stageAfterFailure));
            }
            failure.set(TeskErrorPresentation::of(error));
            refreshInterruption();
        });
    }
    finish();
}

void SigningSessionModel::abandonInterruptedJob() { keep(abandonTask()); }

// Gives up the waiting signature. The interruption is read from the plan again afterwards, so it
// shows a stopped job, no interruption, or the same wait if the plan refused.
MainTask<> SigningSessionModel::abandonTask() {
    if (!mayDecideOnTimestamp()) {
        co_return;
    }
    busy_.set(true);
    SignaturePlan* plan = plan_.get();
    auto abandon = [plan](std::stop_token) {
        try {
            plan->abandonInterruptedJob();
        } catch (...) {
            // The plan keeps what it had; the interruption read next says so.
        }
    };
    co_await onPlan(abandon);
    changes.batch([&] {
        copyJobStates();
        refreshInterruption();
    });
    finish();
}

void SigningSessionModel::retryJob() { keep(retryJobTask()); }

// Puts a stopped job back to pending when needed and prepares it at once. busy_ is deliberately
// left unset here, because prepare() returns at its first check when it finds the session busy.
MainTask<> SigningSessionModel::retryJobTask() {
    if (busy_.get() || !interruption.get()) {
        co_return;
    }
    // A job refused before it began is still pending: there is nothing to reset.
    const auto entries = plan_->entries();
    // The first job not yet verified is the one that stopped. It needs a reset unless it is still
    // pending and no signature waits for a time stamp.
    const auto next = std::find_if(entries.begin(), entries.end(),
                                   [](const SignaturePlanEntry& e) { return e.state != SignatureJobState::verified; });
    if (next == entries.end() || next->state != SignatureJobState::pending || plan_->timestampInterruption()) {
        try {
            plan_->resetJobForRetry();
        } catch (...) {
            // Ends without finish(), as this task has not set busy_. The interruption stays, and
            // with it the choices on the recovery screen.
            present(std::current_exception());
            co_return;
        }
    }
    changes.batch([&] {
        interruption.set(std::nullopt);
        stage.set(Stage{});
        copyJobStates();
    });
    co_await prepare();
}

// ---- the end

MainTask<> SigningSessionModel::discard() {
    // The window has let the session go: this task keeps it until the plan is discarded.
    const std::shared_ptr<SigningSessionModel> self = shared_from_this();
    co_await completionOf(discardTask());
}

// Runs in a fixed order: request the stop, clear what is shown, wait for the running tasks, then
// discard the plan. A signer already past its check does not see the stop, so its task is waited
// for and the result goes with the plan.
MainTask<> SigningSessionModel::discardTask() {
    if (runningTask_) {
        runningTask_->request_stop();
    }
    changes.batch([&] {
        review.set(std::nullopt);
        progress.set(std::nullopt);
    });
    // The work under way ends first (a Cancel reaches it), so that the plan can be discarded.
    std::vector<MainTask<>> running = std::move(tasks_);
    // The list is taken over before the first wait, so a task added in the meantime cannot disturb
    // the loop.
    tasks_.clear();
    for (auto& task : running) {
        co_await completionOf(std::move(task));
    }
    SignaturePlan* plan = plan_.get();
    auto discardPlan = [plan](std::stop_token) {
        try {
            plan->discard();
        } catch (...) {
            // Already discarded.
        }
    };
    co_await onPlan(discardPlan);
    // Cleared a second time because the tasks that ended during the wait set the stage themselves.
    changes.batch([&] {
        review.set(std::nullopt);
        stage.set(Stage{});
    });
}

MainTask<SignedDocumentBytes> SigningSessionModel::completedDocument() {
    SignaturePlan* plan = plan_.get();
    auto read = [plan](std::stop_token) { return SignedDocumentBytes(plan->completedDocument()); };
    co_return co_await onPlan(read);
}

// Unlike discardTask(), this requests no stop. It looks at the list afresh after each wait,
// because further work may have been added while it was suspended.
MainTask<> SigningSessionModel::stillForSaving() {
    // Work under way ends first (a signature the card is making is finished, never cut off).
    for (;;) {
        std::erase_if(tasks_, [](const MainTask<>& kept) { return kept.done(); });
        if (tasks_.empty()) {
            co_return;
        }
        MainTask<> running = std::move(tasks_.front());
        tasks_.erase(tasks_.begin());
        co_await completionOf(std::move(running));
    }
}

// Waits for running work before looking at the results, since their number can change. With two of
// three signatures made and the third under way, the wait ends with three, and the complete
// document is returned without needing the acknowledgement.
MainTask<SignedDocumentBytes> SigningSessionModel::exportPartialResult(bool acknowledgesPartialResult) {
    co_await completionOf(stillForSaving());
    SignaturePlan* plan = plan_.get();
    // The work that ended may have made the last signature: then the whole document is saved.
    const bool complete = static_cast<std::int64_t>(results->size()) == jobCount;
    if (!complete && review.get()) {
        // A prepared signature waits for its confirmation, and the plan hands out nothing while
        // a job is current. What is verified stands all the same: it is the document that
        // signature was prepared over. It is read from there, so that the review stays as it
        // is, whether the save then happens or not; it goes only with the session.
        if (!acknowledgesPartialResult) {
            // The two refusals are repeated here because this branch does not go through the
            // plan's own export. The acknowledgement is checked first, so its absence is reported
            // even when nothing is verified.
            throw SignaturePlanError(SignaturePlanErrorReason::partialResultWarningNotAcknowledged);
        }
        if (results->empty()) {
            throw SignaturePlanError(SignaturePlanErrorReason::noVerifiedSignatureToExport);
        }
        auto readVerified = [plan](std::stop_token) {
            const ByteSource verified = plan->currentSnapshot();
            // The bytes are copied into a buffer of their own, so the returned document does not
            // depend on the plan's snapshot.
            auto bytes = std::make_shared<std::vector<std::uint8_t>>();
            bytes->reserve(static_cast<std::size_t>(verified.byteCount().rawValue()));
            verified.appendTo(verified.fullRange(), *bytes);
            return SignedDocumentBytes(std::move(bytes));
        };
        co_return co_await onPlan(readVerified);
    }
    auto read = [plan, acknowledgesPartialResult, complete](std::stop_token) {
        return SignedDocumentBytes(complete ? plan->completedDocument() : plan->exportPartialResult(acknowledgesPartialResult));
    };
    co_return co_await onPlan(read);
}

// ---- texts and progress

void SigningSessionModel::applyProgress(const SigningProgressEvent& event) {
    // Drops events that are repeated or out of order: after number 5, a late number 4 is ignored,
    // so the shown step does not go backwards. The counter is not reset between jobs, which works
    // because one reporter numbers the events of the whole session.
    if (event.sequence <= lastProgressSequence_) {
        return;
    }
    lastProgressSequence_ = event.sequence;
    progress.set(event);
}

std::string SigningSessionModel::confirmationTitle() const {
    return identities_->mode() == SigningIdentityMode::qualified ? uiText("Sign this capacity with QPIN")
                                                                 : uiText("Sign this signature");
}

std::string SigningSessionModel::partialResultSummary() const {
    return partialResultText(static_cast<long long>(results->size()), jobCount);
}

// Static, so that texts outside a session can use it with their own counts. The planned total
// chooses the form: 1 of 3 takes the plural, 1 of 1 the singular.
std::string SigningSessionModel::partialResultText(long long made, long long total) {
    return uiPluralWithKey("session.partial-result", total, "This document holds %lld of %lld planned signature.",
                           "This document holds %lld of %lld planned signatures.", {made, total});
}

std::string SigningSessionModel::resultsSummary() const { return signingResultsSummary(results.get(), jobCount); }

// ---- the window's factory

std::shared_ptr<SigningSessionModel> makeSession(MainExecutor& executor, const OpenDocument& document,
                                                 std::vector<SignatureJob> jobs, const SigningSessionServices& services) {
    // Builds a session from the opened document and the window's services. It returns null when
    // the document's bytes cannot be read or the plan does not accept the jobs, so callers must
    // test the pointer.
    SigningSessionModel::Parts parts;
    try {
        parts.document = document.review().snapshot.makeByteSource(TeskInputLimits::standard);
    } catch (...) {
        return nullptr;
    }
    parts.jobs = std::move(jobs);
    parts.sourceFileName = document.review().snapshot.sourceFileName;
    parts.documentFindings = document.review().findings;
    parts.identities = services.identities;
    parts.planModel = services.planModel;
    parts.settings = services.settings;
    parts.candidates = services.candidates;
    auto session = SigningSessionModel::make(executor, std::move(parts));
    if (!session) {
        return nullptr;
    }
    // The services are installed right after creation, while the session is still idle and accepts
    // them. Without a signing environment none are installed. Each maker is optional too, and an
    // absent one leaves its service null.
    if (const auto environment = services.identities ? services.identities->signingEnvironment() : nullptr) {
        session->installServices(services.makeTimestamps ? services.makeTimestamps(*environment) : nullptr,
                                 services.makeValidationMaterial ? services.makeValidationMaterial(*environment) : nullptr);
    }
    return session;
}

} // namespace tesk::app
