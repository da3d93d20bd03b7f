/*
 * Runs an ordered list of signing jobs over one document, one at a time, so that a later signature
 * covers the file as the earlier ones left it. prepareNextJob builds an act for the first
 * unverified job, and signCurrentJob signs, assembles, checks and records it; the recorded bytes
 * become the next job's snapshot. A failed time-stamp request parks the finished card signature
 * until a retry, a downgrade, an abandon or a discard settles it. Shared state sits behind lock_,
 * which is released during slow work, so preparing_, current_ and timestampDecisionInProgress_
 * keep the plan taken meanwhile.
 */
#include "signing/executor/SignaturePlan.hpp"

#include "signing/act/SignaturePublicationError.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

namespace tesk {

// The switch has no default, so a compiler can warn when a new reason is left without a message.
std::string SignaturePlanError::userMessage() const {
    using R = SignaturePlanErrorReason;
    switch (reason) {
    case R::emptyPlan:
    case R::duplicateJobIdentifier:
    case R::planOrderFrozen:
    case R::jobNotInPlan:
        return teskLocalizedString("The signature plan cannot be changed this way. Nothing was signed.");
    case R::jobAlreadyInProgress:
    case R::noJobInProgress:
    case R::planComplete:
    case R::planNotComplete:
        return teskLocalizedString("Signatures are made one at a time, in order. Nothing was signed.");
    case R::certificateNotThePlannedOne:
        return teskLocalizedString(
            "The available certificate is not the one planned for this signature. Nothing was signed.");
    case R::timestampProfileNotAvailable:
        return teskLocalizedString("This signature's time-stamp settings are incomplete. Nothing was signed.");
    case R::validationMaterialNotAvailable:
        return teskLocalizedString("This build cannot gather the certificate-validity evidence a long-term "
                                   "signature embeds. Nothing was signed.");
    // These reasons can arise when earlier jobs are verified or a card signature is waiting for
    // its time stamp, so they share the neutral text below, which does not say that nothing was
    // signed.
    case R::planInterrupted:
    case R::planDiscarded:
    case R::jobNotAwaitingRetry:
    case R::partialResultWarningNotAcknowledged:
    case R::noVerifiedSignatureToExport:
        break;
    }
    return teskLocalizedString("This signature plan needs a decision before it can continue.");
}

// Throws on false, so holding an instance is itself the proof of acknowledgement.
// completeAtBaselineB relies on this and does not look at the argument's value.
BaselineBDowngradeConfirmation::BaselineBDowngradeConfirmation(bool acknowledged) {
    if (!acknowledged) throw SignaturePublicationError(SignaturePublicationErrorReason::downgradeNotAcknowledged);
}

// Diagnostic events and progress calls made while the lock is held wait here and run once it
// is released: declared before the lock, the outbox is flushed after the lock's destructor.
class SignaturePlan::Outbox {
public:
    Outbox() = default;
    // A copy would hold the same actions and run them a second time from its own destructor.
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;
    // Also runs while an exception unwinds, which is how the event queued by refuse still reaches
    // the sink.
    ~Outbox() { flush(); }

    void add(std::function<void()> action) { actions_.push_back(std::move(action)); }
    // May be called early to deliver events before an outside call; the destructor then delivers
    // what was added since. It must not throw, because an exception leaving the destructor during
    // unwinding would end the process.
    void flush() noexcept {
        auto actions = std::move(actions_);
        // A moved-from vector has an unspecified content, so it is cleared to make sure no action
        // runs twice.
        actions_.clear();
        for (auto& action : actions) {
            try {
                action();
            } catch (...) {
                // An observer's failure must not change what the plan did.
            }
        }
    }

private:
    std::vector<std::function<void()>> actions_;
};

namespace {

const TeskDiagnosticCategory& planCategory() {
    static const TeskDiagnosticCategory category("signing", "signature-plan");
    return category;
}

TeskDiagnosticField stateField(std::string_view name) {
    return TeskDiagnosticField("state", TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::signing, name)));
}

std::int64_t count(std::size_t value) { return static_cast<std::int64_t>(value); }

// Turns a caller's position into a valid insertion point: with upper 4, -3 gives 0, 2 gives 2 and
// 9 gives 4. The sign is tested first because a negative value cast to size_t would become huge
// and land at the end instead of the front.
std::size_t clampedIndex(std::int64_t index, std::size_t upper) {
    if (index < 0) return 0;
    return std::min(static_cast<std::size_t>(index), upper);
}

// Compares every byte, without stopping at the first difference.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    // Differences are gathered with OR, so one unequal byte keeps the result non-zero: 0x5A ^ 0x5B
    // is 1, and later equal bytes add 0 without clearing it.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

const ByteSource& emptyByteSource() {
    static const DataByteSource empty(std::vector<std::uint8_t>{}, TeskInputLimits::standard);
    return empty;
}

} // namespace

