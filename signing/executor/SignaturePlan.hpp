#pragma once

// The plan that runs frozen signature jobs one at a time, in order, each over the verified
// output of the one before. Each verified document begins with every earlier one, so only the
// latest is kept: the earlier ones, their prepared revisions and their acts are released as soon
// as the next document is recorded.
//
// A monitor object: every operation may be called from any worker thread. The lock guards only
// the plan's own state; the card operation, the time-stamp requests, the evidence gathering,
// the preparation and the assembly run with the lock released, while the plan's state turns
// other calls away. Diagnostic sinks and the progress reporter are called without the lock.

#include "signing/plan/SignatureJob.hpp"
#include "signing/executor/SignatureJobResult.hpp"
#include "signing/executor/SignaturePlanServices.hpp"
#include "platform/RawValue.hpp"
#include "platform/TeskError.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tesk {

enum class SignaturePlanErrorReason {
    emptyPlan,
    duplicateJobIdentifier,
    planOrderFrozen,
    jobNotInPlan,
    jobAlreadyInProgress,
    noJobInProgress,
    planInterrupted,
    planComplete,
    planNotComplete,
    planDiscarded,
    certificateNotThePlannedOne,
    timestampProfileNotAvailable,
    validationMaterialNotAvailable,
    jobNotAwaitingRetry,
    partialResultWarningNotAcknowledged,
    noVerifiedSignatureToExport,
};

constexpr auto teskRawValueTable(SignaturePlanErrorReason) {
    using R = SignaturePlanErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::emptyPlan, "empty-signature-plan"},
        {R::duplicateJobIdentifier, "duplicate-job-identifier"},
        {R::planOrderFrozen, "plan-order-frozen"},
        {R::jobNotInPlan, "job-not-in-plan"},
        {R::jobAlreadyInProgress, "job-already-in-progress"},
        {R::noJobInProgress, "no-job-in-progress"},
        {R::planInterrupted, "plan-interrupted"},
        {R::planComplete, "plan-complete"},
        {R::planNotComplete, "plan-not-complete"},
        {R::planDiscarded, "plan-discarded"},
        {R::certificateNotThePlannedOne, "certificate-not-the-planned-one"},
        {R::timestampProfileNotAvailable, "timestamp-profile-not-available"},
        {R::validationMaterialNotAvailable, "validation-material-not-available"},
        {R::jobNotAwaitingRetry, "job-not-awaiting-retry"},
        {R::partialResultWarningNotAcknowledged, "partial-result-warning-not-acknowledged"},
        {R::noVerifiedSignatureToExport, "no-verified-signature-to-export"},
    });
}

class SignaturePlanError final : public TeskReasonError<SignaturePlanErrorReason, TeskErrorDomain::signing> {
public:
    using Reason = SignaturePlanErrorReason;
    using TeskReasonError::TeskReasonError;
    std::string userMessage() const override;
};

// The read-only view of one job of the plan.
struct SignaturePlanEntry {
    SignatureJob job;
    SignatureJobState state = SignatureJobState::pending;

    friend bool operator==(const SignaturePlanEntry&, const SignaturePlanEntry&) = default;
};

// Proof that the user accepted finishing a time-stamped job without its time stamp.
class BaselineBDowngradeConfirmation {
public:
    // Throws SignaturePublicationError "baseline-b-downgrade-not-acknowledged" unless true.
    explicit BaselineBDowngradeConfirmation(bool acknowledged);
};

class SignaturePlan {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    // Refuses, without an event, with emptyPlan for no jobs and duplicateJobIdentifier for two
    // jobs of one identifier. The generator, assembly, reporter and sink must outlive the plan.
    SignaturePlan(std::vector<SignatureJob> jobs, ByteSource snapshot, CmsLimits limits,
                  TeskRandomNumberGenerator& generator, SignaturePlanAssembling& assembly,
                  SigningProgressReporter* progress = nullptr, TeskDiagnosticSink* diagnostics = nullptr,
                  std::optional<TeskCorrelationIdentifier> correlation = std::nullopt);
    SignaturePlan(const SignaturePlan&) = delete;
    SignaturePlan& operator=(const SignaturePlan&) = delete;

    std::vector<SignaturePlanEntry> entries() const;
    bool isOrderFrozen() const;
    std::vector<SignatureJobResult> verifiedResults() const;
    // The document the next job is prepared over; empty after discard.
    ByteSource currentSnapshot() const;

    // Editing, until the first preparation passed its checks. Indexes are clamped.
    void addJob(SignatureJob job, std::optional<std::int64_t> index = std::nullopt);
    void removeJob(const SigningJobIdentifier& identifier);
    void moveJob(const SigningJobIdentifier& identifier, std::int64_t toIndex);

