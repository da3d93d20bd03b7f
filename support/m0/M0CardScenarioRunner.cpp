/*
 * Runs one card scenario as a state machine: a confirmed operation goes to the card, its result or
 * failure becomes an outcome or a question for the operator, and the answer finishes the run or
 * opens the second operation. The service prepares a probe session, wraps it in a performer that
 * turns probe errors into scenario errors, and hands that performer to a new runner. The runner
 * keeps state, transitions, outcomes and the pending question under one mutex, which it releases
 * while the card signs. Steps after the first are logged through one function that also enforces
 * the count and time bounds, so logging a step can itself fail the run.
 */
#include "support/m0/M0CardScenarioRunner.hpp"

#include <algorithm>
#include <chrono>
#include <ostream>

namespace tesk {

namespace {

using Kind = M0CardScenarioTransitionKind;
using State = M0CardScenarioState;
using Failure = M0CardScenarioFailure;
using Outcome = M0CardScenarioOutcome;
using OperationCase = M0CardScenarioOperationError::Case;
using RunnerReason = M0CardScenarioRunnerErrorReason;

} // namespace

// Counts signatures that verified, not prompt observations: a finished two-operation run holds two
// verified outcomes and two observation outcomes, and this returns 2.
std::int64_t M0CardScenarioSnapshot::verifiedOperationCount() const {
    return std::count_if(outcomes.begin(), outcomes.end(),
                         [](const Outcome& outcome) { return outcome.kind == Outcome::Case::verified; });
}

// The scenario matters because the same probe error means different things: when the operator was
// asked to pull the card during signing, a signing or authorization failure is read as the missing
// card. In other scenarios the probe's own reason and status decide.
M0CardScenarioOperationError M0CardScenarioOperationError::classify(const CardSignatureProbeError& error,
                                                                    M0CardScenario scenario) {
    using P = CardSignatureProbeErrorReason;
    using Resolution = TokenIdentityResolutionErrorReason;
    const bool removalDuringSigning = scenario == M0CardScenario::removalDuringSigning;
    switch (error.reason) {
    case P::signingFailed:
        // A status after which the card layer counts the token as gone is the card being
        // unavailable.
        if (removalDuringSigning || (error.status && platformTokenReturnValueMeansTokenAbsent(*error.status))) {
            return M0CardScenarioOperationError(OperationCase::cardUnavailableDuringOperation);
        }
        // The status keeps its full 64 bits for the caller; a probe error without one is reported
        // as 0.
        return M0CardScenarioOperationError(OperationCase::unclassifiedSigningFailure, error.status.value_or(0));
    case P::identityResolution:
        if (error.resolutionError) {
            switch (error.resolutionError->reason) {
            // A vanished token later leads to a question for the operator, while a changed
            // identity or missing middleware ends the run with an outcome of its own. Other
            // resolution reasons, or a missing resolution error, fall through to the general
            // failure below.
            case Resolution::disappearedToken: return M0CardScenarioOperationError(OperationCase::identityUnavailable);
            case Resolution::changedIdentity: return M0CardScenarioOperationError(OperationCase::tokenIdentityChanged);
            case Resolution::unavailableMiddleware:
                return M0CardScenarioOperationError(OperationCase::middlewareUnavailable);
            default: break;
            }
        }
        return M0CardScenarioOperationError(OperationCase::operationFailed);
    case P::signingAuthorizationCancelled: return M0CardScenarioOperationError(OperationCase::authorizationCancelled);
    case P::signingAuthorizationFailed:
        // Without the removal scenario this counts as a failed QPIN, which completes the run
        // instead of failing it.
        return M0CardScenarioOperationError(removalDuringSigning ? OperationCase::cardUnavailableDuringOperation
                                                                 : OperationCase::qpinAuthenticationFailed);
    case P::immediateVerificationFailed: return M0CardScenarioOperationError(OperationCase::immediateVerificationFailed);
    // Covers the remaining probe reasons, such as an ineligible algorithm or an operation out of
    // order; the runner records them as a failed card operation.
    default: return M0CardScenarioOperationError(OperationCase::operationFailed);
    }
}

std::string M0CardScenarioRunnerError::errorDescription() const {
    switch (reason) {
    case RunnerReason::timingFailure:
        // The name of the bound is optional in the error, so a timing failure built without one
        // still gives a sentence, with nothing before the full stop.
        return "The bounded diagnostic transition clock failed: " +
               std::string(failure ? rawValue(*failure) : std::string_view()) + ".";
    case RunnerReason::operationOrderViolation: return "Each operation needs a separate confirmation and must run in order.";
    case RunnerReason::operationAlreadyInFlight: return "A card operation is already in progress.";
    case RunnerReason::runAlreadyFinished: return "This diagnostic run has finished. Prepare a fresh run.";
    case RunnerReason::localObservationRequired:
        return "Confirm which official local prompt or card-removal action was observed.";
    case RunnerReason::noLocalObservationPending: return "There is no pending local observation to classify.";
    case RunnerReason::observationDoesNotMatchPendingFailure:
        return "The selected local observation does not match the redacted operation failure.";
    case RunnerReason::liveWrongQPINProcedureNotApproved:
        return "Live wrong-QPIN testing is disabled without an approved non-production credential procedure.";
    }
    // The switch has no default, which lets the compiler point out a reason added without a
    // sentence; this return serves values outside the enumeration.
    return {};
}

std::ostream& operator<<(std::ostream& out, const M0CardScenarioRunnerError& error) {
    out << error.what();
    if (error.failure) {
        out << " " << rawValue(*error.failure);
    }
    return out;
}

// Translates the session's errors so that the runner can decide by scenario case alone. The result
// drops the blob length and the verified flag, because a result that gets out of here is a
// verified one.
M0CardScenarioOperationResult LiveM0CardScenarioOperation::perform(CardSignatureProbeOperation operation) {
    VerifiedCardSignatureProbeResult result;
    try {
        result = session_->perform(operation);
    } catch (const M0CardScenarioOperationError&) {
        // This handler has to stand before the one for std::exception, its base class, or an error
        // already classified would be flattened to operationFailed.
        throw;
    } catch (const CardSignatureProbeError& error) {
        throw M0CardScenarioOperationError::classify(error, scenario_);
    } catch (const std::exception&) {
        throw M0CardScenarioOperationError(OperationCase::operationFailed);
    }
    // A normal return is not taken as proof: the flag must be set too, or the result is treated
    // like a failed verification.
    if (!result.verified) {
        throw M0CardScenarioOperationError(OperationCase::immediateVerificationFailed);
    }
    return {result.operation, result.algorithm, result.signatureLength};
}

// The epoch of steady_clock is unspecified, so a single reading means nothing; the runner works
// with differences between readings.
std::uint64_t SystemM0MonotonicClock::uptimeNanoseconds() const {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

M0CardScenarioRunner::M0CardScenarioRunner(M0CardScenario scenario,
                                           std::shared_ptr<M0CardScenarioOperationPerforming> operation,
                                           std::shared_ptr<const M0MonotonicClock> clock, std::size_t transitionLimit)
    : scenario_(scenario), operation_(std::move(operation)), clock_(std::move(clock)), transitionLimit_(transitionLimit) {
    // The 900 seconds start here, at construction, so the time the operator takes to confirm or
    // answer counts against them.
    startNanoseconds_ = clock_->uptimeNanoseconds();
    lastNanoseconds_ = startNanoseconds_;
    // Written directly, not through appendTransition: it is the zero point of the run. It still
    // takes one place of the transition limit, leaving 31 of 32 for later steps.
    transitions_.push_back({0, 0, Kind::prepared, State::awaitingFirstConfirmation});
}

// These pairs must match the ones recordObservation turns into outcomes; an observation listed
// here but not handled there would be offered and then refused.
std::vector<M0CardLocalObservation> acceptedObservations(M0PendingObservationKind kind) {
    using O = M0CardLocalObservation;
    switch (kind) {
    case M0PendingObservationKind::verifiedAuthorization: return {O::qpinPromptShown, O::noQpinPromptObserved};
    case M0PendingObservationKind::authorizationCancellation: return {O::tokenConsentPromptCancelled, O::qpinPromptCancelled};
    case M0PendingObservationKind::cardUnavailable: return {O::cardRemovedBeforeSigning, O::cardRemovedDuringSigning};
    }
    return {};
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. The lists are
// copied, so a snapshot does not change as the run goes on. Of a pending observation it shows the
// kind, not the operation.
M0CardScenarioSnapshot M0CardScenarioRunner::snapshotLocked() const {
    std::optional<M0PendingObservationKind> pending;
    if (pendingObservation_) {
        pending = pendingObservation_->kind;
    }
    return {scenario_, state_, transitions_, outcomes_, pending};
}

M0CardScenarioSnapshot M0CardScenarioRunner::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshotLocked();
}

std::optional<M0CardScenarioRunner::PendingObservation> M0CardScenarioRunner::pendingObservation() const {
    std::lock_guard lock(mutex_);
    return pendingObservation_;
}

// Checks the bounds, then logs the step with the current state_, so callers set the state first if
// the entry is to show it. When a bound trips, the step is not logged: a failed outcome is added,
// the state becomes failed and the exception leaves through the caller, skipping its remaining
// steps.
void M0CardScenarioRunner::appendTransition(M0CardScenarioTransitionKind kind) {
    const auto fail = [&](Failure failure) {
        outcomes_.push_back(Outcome::failedWith(failure));
        state_ = State::failed;
        throw M0CardScenarioRunnerError(RunnerReason::timingFailure, failure);
    };
    // The limit is the number of entries kept, the prepared one included. A full two-operation run
    // needs 14: prepared, five per operation, one for the first observation and two for the last.
    if (transitions_.size() >= transitionLimit_) {
        fail(Failure::transitionCountBoundExceeded);
    }
    const std::uint64_t now = clock_->uptimeNanoseconds();
    // Equal readings pass, since two steps may fall on the same clock tick. The check also keeps
    // the unsigned subtraction below from wrapping to a huge value.
    if (now < lastNanoseconds_ || now < startNanoseconds_) {
        fail(Failure::monotonicClockViolation);
    }
    const std::uint64_t elapsed = now - startNanoseconds_;
    // Exactly 900 seconds is still accepted.
    if (elapsed > maximumElapsedNanoseconds) {
        fail(Failure::elapsedTimeBoundExceeded);
    }
    // The sequence is the size before the insertion, so the first step after prepared gets 1.
    // Milliseconds are cut off, not rounded: 1,999,999 ns is logged as 1.
    transitions_.push_back({static_cast<std::int64_t>(transitions_.size()), elapsed / 1'000'000, kind, state_});
    lastNanoseconds_ = now;
}

// The outcome and state are set before the step is logged, so the failure stands even if a bound
// refuses the entry; the list then holds two failed outcomes, the cause first. Being noexcept, it
// ends the program on any other exception, such as one from a failed allocation.
void M0CardScenarioRunner::recordFailure(M0CardScenarioFailure failure) noexcept {
    outcomes_.push_back(Outcome::failedWith(failure));
    state_ = State::failed;
    try {
        appendTransition(Kind::runFailed);
    } catch (const M0CardScenarioRunnerError&) {
        // The bound's own failed outcome is already recorded.
    }
}

// Ends a run that needs no answer from the operator. If a bound trips on either entry, the outcome
// stays in the list, but a failed one follows and the state changes from completed to failed.
void M0CardScenarioRunner::completeWith(M0CardScenarioOutcome outcome) {
    outcomes_.push_back(outcome);
    state_ = State::completed;
    appendTransition(Kind::outcomeRecorded);
    appendTransition(Kind::runCompleted);
}

// Sorts a classified failure three ways: ask the operator, complete with an outcome, or fail the
// run. It asks where the error cannot tell what happened, for example which prompt was cancelled
// or when the card was removed.
void M0CardScenarioRunner::recordOperationResult(const M0CardScenarioOperationError& error) {
    const auto awaitObservation = [&](PendingObservationKind pending) {
        pendingObservation_ = PendingObservation{pending, std::nullopt};
        state_ = State::awaitingLocalObservation;
        appendTransition(Kind::localObservationRequired);
    };
    // In these scenarios the operator was asked to cancel, so a signing failure with no clearer
    // cause is put to them as a possible cancellation; elsewhere the same error fails the run.
    const bool cancellationScenario =
        scenario_ == M0CardScenario::tokenConsentCancellation || scenario_ == M0CardScenario::qpinCancellation;
    switch (error.kind) {
    case OperationCase::authorizationCancelled: awaitObservation(PendingObservationKind::authorizationCancellation); return;
    case OperationCase::identityUnavailable:
    case OperationCase::cardUnavailableDuringOperation: awaitObservation(PendingObservationKind::cardUnavailable); return;
    case OperationCase::unclassifiedSigningFailure:
        if (cancellationScenario) {
            awaitObservation(PendingObservationKind::authorizationCancellation);
        } else {
            recordFailure(Failure::cardOperationFailed);
        }
        return;
    case OperationCase::qpinAuthenticationFailed: completeWith(Outcome::plain(Outcome::Case::qpinAuthenticationFailed)); return;
    case OperationCase::tokenIdentityChanged: completeWith(Outcome::plain(Outcome::Case::tokenIdentityChanged)); return;
    case OperationCase::middlewareUnavailable: completeWith(Outcome::plain(Outcome::Case::middlewareUnavailable)); return;
    case OperationCase::immediateVerificationFailed: recordFailure(Failure::immediateVerificationFailed); return;
    case OperationCase::operationFailed: recordFailure(Failure::cardOperationFailed); return;
    }
}

// Works in three steps: claim the run under the lock, sign without it, then take the lock again to
// record the result. Refusals leave the run unchanged, whereas a tripped bound fails it.
M0CardScenarioSnapshot M0CardScenarioRunner::performOperation(CardSignatureProbeOperation operation) {
    const bool first = operation == CardSignatureProbeOperation::first;
    {
        std::lock_guard lock(mutex_);
        if (pendingObservation_) {
            throw M0CardScenarioRunnerError(RunnerReason::localObservationRequired);
        }
        switch (state_) {
        case State::awaitingFirstConfirmation:
        case State::awaitingSecondConfirmation:
            // Each waiting state admits one operation. Asking for the second while the first is
            // awaited compares false with true and is refused, as is repeating the first once the
            // second is awaited.
            if (first != (state_ == State::awaitingFirstConfirmation)) {
                throw M0CardScenarioRunnerError(RunnerReason::operationOrderViolation);
            }
            break;
        case State::performingFirstOperation:
        case State::performingSecondOperation: throw M0CardScenarioRunnerError(RunnerReason::operationAlreadyInFlight);
        case State::awaitingLocalObservation: throw M0CardScenarioRunnerError(RunnerReason::localObservationRequired);
        case State::completed:
        case State::failed: throw M0CardScenarioRunnerError(RunnerReason::runAlreadyFinished);
        }
        // Set before the lock is released, since this state is what turns a concurrent call away.
        // Both entries below are logged before the card is asked, so a bound that trips here
        // prevents the signature.
        state_ = first ? State::performingFirstOperation : State::performingSecondOperation;
        appendTransition(Kind::separateConfirmationAccepted);
        appendTransition(Kind::privateKeyOperationStarted);
    }
    // The card signs without the lock: snapshots stay available, and the performing state
    // turns a second operation away.
    std::optional<M0CardScenarioOperationResult> result;
    // One of the two is filled after the try block: the result on a normal return, the error in
    // either handler. The dereference in the last branch relies on this.
    std::optional<M0CardScenarioOperationError> operationError;
    try {
        result = operation_->perform(operation);
    } catch (const M0CardScenarioOperationError& error) {
        operationError = error;
    } catch (const std::exception&) {
        operationError = M0CardScenarioOperationError(OperationCase::operationFailed);
    }
    std::lock_guard lock(mutex_);
    if (result) {
        // A result for the other operation, or one with no signature bytes, counts as a failed
        // verification.
        if (result->operation == operation && result->signatureLength >= 1) {
            // Logged ahead of the outcome, so if the run passed its time bound while the card was
            // signing, no verified outcome is recorded.
            appendTransition(Kind::immediateVerificationCompleted);
            outcomes_.push_back(Outcome::verified(operation, result->signatureLength));
            appendTransition(Kind::outcomeRecorded);
            // The operation is kept with the question because recordObservation names it in the
            // outcome and uses it to decide whether a second operation follows.
            pendingObservation_ = PendingObservation{PendingObservationKind::verifiedAuthorization, operation};
            state_ = State::awaitingLocalObservation;
            appendTransition(Kind::localObservationRequired);
        } else {
            recordFailure(Failure::immediateVerificationFailed);
        }
    } else {
        recordOperationResult(*operationError);
    }
    return snapshotLocked();
}

// Turns the operator's answer into an outcome if it fits the pending question, then completes the
// run or opens the second operation.
M0CardScenarioSnapshot M0CardScenarioRunner::recordObservation(M0CardLocalObservation observation) {
    using O = M0CardLocalObservation;
    std::lock_guard lock(mutex_);
    if (!pendingObservation_) {
        throw M0CardScenarioRunnerError(RunnerReason::noLocalObservationPending);
    }
    // A copy, because the member is cleared below while the kind and operation are still needed to
    // choose the next state.
    const PendingObservation pending = *pendingObservation_;
    std::optional<Outcome> outcome;
    switch (pending.kind) {
    case PendingObservationKind::verifiedAuthorization:
        if (observation == O::qpinPromptShown) {
            // The operation can be dereferenced here because performOperation sets it whenever it
            // asks this kind of question.
            outcome = Outcome::withOperation(Outcome::Case::qpinPromptObserved, *pending.operation);
        } else if (observation == O::noQpinPromptObserved) {
            outcome = Outcome::withOperation(Outcome::Case::noQpinPromptObserved, *pending.operation);
        }
        break;
    case PendingObservationKind::authorizationCancellation:
        if (observation == O::tokenConsentPromptCancelled) {
            outcome = Outcome::plain(Outcome::Case::tokenConsentCancelled);
        } else if (observation == O::qpinPromptCancelled) {
            outcome = Outcome::plain(Outcome::Case::qpinCancelled);
        }
        break;
    case PendingObservationKind::cardUnavailable:
        if (observation == O::cardRemovedBeforeSigning) {
            outcome = Outcome::plain(Outcome::Case::cardRemovedBeforeSigning);
        } else if (observation == O::cardRemovedDuringSigning) {
            outcome = Outcome::plain(Outcome::Case::cardRemovedDuringSigning);
        }
        break;
    }
    // Thrown before anything changes: the question stays pending, and the operator can answer
    // again.
    if (!outcome) {
        throw M0CardScenarioRunnerError(RunnerReason::observationDoesNotMatchPendingFailure);
    }
    pendingObservation_.reset();
    outcomes_.push_back(*outcome);
    appendTransition(Kind::outcomeRecorded);
    // A second operation opens only after the first one verified and its prompt was classified, in
    // the two-operation scenario. In the others, one answered question completes the run.
    if (pending.kind == PendingObservationKind::verifiedAuthorization &&
        pending.operation == CardSignatureProbeOperation::first && scenario_ == M0CardScenario::twoOperationBehavior) {
        // No entry is logged for this change; the next one comes with the second confirmation and
        // already carries the performing state.
        state_ = State::awaitingSecondConfirmation;
    } else {
        state_ = State::completed;
        appendTransition(Kind::runCompleted);
    }
    return snapshotLocked();
}

M0CardScenarioService::M0CardScenarioService(CardSignatureProbeService probeService,
                                             std::shared_ptr<const M0MonotonicClock> clock)
    : probeService_(std::move(probeService)), clock_(std::move(clock)) {}

M0CardScenarioPreparation M0CardScenarioService::prepare(M0CardScenario scenario, const TokenIdentityResolutionHints& hints,
                                                         CardProbeSignatureAlgorithm algorithm,
                                                         bool liveWrongQPINApproved) const {
    // Checked first, so a refused scenario neither resolves the identity nor creates a session.
    if (scenario == M0CardScenario::qpinAuthenticationFailure && !liveWrongQPINApproved) {
        throw M0CardScenarioRunnerError(RunnerReason::liveWrongQPINProcedureNotApproved);
    }
    CardSignatureProbePreparation probe = probeService_.prepare(hints, algorithm);
    // The performer shares ownership of the session, which therefore lives as long as the runner.
    // It also gets the scenario, which it needs to classify errors.
    auto performer = std::make_shared<LiveM0CardScenarioOperation>(probe.session, scenario);
    return {probe.summary, std::make_shared<M0CardScenarioRunner>(scenario, std::move(performer), clock_)};
}

} // namespace tesk