// Establishes two invariants that the editing methods keep: the plan has at least one job, and
// identifiers are unique. The progress and diagnostics pointers may be null; when given, they must
// outlive the plan, which uses them in later calls.
SignaturePlan::SignaturePlan(std::vector<SignatureJob> jobs, ByteSource snapshot, CmsLimits limits,
                             TeskRandomNumberGenerator& generator, SignaturePlanAssembling& assembly,
                             SigningProgressReporter* progress, TeskDiagnosticSink* diagnostics,
                             std::optional<TeskCorrelationIdentifier> correlation)
    : currentSnapshot_(std::move(snapshot)), generator_(generator), assembly_(assembly), limits_(limits),
      progress_(progress), diagnostics_(diagnostics), correlation_(std::move(correlation)) {
    if (jobs.empty()) throw SignaturePlanError(SignaturePlanErrorReason::emptyPlan);
    std::unordered_set<SigningJobIdentifier> identifiers;
    for (const auto& job : jobs) identifiers.insert(job.jobIdentifier);
    // A set drops repeats, so jobs A, B, A leave 2 identifiers for 3 jobs and are refused. The
    // check must come before the loop below moves the jobs out.
    if (identifiers.size() < jobs.size()) throw SignaturePlanError(SignaturePlanErrorReason::duplicateJobIdentifier);
    slots_.reserve(jobs.size());
    for (auto& job : jobs) slots_.push_back(Slot{std::move(job), SignatureJobState::pending});
}

// Returns copies taken under one lock, so the list is consistent in itself but does not follow
// later state changes.
std::vector<SignaturePlanEntry> SignaturePlan::entries() const {
    std::lock_guard lock(lock_);
    std::vector<SignaturePlanEntry> result;
    result.reserve(slots_.size());
    for (const auto& slot : slots_) result.push_back({slot.job, slot.state});
    return result;
}

bool SignaturePlan::isOrderFrozen() const {
    std::lock_guard lock(lock_);
    return orderFrozen_;
}

// Results are in signing order, which is also slot order, because a job is prepared only once
// those before it are verified. The list is empty again after discard.
std::vector<SignatureJobResult> SignaturePlan::verifiedResults() const {
    std::lock_guard lock(lock_);
    return verifiedResults_;
}

ByteSource SignaturePlan::currentSnapshot() const {
    std::lock_guard lock(lock_);
    return currentSnapshot_;
}

std::optional<SigningJobIdentifier> SignaturePlan::timestampInterruption() const {
    std::lock_guard lock(lock_);
    if (!timestampInterrupted_) return std::nullopt;
    // The stored index stays right because an interruption can exist only after the order was
    // frozen, when slots can no longer be added, removed or moved.
    return slots_[timestampInterrupted_->index].job.jobIdentifier;
}

// Enforces the signing order; the caller holds lock_. With states verified, failed, pending it
// returns 1, so the failed job blocks the third until resetJobForRetry makes it pending again.
std::optional<std::size_t> SignaturePlan::firstUnverified() const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].state != SignatureJobState::verified) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> SignaturePlan::slotOf(const SigningJobIdentifier& identifier) const {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].job.jobIdentifier == identifier) return i;
    }
    return std::nullopt;
}

// Does not return: it queues the failure event and throws. Callers depend on that, for example by
// dereferencing an optional straight after the check. The outbox must be declared before the
// caller's lock, so that unwinding releases the lock first and records the event second.
void SignaturePlan::refuse(Outbox& outbox, SignaturePlanErrorReason reason) const {
    SignaturePlanError error(reason);
    if (diagnostics_ != nullptr) {
        outbox.add([sink = diagnostics_, event = TeskDiagnosticEvent::failure(planCategory(), error, correlation_)] {
            sink->record(event);
        });
    }
    throw error;
}

void SignaturePlan::recordEvent(Outbox& outbox, std::vector<TeskDiagnosticField> fields) const {
    if (diagnostics_ == nullptr) return;
    TeskDiagnosticEvent event{planCategory(), TeskDiagnosticSeverity::info, correlation_, std::move(fields)};
    outbox.add([sink = diagnostics_, event = std::move(event)] { sink->record(event); });
}

// Caller holds lock_. The event carries the verified count as it stands now, so a caller that
// changes the count must do so first. The job index here counts from 0, while beginJob is given a
// number counting from 1.
void SignaturePlan::setJobState(Outbox& outbox, std::size_t index, SignatureJobState state) {
    slots_[index].state = state;
    recordEvent(outbox, {
                            TeskDiagnosticField("job-index", TeskDiagnosticValue::count(count(index))),
                            TeskDiagnosticField("state", TeskDiagnosticValue::code(signatureJobStateDiagnosticCode(state))),
                            TeskDiagnosticField("verified-count", TeskDiagnosticValue::count(count(verifiedCount_))),
                        });
}

// Unlike diagnostics, this call is made directly while lock_ is held. The next prepareNextJob
// needs that lock before it can begin its own progress job, so the end of one job cannot arrive
// after the beginning of the next.
void SignaturePlan::endProgressJobLocked() const {
    if (progress_ != nullptr) progress_->endJob();
}

