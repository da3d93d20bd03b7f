/*
 * Carries stage changes of the current signing job to one observer as numbered events, and gives
 * every stage a localized title and a diagnostic code. A job becomes current with beginJob, its
 * stages then pass through report, and endJob closes it; a stage reported outside that span is
 * dropped. One mutex guards the current job and the event counter, and it is free again before the
 * observer runs.
 */
#include "signing/act/SigningProgress.hpp"

#include "platform/Checked.hpp"
#include "platform/TeskLocalization.hpp"

#include <limits>

namespace tesk {

// Stops the build unless stages and raw texts pair off one to one, which keeps the diagnostic
// codes built from them distinct.
static_assert(rawValueTableIsBijective<SigningProgressStage>());

std::string title(SigningProgressStage stage) {
    using S = SigningProgressStage;
    switch (stage) {
    case S::resolvingIdentity: return teskLocalizedString("Resolving identity");
    case S::checkingQualification: return teskLocalizedString("Checking qualification");
    case S::preparingDocument: return teskLocalizedString("Preparing PDF");
    case S::awaitingConfirmation: return teskLocalizedString("Awaiting confirmation");
    case S::awaitingCard: return teskLocalizedString("Awaiting card");
    case S::verifyingSignature: return teskLocalizedString("Verifying signature");
    case S::requestingTimestamp: return teskLocalizedString("Requesting timestamp");
    case S::verifyingTimestamp: return teskLocalizedString("Verifying timestamp");
    case S::verifyingDocument: return teskLocalizedString("Verifying PDF");
    }
    // Reached only with a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new stage lacks a title.
    teskFatal("unknown signing progress stage");
}

TeskDiagnosticCode diagnosticCode(SigningProgressStage stage) {
    return TeskDiagnosticCode(TeskErrorDomain::signing, rawValue(stage));
}

std::vector<TeskDiagnosticField> SigningProgressEvent::diagnosticFields() const {
    return {
        TeskDiagnosticField("stage", TeskDiagnosticValue::code(diagnosticCode(stage))),
        TeskDiagnosticField("job-number", TeskDiagnosticValue::count(jobNumber)),
        TeskDiagnosticField("job-count", TeskDiagnosticValue::count(jobCount)),
    };
}

void SigningProgressReporter::beginJob(const SigningJobIdentifier& identifier, std::int64_t number,
                                       std::int64_t count) {
    const std::lock_guard guard(lock_);
    current_ = CurrentJob{identifier, number, count};
}

void SigningProgressReporter::report(SigningProgressStage stage) {
    // Lives outside the locked block because delivery follows the unlock. Two threads may
    // therefore deliver event 5 before event 4; the sequence, not the arrival, tells the order.
    std::optional<SigningProgressEvent> event;
    {
        const std::lock_guard guard(lock_);
        if (!current_) {
            return;
        }
        // Tested before the increment, since an unsigned counter would wrap to 0 and hand out used
        // numbers again.
        if (sequence_ == std::numeric_limits<std::uint64_t>::max()) {
            teskFatal("signing progress sequence exhausted");
        }
        ++sequence_;
        event = SigningProgressEvent{current_->identifier, current_->number, current_->count, stage, sequence_};
    }
    // Outside the lock, so that the observer may take its own locks or call back in.
    observer_.progressDidChange(*event);
}

void SigningProgressReporter::endJob() {
    const std::lock_guard guard(lock_);
    current_.reset();
}

} // namespace tesk