    // Prepares the first job that is not verified and returns its request for review. From the
    // end of its checks until it returns, every edit, a second preparation and discard refuse
    // with jobAlreadyInProgress. The providers are kept with the job until it ends.
    SignaturePlanRequest prepareNextJob(SignaturePlanPreparing& preparation,
                                        std::shared_ptr<SignaturePlanTimestampProviding> timestamps,
                                        std::shared_ptr<SignaturePlanValidationMaterialProviding> validationMaterial);
    // Does nothing unless a prepared job awaits its consent.
    void declineCurrentJob() noexcept;
    // Consent, card signature, time stamp, assembly, validation data, coverage check, record.
    // The eligibility is copied into the result.
    SignatureJobResult signCurrentJob(const SignaturePlanRequest& reviewedRequest,
                                      std::optional<QesEligibilityResult> eligibility = std::nullopt);
    Bytes completedDocument() const;
    void discard();

    // A job whose card signature was made but whose time stamp failed.
    std::optional<SigningJobIdentifier> timestampInterruption() const;
    SignatureJobResult retryTimestamp(std::optional<QesEligibilityResult> eligibility = std::nullopt);
    SignatureJobResult completeAtBaselineB(const BaselineBDowngradeConfirmation& confirmation,
                                           std::optional<QesEligibilityResult> eligibility = std::nullopt);
    void abandonInterruptedJob();
    void resetJobForRetry(std::optional<std::int64_t> contentsCapacityBytes = std::nullopt);
    Bytes exportPartialResult(bool acknowledged);

private:
    class Outbox;
    struct Slot {
        SignatureJob job;
        SignatureJobState state;
    };
    struct Current {
        std::size_t index;
        std::shared_ptr<SignaturePlanAct> act;
        std::shared_ptr<SignaturePlanTimestampProviding> timestamps;
        std::shared_ptr<const SignaturePlanValidationMaterial> material;
    };
    struct Interruption {
        std::size_t index;
        std::shared_ptr<const SignaturePlanCompletedAct> completed;
        std::shared_ptr<SignaturePlanTimestampProviding> timestamps;
        TimestampAuthorityHint hint;
        std::shared_ptr<const SignaturePlanValidationMaterial> material;
    };
    struct CheckedDocument {
        std::shared_ptr<const SignaturePlanSignedDocument> document;
        ByteSource source;
    };

    bool jobInProgress() const { return current_.has_value() || preparing_; }
    std::optional<std::size_t> firstUnverified() const;
    std::optional<std::size_t> slotOf(const SigningJobIdentifier& identifier) const;
    [[noreturn]] void refuse(Outbox& outbox, SignaturePlanErrorReason reason) const;
    void setJobState(Outbox& outbox, std::size_t index, SignatureJobState state);
    void recordEvent(Outbox& outbox, std::vector<TeskDiagnosticField> fields) const;
    // Under the lock, in the step that lets the next job start: ended any later, it could clear
    // the next job's progress. The reporter calls no observer here.
    void endProgressJobLocked() const;
    // The decision refusals shared by the interruption's three decisions.
    Interruption beginDecision(Outbox& outbox);
    // The coverage check and the next snapshot, without the lock; then the record, under it.
    static CheckedDocument checkCoverage(std::shared_ptr<const SignaturePlanSignedDocument> document);
    SignatureJobResult recordLocked(Outbox& outbox, std::size_t index, const CheckedDocument& checked,
                                    std::optional<QesEligibilityResult> eligibility);
    // A newly assembled document begins with the latest verified one: the plan then holds that
    // as the same bytes of the new buffer, so that the older buffer is gone before the next
    // whole-file step (the validation-data revision). Changes nothing when they differ.
    void holdVerifiedWithin(const Bytes& assembled);
    // The latest verified document in a buffer of its own length (copied out of a longer one).
    Bytes verifiedBytesLocked() const;
    // Ends a decision: the document it produces is checked and recorded, or the job fails; the
    // interruption and the decision mark end either way.
    SignatureJobResult finishDecision(Outbox& outbox, std::size_t index,
                                      const std::function<std::shared_ptr<const SignaturePlanSignedDocument>()>& produce,
                                      std::optional<QesEligibilityResult> eligibility);

    mutable std::mutex lock_;
    std::vector<Slot> slots_;
    ByteSource currentSnapshot_;
    // The latest verified document: the first latestVerifiedLength_ bytes of latestVerified_
    // (shared with currentSnapshot_), which may go on with a later revision; and how many jobs
    // were verified.
    Bytes latestVerified_;
    std::size_t latestVerifiedLength_ = 0;
    std::size_t verifiedCount_ = 0;
    std::vector<SignatureJobResult> verifiedResults_;
    std::optional<Current> current_;
    std::optional<Interruption> timestampInterrupted_;
    bool timestampDecisionInProgress_ = false;
    // From the end of a preparation's checks until it set the current job or failed.
    bool preparing_ = false;
    bool orderFrozen_ = false;
    bool discarded_ = false;
    TeskRandomNumberGenerator& generator_;
    SignaturePlanAssembling& assembly_;
    CmsLimits limits_;
    SigningProgressReporter* progress_;
    TeskDiagnosticSink* diagnostics_;
    std::optional<TeskCorrelationIdentifier> correlation_;
};

} // namespace tesk