// Editing is open until the first job passes its authority lookup. preparing_ is tested as well as
// orderFrozen_ because prepareNextJob releases the lock for that lookup before it freezes the
// order, and an insertion then would shift the index it has taken.
void SignaturePlan::addJob(SignatureJob job, std::optional<std::int64_t> index) {
    Outbox outbox;
    std::lock_guard lock(lock_);
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (preparing_) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    if (orderFrozen_) refuse(outbox, SignaturePlanErrorReason::planOrderFrozen);
    if (slotOf(job.jobIdentifier)) refuse(outbox, SignaturePlanErrorReason::duplicateJobIdentifier);
    // No index means append. With 3 slots, 7 is treated as 3 and also appends, while -1 inserts at
    // the front.
    const std::size_t at = index ? clampedIndex(*index, slots_.size()) : slots_.size();
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), Slot{std::move(job), SignatureJobState::pending});
}

void SignaturePlan::removeJob(const SigningJobIdentifier& identifier) {
    Outbox outbox;
    std::lock_guard lock(lock_);
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (preparing_) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    if (orderFrozen_) refuse(outbox, SignaturePlanErrorReason::planOrderFrozen);
    const auto index = slotOf(identifier);
    if (!index) refuse(outbox, SignaturePlanErrorReason::jobNotInPlan);
    // Removing the last remaining job would break the rule that a plan is not empty.
    if (slots_.size() < 2) refuse(outbox, SignaturePlanErrorReason::emptyPlan);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(*index));
}

// toIndex is the position in the list after the job has been taken out. Moving A to 1 in A, B, C
// first leaves B, C and then gives B, A, C.
void SignaturePlan::moveJob(const SigningJobIdentifier& identifier, std::int64_t toIndex) {
    Outbox outbox;
    std::lock_guard lock(lock_);
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (preparing_) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    if (orderFrozen_) refuse(outbox, SignaturePlanErrorReason::planOrderFrozen);
    const auto index = slotOf(identifier);
    if (!index) refuse(outbox, SignaturePlanErrorReason::jobNotInPlan);
    Slot slot = std::move(slots_[*index]);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(*index));
    // Clamped after the erase, since the valid upper bound is the shortened list's size.
    const std::size_t at = clampedIndex(toIndex, slots_.size());
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
}

// Takes the first unverified job from pending to awaitingConsent and returns the request to be
// reviewed. It works in stages with the lock released between them: check and claim, look up the
// authority, prepare the act, compare the certificate, gather validation material. A failure up to
// the lookup leaves the plan unchanged; from preparation on, a failure marks the job failed and it
// needs resetJobForRetry.
SignaturePlanRequest SignaturePlan::prepareNextJob(
    SignaturePlanPreparing& preparation, std::shared_ptr<SignaturePlanTimestampProviding> timestamps,
    std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial) {
    Outbox outbox;
    std::size_t index = 0;
    std::size_t jobCount = 0;
    std::optional<SignatureJob> job;
    ByteSource snapshot = emptyByteSource();
    {
        std::lock_guard lock(lock_);
        if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
        if (jobInProgress()) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
        if (timestampInterrupted_) refuse(outbox, SignaturePlanErrorReason::planInterrupted);
        const auto next = firstUnverified();
        if (!next) refuse(outbox, SignaturePlanErrorReason::planComplete);
        // The first unverified job is failed or cancelled, so the plan waits for resetJobForRetry
        // instead of skipping ahead to a later job.
        if (slots_[*next].state != SignatureJobState::pending) refuse(outbox, SignaturePlanErrorReason::planInterrupted);
        const auto& candidate = slots_[*next].job;
        // A job's profile and its time-stamp settings must agree: baselineB refuses an authority,
        // while the other profiles need both an authority and a provider. These checks run before
        // the plan is claimed, so a refusal changes no state.
        if (candidate.profile == PadesSignatureProfile::baselineB) {
            if (candidate.timestampAuthority) refuse(outbox, SignaturePlanErrorReason::timestampProfileNotAvailable);
        } else {
            if (!candidate.timestampAuthority || !timestamps)
                refuse(outbox, SignaturePlanErrorReason::timestampProfileNotAvailable);
            if (candidate.profile == PadesSignatureProfile::baselineLT && !validationMaterial)
                refuse(outbox, SignaturePlanErrorReason::validationMaterialNotAvailable);
        }
        // From here until the job is current (or failed), the plan is taken: the lookup below
        // lets other calls in, and none of them may edit the slots or start another job.
        preparing_ = true;
        // Copied out under the lock because the following stages work without it.
        index = *next;
        jobCount = slots_.size();
        job = candidate;
        snapshot = currentSnapshot_;
    }
    auto stopPreparing = [this] {
        std::lock_guard lock(lock_);
        preparing_ = false;
    };

    if (job->profile != PadesSignatureProfile::baselineB) {
        try {
            // Done before the order is frozen, so a plan whose authority cannot be found can still
            // be edited.
            timestamps->lookUpAuthority(job->timestampAuthority->presetIdentifier);
        } catch (...) {
            stopPreparing(); // the plan is as it was before the call
            throw;
        }
    }

    {
        std::lock_guard lock(lock_);
        // From here the order is fixed for good: no method here clears this flag, not even when
        // the preparation below fails.
        orderFrozen_ = true;
    }
    // Index 0 of 3 jobs is announced as job 1 of 3. This comes before prepare, which is handed the
    // same reporter and may report on the job.
    if (progress_ != nullptr) progress_->beginJob(job->jobIdentifier, count(index) + 1, count(jobCount));

    SignatureJob settings = *job;
    // The preparation is not told which certificate was planned. The comparison below then judges
    // the certificate it actually produced a request for.
    settings.certificateHint.reset();
    std::shared_ptr<SignaturePlanAct> act;
    try {
        act = preparation.prepare(settings, snapshot, limits_, generator_, progress_, diagnostics_, correlation_);
    } catch (...) {
        {
            // Freeing the plan and marking the job failed share one lock hold; otherwise another
            // call could find the plan free with the job still pending and start it again.
            std::lock_guard lock(lock_);
            preparing_ = false;
            setJobState(outbox, index, SignatureJobState::failed);
            endProgressJobLocked();
        }
        throw;
    }

    // A job without a hint accepts whichever certificate the preparation chose. On a mismatch the
    // job fails before consent is asked for, so the act is cancelled unsigned.
    if (job->certificateHint && !(*job->certificateHint == act->request().signingCertificateFingerprint)) {
        {
            std::lock_guard lock(lock_);
            preparing_ = false;
            setJobState(outbox, index, SignatureJobState::failed);
            endProgressJobLocked();
        }
        // Delivers the failed state before the act is cancelled; the refusal's own event follows
        // when the outbox is destroyed.
        outbox.flush();
        act->cancel();
        refuse(outbox, SignaturePlanErrorReason::certificateNotThePlannedOne);
    }

    {
        std::lock_guard lock(lock_);
        preparing_ = false;
        // Set in the same lock hold that clears preparing_, so there is no moment at which the
        // plan looks free. The slot is still pending, which makes signCurrentJob and discard
        // refuse and declineCurrentJob do nothing until the preparation is finished.
        current_ = Current{index, act, timestamps, nullptr};
    }

    if (job->profile == PadesSignatureProfile::baselineLT) {
        std::shared_ptr<const SignaturePlanValidationMaterial> material;
        try {
            // Gathered before consent, so that a failure here costs no card signature.
            material = validationMaterial->material(*act);
        } catch (...) {
            {
                std::lock_guard lock(lock_);
                current_.reset();
                setJobState(outbox, index, SignatureJobState::failed);
                endProgressJobLocked();
            }
            outbox.flush();
            act->cancel();
            throw;
        }
        std::lock_guard lock(lock_);
        // current_ is still this job: the calls that could clear it require awaitingConsent, which
        // is set only in the next step.
        current_->material = std::move(material);
    }

    {
        std::lock_guard lock(lock_);
        // This step opens the job to signCurrentJob, declineCurrentJob and discard, so it must
        // come after the material is stored.
        setJobState(outbox, index, SignatureJobState::awaitingConsent);
    }
    outbox.flush();
    if (progress_ != nullptr) progress_->report(SigningProgressStage::awaitingConfirmation);
    // Read through the local pointer, which keeps the act alive even if another thread has
    // declined the job since the lock was released.
    return act->request();
}

// Does nothing unless a job is waiting for consent, so it may be called at any time, also twice.
// The declined job becomes cancelled and must go through resetJobForRetry before it can be
// prepared again.
void SignaturePlan::declineCurrentJob() noexcept {
    Outbox outbox;
    std::shared_ptr<SignaturePlanAct> act;
    {
        std::lock_guard lock(lock_);
        if (!current_ || slots_[current_->index].state != SignatureJobState::awaitingConsent) return;
        // The local reference outlives current_.reset(), so the act can be cancelled after the
        // lock is released.
        act = current_->act;
        setJobState(outbox, current_->index, SignatureJobState::cancelled);
        current_.reset();
        endProgressJobLocked();
    }
    act->cancel();
}

// Signs the job awaiting consent, assembles and checks the file, and records the result. It ends
// in one of four ways: verified, cancelled, failed, or interrupted when the time stamp could not
// be had. In the last three an exception leaves the call, and the signatures verified earlier stay
// in the plan.
SignatureJobResult SignaturePlan::signCurrentJob(const SignaturePlanRequest& reviewedRequest,
                                                 std::optional<QesEligibilityResult> eligibility) {
    Outbox outbox;
    Current job;
    {
        std::lock_guard lock(lock_);
        if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
        if (!current_) refuse(outbox, SignaturePlanErrorReason::noJobInProgress);
        if (slots_[current_->index].state != SignatureJobState::awaitingConsent)
            refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
        // The change to signing happens in the same lock hold as the check, so of two simultaneous
        // calls one is refused. It also keeps declineCurrentJob and discard away while the lock is
        // released.
        setJobState(outbox, current_->index, SignatureJobState::signing);
        job = *current_;
    }
    outbox.flush();
    // Set, under the lock, once this call has let the job go: from then on current_ and the
    // progress reporter's job may already be the next job's.
    bool released = false;
    auto report = [this](SigningProgressStage stage) {
        if (progress_ != nullptr) progress_->report(stage);
    };

    try {
        auto completed = job.act->consentAndSign(reviewedRequest);
        // A copy, because completed is reset further down while the profile is still needed.
        const auto request = completed->request;
        std::shared_ptr<const SignaturePlanTimestampEvidence> evidence;
        std::shared_ptr<const SignaturePlanSignedDocument> document;
        if (request.profile == PadesSignatureProfile::baselineB) {
            report(SigningProgressStage::verifyingDocument);
            document = assembly_.assemble(completed, nullptr, false, limits_, diagnostics_, correlation_);
        } else {
            if (!job.timestamps || !request.timestampAuthority) {
                {
                    std::lock_guard lock(lock_);
                    current_.reset();
                    setJobState(outbox, job.index, SignatureJobState::failed);
                    endProgressJobLocked();
                    // The refusal below is thrown inside the outer try; this flag stops the outer
                    // handler from marking the job failed a second time.
                    released = true;
                }
                refuse(outbox, SignaturePlanErrorReason::timestampProfileNotAvailable);
            }
            report(SigningProgressStage::requestingTimestamp);
            try {
                // A cancellation during this request also lands in the handler below, so it
                // interrupts the job and does not mark it cancelled. The card signature already
                // exists and can still be finished.
                evidence = job.timestamps->timestamp(completed->signatureValue, *request.timestampAuthority, limits_);
            } catch (...) {
                // The card signature stays with the job: the user decides how to finish it.
                {
                    std::lock_guard lock(lock_);
                    // Keeps what a later decision needs: the completed signature, the provider,
                    // the authority and the validation material. A retry therefore asks for a new
                    // time stamp but not for a new card signature. The slot stays in the signing
                    // state meanwhile, which resetJobForRetry refuses.
                    timestampInterrupted_ =
                        Interruption{job.index, completed, job.timestamps, *request.timestampAuthority, job.material};
                    current_.reset();
                    recordEvent(outbox, {stateField("timestamp-interrupted")});
                    endProgressJobLocked();
                    released = true;
                }
                throw;
            }
            report(SigningProgressStage::verifyingTimestamp);
            report(SigningProgressStage::verifyingDocument);
            document = assembly_.assemble(completed, evidence, false, limits_, diagnostics_, correlation_);
        }
        // The act and its completion hold the prepared document (the appended revision and a hold
        // on its source), which nothing reads once the document is assembled: release them
        // before the next whole-file step.
        completed.reset();
        job.act.reset();
        {
            std::lock_guard lock(lock_);
            // current_ has its own reference to the act, so resetting the local copy alone would
            // keep the act alive.
            if (current_) current_->act.reset();
        }
        // Lets the previous verified file go before validation data is added, so that this step
        // need not run with both held by the plan.
        holdVerifiedWithin(document->bytes);
        if (request.profile == PadesSignatureProfile::baselineLT) {
            if (!job.material) refuse(outbox, SignaturePlanErrorReason::validationMaterialNotAvailable);
            document = assembly_.addValidationData(document, *job.material, evidence, limits_, diagnostics_,
                                                   correlation_);
        }
        // Checks the final bytes, including added validation data, before the lock is taken, since
        // hashing a whole file may be slow.
        const auto checked = checkCoverage(document);
        // Recording the result and releasing the job form one step under the lock. No other call
        // can see a verified job that is still current, or a free plan without its result.
        auto result = [&] {
            std::lock_guard lock(lock_);
            auto recorded = recordLocked(outbox, job.index, checked, std::move(eligibility));
            current_.reset();
            endProgressJobLocked();
            released = true;
            return recorded;
        }();
        return result;
    } catch (const TeskCancellationError&) {
        // Cancelled and failed differ in what is reported; resetJobForRetry accepts both. The
        // verified results are untouched, so the job can be tried again on top of them.
        std::lock_guard lock(lock_);
        if (!released) {
            current_.reset();
            setJobState(outbox, job.index, SignatureJobState::cancelled);
            endProgressJobLocked();
        }
        throw;
    } catch (...) {
        std::lock_guard lock(lock_);
        if (!released) {
            current_.reset();
            setJobState(outbox, job.index, SignatureJobState::failed);
            endProgressJobLocked();
        }
        throw;
    }
}

// Throws unless the new signature covers the file from byte 0 to the end of its own revision and
// the earlier part is the document that was reviewed. For a source of 1000 bytes and a signed
// revision of 1500, the ranges must start at 0 and end at 1500, the contents must start at 1000 or
// later, and the first 1000 bytes must match the request's digest. The file may be longer than
// 1500, as validation data can follow the signed revision.
SignaturePlan::CheckedDocument SignaturePlan::checkCoverage(std::shared_ptr<const SignaturePlanSignedDocument> document) {
    const auto& prepared = document->completed->prepared;
    const auto& request = document->completed->request;
    const auto& bytes = *document->bytes;
    const std::int64_t signedLength = document->signedRevisionByteCount;
    const auto& ranges = prepared.coveredByteRanges;
    // The order of the conditions matters: the size tests come before first(), which needs a count
    // within the buffer, and the empty test comes before front() and back(). The prefix is hashed
    // here only when the assembly did not supply its digest.
    const bool covers =
        prepared.sourceByteCount >= 0 && prepared.sourceByteCount < signedLength &&
        count(bytes.size()) >= signedLength && document->signerInfoCount == 1 && !ranges.empty() &&
        ranges.front().start().rawValue() == 0 && ranges.back().end().rawValue() == signedLength &&
        prepared.sourceByteCount <= prepared.contentsRange.start().rawValue() &&
        constantTimeEqual(
            document->verifiedSourcePrefixSha256
                ? document->verifiedSourcePrefixSha256->rawBytes()
                : Sha256Fingerprint::digest(std::span(bytes).first(static_cast<std::size_t>(prepared.sourceByteCount)))
                      .rawBytes(),
            request.documentSnapshotDigest.rawBytes());
    if (!covers) throw TeskInvariantError("later-signature-not-over-every-earlier-revision");
    // Spans the whole file and not just the signed revision, so the next signature also covers
    // validation data added after this one. It must be built before document is moved on the next
    // line.
    DataByteSource source(document->bytes, ByteRange(ByteLength(count(bytes.size()))), prepared.limits);
    return CheckedDocument{std::move(document), std::move(source)};
}

// Commits a checked document as the plan's newest state; the caller holds lock_ and has run
// checkCoverage. From here the next job is prepared against this file.
SignatureJobResult SignaturePlan::recordLocked(Outbox& outbox, std::size_t index, const CheckedDocument& checked,
                                               std::optional<QesEligibilityResult> eligibility) {
    const auto& document = *checked.document;
    const auto& request = document.completed->request;
    SignatureJobResult result{
        .jobIdentifier = request.jobIdentifier,
        .partialFieldName = request.jobIdentifier.text(),
        .revisionIndex = document.signedRevisionNumber,
        .documentByteCount = count(document.bytes->size()),
        .usedContentsBytes = document.usedContentsBytes,
        .reservedContentsBytes = document.reservedContentsBytes,
        .signingCertificateFingerprint = request.signingCertificateFingerprint,
        .claimedCapacity = request.claimedCapacity,
        .claimedSigningTime = request.claimedSigningTime,
        .profile = document.verifiedProfile,
        .requestedProfile = request.profile,
        .signatureTimestamp = document.signatureTimestamp,
        .eligibility = std::move(eligibility),
    };
    latestVerified_ = document.bytes;
    // The whole buffer counts as verified at this point. holdVerifiedWithin may later swap in a
    // longer buffer while this length stays the same.
    latestVerifiedLength_ = document.bytes->size();
    // Raised before setJobState, whose event reports the count and should include this job.
    ++verifiedCount_;
    verifiedResults_.push_back(result);
    currentSnapshot_ = checked.source;
    setJobState(outbox, index, SignatureJobState::verified);
    return result;
}

// Saves memory by keeping the last verified file as the front part of the newly assembled one.
// With 1000 verified bytes and an assembled file of 1500 that begins with them, the plan holds the
// 1500-byte buffer but still counts 1000 as verified. If the job fails afterwards, the earlier
// result can still be cut out. For the first job, or when the bytes do not match, nothing changes.
void SignaturePlan::holdVerifiedWithin(const Bytes& assembled) {
    Bytes previous;
    std::size_t length = 0;
    {
        std::lock_guard lock(lock_);
        // Sharing ownership keeps the old buffer alive for the comparison after the lock is
        // released.
        previous = latestVerified_;
        length = latestVerifiedLength_;
    }
    // Outside the lock: while this job signs, nothing else records or discards.
    if (!previous || !assembled || previous == assembled || assembled->size() < length ||
        !std::equal(previous->begin(), previous->begin() + static_cast<std::ptrdiff_t>(length), assembled->begin()))
        return;
    std::lock_guard lock(lock_);
    if (latestVerified_ != previous) return;
    // The snapshot is replaced too, since it was built on the old buffer. It stops at the verified
    // length, so the unrecorded signature is not part of it.
    currentSnapshot_ = DataByteSource(assembled, ByteRange(ByteLength(count(length))), currentSnapshot_.limits());
    latestVerified_ = assembled;
}

// Caller holds lock_. Returns the held buffer itself when all of it is verified, and otherwise a
// copy of the verified part: 1500 bytes held with 1000 verified gives a new 1000-byte vector. The
// result is null when nothing is verified.
SignaturePlan::Bytes SignaturePlan::verifiedBytesLocked() const {
    if (!latestVerified_ || latestVerified_->size() == latestVerifiedLength_) return latestVerified_;
    return std::make_shared<const std::vector<std::uint8_t>>(
        latestVerified_->begin(), latestVerified_->begin() + static_cast<std::ptrdiff_t>(latestVerifiedLength_));
}

SignaturePlan::Bytes SignaturePlan::completedDocument() const {
    Outbox outbox;
    std::lock_guard lock(lock_);
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (jobInProgress()) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    // The count must be non-zero and match the slots, and each slot must say verified, so the
    // counter and the states have to agree before the file is handed out.
    const bool complete = verifiedCount_ != 0 && verifiedCount_ == slots_.size() &&
                          std::all_of(slots_.begin(), slots_.end(),
                                      [](const Slot& slot) { return slot.state == SignatureJobState::verified; });
    if (!complete) refuse(outbox, SignaturePlanErrorReason::planNotComplete);
    return verifiedBytesLocked();
}

// Ends the plan for good; no method here clears discarded_. It is refused while a job is being
// prepared or signed or a time-stamp decision is running, because those work without the lock and
// would come back to emptied state. A job awaiting consent is cancelled, and an interrupted card
// signature is dropped.
void SignaturePlan::discard() {
    Outbox outbox;
    std::shared_ptr<SignaturePlanAct> declined;
    {
        std::lock_guard lock(lock_);
        if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
        if (timestampDecisionInProgress_ || preparing_) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
        if (current_) {
            if (slots_[current_->index].state != SignatureJobState::awaitingConsent)
                refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
            declined = current_->act;
            setJobState(outbox, current_->index, SignatureJobState::cancelled);
            current_.reset();
        }
        // States are written directly, so the single plan-discarded event stands for these slots.
        // Verified slots keep their state in entries() although their results are gone.
        for (auto& slot : slots_) {
            if (slot.state != SignatureJobState::verified) slot.state = SignatureJobState::cancelled;
        }
        discarded_ = true;
        latestVerified_.reset();
        latestVerifiedLength_ = 0;
        verifiedCount_ = 0;
        verifiedResults_.clear();
        timestampInterrupted_.reset();
        currentSnapshot_ = emptyByteSource();
        recordEvent(outbox, {stateField("plan-discarded")});
        // Only a job that was awaiting consent still has its progress job open; an interrupted one
        // was ended by signCurrentJob.
        if (declined) endProgressJobLocked();
    }
    if (declined) declined->cancel();
}

// Claims the interruption for one decision; the caller holds lock_ and must clear
// timestampDecisionInProgress_ on each way out. The copy lets the caller work on after the lock is
// released.
SignaturePlan::Interruption SignaturePlan::beginDecision(Outbox& outbox) {
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (timestampDecisionInProgress_) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    if (!timestampInterrupted_) refuse(outbox, SignaturePlanErrorReason::jobNotAwaitingRetry);
    timestampDecisionInProgress_ = true;
    return *timestampInterrupted_;
}

// Has two stages that fail differently. If the new time-stamp request fails, the interruption
// stays and the user can choose again. Once a time stamp is there, finishDecision takes over, and
// a failure in assembly or checking ends the interruption and fails the job.
SignatureJobResult SignaturePlan::retryTimestamp(std::optional<QesEligibilityResult> eligibility) {
    Outbox outbox;
    Interruption record;
    {
        std::lock_guard lock(lock_);
        record = beginDecision(outbox);
    }
    std::shared_ptr<const SignaturePlanTimestampEvidence> evidence;
    try {
        evidence = record.timestamps->timestamp(record.completed->signatureValue, record.hint, limits_);
    } catch (...) {
        // The interruption stays: the user may retry again, finish at B-B or abandon.
        std::lock_guard lock(lock_);
        timestampDecisionInProgress_ = false;
        throw;
    }
    return finishDecision(outbox, record.index, [&] {
        // Read now, because completed is reset below.
        const auto profile = record.completed->request.profile;
        auto document = assembly_.assemble(record.completed, evidence, false, limits_, diagnostics_, correlation_);
        // The completion holds the prepared revision, which nothing reads once assembled.
        record.completed.reset();
        {
            std::lock_guard lock(lock_);
            // The plan's own reference must go as well, or the completion would stay alive.
            // Another retry is impossible from here, which is acceptable because finishDecision
            // removes the interruption on success and on failure alike.
            if (timestampInterrupted_) timestampInterrupted_->completed.reset();
        }
        holdVerifiedWithin(document->bytes);
        if (profile == PadesSignatureProfile::baselineLT) {
            if (!record.material) refuse(outbox, SignaturePlanErrorReason::validationMaterialNotAvailable);
            document = assembly_.addValidationData(document, *record.material, evidence, limits_, diagnostics_,
                                                   correlation_);
        }
        return document;
    }, std::move(eligibility));
}

// Finishes an interrupted job without a time stamp and without asking the card again. The recorded
// result keeps the requested profile beside the verified one, so the downgrade stays visible.
SignatureJobResult SignaturePlan::completeAtBaselineB(const BaselineBDowngradeConfirmation&,
                                                      std::optional<QesEligibilityResult> eligibility) {
    Outbox outbox;
    Interruption record;
    {
        std::lock_guard lock(lock_);
        // Held for the assembly, which runs without the lock: no other decision meanwhile.
        record = beginDecision(outbox);
    }
    return finishDecision(outbox, record.index, [&] {
        // The null evidence and the true flag mark the deliberate downgrade; the other assemble
        // calls pass false. Validation material is not added, even for a job that asked for
        // baselineLT.
        return assembly_.assemble(record.completed, nullptr, true, limits_, diagnostics_, correlation_);
    }, std::move(eligibility));
}

// Shared ending of both decisions; beginDecision must have run. Either outcome removes the
// interruption and clears the decision flag. On failure the card signature is lost, so the job
// needs resetJobForRetry and a new signature.
SignatureJobResult SignaturePlan::finishDecision(
    Outbox& outbox, std::size_t index,
    const std::function<std::shared_ptr<const SignaturePlanSignedDocument>()>& produce,
    std::optional<QesEligibilityResult> eligibility) {
    try {
        // Assembly and checking run before the lock is taken, while the decision flag keeps the
        // plan reserved.
        const auto checked = checkCoverage(produce());
        std::lock_guard lock(lock_);
        timestampInterrupted_.reset();
        auto result = recordLocked(outbox, index, checked, std::move(eligibility));
        timestampDecisionInProgress_ = false;
        return result;
    } catch (...) {
        // Taking the lock again cannot collide with the one in the try block, which unwinding has
        // already released.
        std::lock_guard lock(lock_);
        timestampInterrupted_.reset();
        setJobState(outbox, index, SignatureJobState::failed);
        timestampDecisionInProgress_ = false;
        throw;
    }
}

// Gives up the parked card signature and marks the job failed, so that resetJobForRetry can start
// it afresh. beginDecision serves here for its checks; its flag is set and cleared within one lock
// hold.
void SignaturePlan::abandonInterruptedJob() {
    Outbox outbox;
    std::lock_guard lock(lock_);
    const auto record = beginDecision(outbox);
    timestampInterrupted_.reset();
    setJobState(outbox, record.index, SignatureJobState::failed);
    timestampDecisionInProgress_ = false;
}

// Makes the job that blocks the plan pending again, so that prepareNextJob picks it up with its
// other settings unchanged. Verified jobs before it are not touched. An interrupted job is still
// in the signing state and is refused until its time-stamp decision is made.
void SignaturePlan::resetJobForRetry(std::optional<std::int64_t> contentsCapacityBytes) {
    Outbox outbox;
    std::lock_guard lock(lock_);
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (jobInProgress()) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    const auto index = firstUnverified();
    if (!index || (slots_[*index].state != SignatureJobState::failed &&
                   slots_[*index].state != SignatureJobState::cancelled))
        refuse(outbox, SignaturePlanErrorReason::jobNotAwaitingRetry);
    // Without a value the job keeps its former capacity.
    if (contentsCapacityBytes) slots_[*index].job.contentsCapacityBytes = *contentsCapacityBytes;
    setJobState(outbox, *index, SignatureJobState::pending);
}

// Hands out the file with the signatures verified so far, without changing the plan. With 3 jobs
// it works at 1 or 2 verified; 0 is refused as nothing to export, and 3 as complete, because
// completedDocument serves that case.
SignaturePlan::Bytes SignaturePlan::exportPartialResult(bool acknowledged) {
    Outbox outbox;
    std::lock_guard lock(lock_);
    if (discarded_) refuse(outbox, SignaturePlanErrorReason::planDiscarded);
    if (jobInProgress()) refuse(outbox, SignaturePlanErrorReason::jobAlreadyInProgress);
    if (!acknowledged) refuse(outbox, SignaturePlanErrorReason::partialResultWarningNotAcknowledged);
    if (verifiedCount_ == 0) refuse(outbox, SignaturePlanErrorReason::noVerifiedSignatureToExport);
    if (verifiedCount_ == slots_.size()) refuse(outbox, SignaturePlanErrorReason::planComplete);
    recordEvent(outbox, {
                            TeskDiagnosticField("verified-count", TeskDiagnosticValue::count(count(verifiedCount_))),
                            TeskDiagnosticField("job-count", TeskDiagnosticValue::count(count(slots_.size()))),
                        });
    // Cut to the verified length, so bytes of a later job that failed after assembly are not
    // included.
    return verifiedBytesLocked();
}

} // namespace tesk
