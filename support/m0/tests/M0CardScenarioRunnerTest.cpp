/*
 * Drives the card scenario runner with a scripted clock and a scripted performer, so that its
 * state machine can be followed step by step without a card. A run takes one operation, then in
 * many cases an observation by the operator, and either goes on to the second operation or ends;
 * every step is kept in a snapshot as a transition, an outcome or both. The tests cover the normal
 * course, refusals, concurrent calls, failed operations and the limits on time and transitions.
 * The last two check how probe errors are classified and that one scenario is turned down before
 * any card access.
 */
#include "support/m0/M0CardScenarioRunner.hpp"

#include "support/m0/M0DiagnosticsText.hpp"
#include "support/m0/tests/M0TestSupport.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace tesk {
namespace {

using Op = CardSignatureProbeOperation;
using Obs = M0CardLocalObservation;
using Scenario = M0CardScenario;
using RunnerReason = M0CardScenarioRunnerErrorReason;
using OpError = M0CardScenarioOperationError;
using OpCase = OpError::Case;

using testing::ScriptedClock;
using testing::ScriptedPerformer;

// Bundles a runner with the clock and performer it was given, so a test can move time, script
// answers and count calls from outside. The runner is declared last because members are
// initialised in declaration order and its constructor takes the other two.
struct ScenarioRun {
    explicit ScenarioRun(Scenario scenario = Scenario::twoOperationBehavior)
        : clock(std::make_shared<ScriptedClock>()), performer(std::make_shared<ScriptedPerformer>()),
          runner(scenario, performer, clock) {}
    std::shared_ptr<ScriptedClock> clock;
    std::shared_ptr<ScriptedPerformer> performer;
    M0CardScenarioRunner runner;

    // Renders each transition as index, elapsed milliseconds, kind and state, separated by bars,
    // so that a whole run can be compared as a list of lines.
    std::vector<std::string> transitions() const {
        std::vector<std::string> lines;
        for (const auto& t : runner.snapshot().transitions) {
            lines.push_back(describeScenarioTransition(t));
        }
        return lines;
    }
    std::vector<std::string> outcomes() const {
        std::vector<std::string> codes;
        for (const auto& o : runner.snapshot().outcomes) {
            codes.push_back(scenarioOutcomeCode(o));
        }
        return codes;
    }
};

// Catches only the runner's own error type and hands it back as a value. An empty result means the
// call was accepted; another exception passes through and fails the test.
template <typename F>
std::optional<M0CardScenarioRunnerError> runnerError(F&& action) {
    try {
        action();
    } catch (const M0CardScenarioRunnerError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(M0CardScenarioRunner, TwoOperationsRecordFourteenTimedTransitions) {
    ScenarioRun run;
    // Creating the runner already records the transition with index 0, so a run never starts with
    // an empty list.
    EXPECT_EQ(run.transitions(), std::vector<std::string>{"0|0|prepared|awaitingFirstConfirmation"});
    EXPECT_TRUE(run.outcomes().empty());
    // Elapsed time is cut down to whole milliseconds, so 1.5 ms shows as 1 in the lines below.
    run.clock->advance(1'500'000);
    run.runner.performOperation(Op::first);
    run.clock->advance(2'000'000'000);
    EXPECT_EQ(run.runner.recordObservation(Obs::qpinPromptShown).state, M0CardScenarioState::awaitingSecondConfirmation);
    // One transition from creation, five from the operation and one from the observation make
    // seven.
    EXPECT_EQ(run.runner.snapshot().transitions.size(), 7U);
    // The time is measured from the start and cut only at the end: 1.5 + 2000 + 0.999999 =
    // 2002.499999 ms shows as 2002. Adding up steps that were each cut first would give 2001.
    run.clock->advance(999'999);
    run.runner.performOperation(Op::second);
    // The last observation adds two transitions, its outcome and the end of the run, which brings
    // the total to 7 + 5 + 2 = 14.
    const auto done = run.runner.recordObservation(Obs::noQpinPromptObserved);
    EXPECT_TRUE(done.isCompleted());
    EXPECT_EQ(done.verifiedOperationCount(), 2);
    EXPECT_EQ(run.transitions(), (std::vector<std::string>{
                                     "0|0|prepared|awaitingFirstConfirmation",
                                     "1|1|separateConfirmationAccepted|performingFirstOperation",
                                     "2|1|privateKeyOperationStarted|performingFirstOperation",
                                     "3|1|immediateVerificationCompleted|performingFirstOperation",
                                     "4|1|outcomeRecorded|performingFirstOperation",
                                     "5|1|localObservationRequired|awaitingLocalObservation",
                                     "6|2001|outcomeRecorded|awaitingLocalObservation",
                                     "7|2002|separateConfirmationAccepted|performingSecondOperation",
                                     "8|2002|privateKeyOperationStarted|performingSecondOperation",
                                     "9|2002|immediateVerificationCompleted|performingSecondOperation",
                                     "10|2002|outcomeRecorded|performingSecondOperation",
                                     "11|2002|localObservationRequired|awaitingLocalObservation",
                                     "12|2002|outcomeRecorded|awaitingLocalObservation",
                                     "13|2002|runCompleted|completed",
                                 }));
    EXPECT_EQ(run.outcomes(), (std::vector<std::string>{"verified-operation-1", "qpin-prompt-operation-1",
                                                        "verified-operation-2", "no-qpin-prompt-operation-2"}));
    // The outcome keeps the signature length from the performer's answer, here the 384 bytes of
    // its default script.
    EXPECT_EQ(run.runner.snapshot().outcomes[0], M0CardScenarioOutcome::verified(Op::first, 384));
    EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::second); })->reason, RunnerReason::runAlreadyFinished);
}

TEST(M0CardScenarioRunner, RefusalsChangeNothing) {
    ScenarioRun run;
    // Whole snapshots are compared before and after the refused calls, so a refusal that added a
    // transition or an outcome, or changed the state, would be noticed.
    const auto fresh = run.runner.snapshot();
    EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::second); })->reason, RunnerReason::operationOrderViolation);
    EXPECT_EQ(runnerError([&] { run.runner.recordObservation(Obs::qpinPromptShown); })->reason,
              RunnerReason::noLocalObservationPending);
    EXPECT_EQ(run.runner.snapshot(), fresh);
    EXPECT_EQ(run.performer->calls, 0);

    run.runner.performOperation(Op::first);
    const auto verified = run.runner.snapshot();
    // The second operation stays closed until the operator has said what was seen during the
    // first, even though the first signature has been verified.
    EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::second); })->reason, RunnerReason::localObservationRequired);
    // A cancelled prompt does not fit an operation that succeeded. The observation is refused and
    // the runner goes on waiting for a matching one, which follows below.
    EXPECT_EQ(runnerError([&] { run.runner.recordObservation(Obs::qpinPromptCancelled); })->reason,
              RunnerReason::observationDoesNotMatchPendingFailure);
    EXPECT_EQ(run.runner.snapshot(), verified);
    run.runner.recordObservation(Obs::qpinPromptShown);
    EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::first); })->reason, RunnerReason::operationOrderViolation);
    // Only the accepted operation reached the performer; the refused ones were stopped before it.
    EXPECT_EQ(run.performer->calls, 1);

    // Any other scenario ends after its first observation.
    ScenarioRun single(Scenario::tokenChanged);
    single.runner.performOperation(Op::first);
    EXPECT_TRUE(single.runner.recordObservation(Obs::noQpinPromptObserved).isCompleted());
    EXPECT_EQ(runnerError([&] { single.runner.performOperation(Op::second); })->reason, RunnerReason::runAlreadyFinished);
}

TEST(M0CardScenarioRunner, ASecondOperationWhileTheCardSignsIsInFlight) {
    ScenarioRun run;
    // The two promises form a handshake: entered tells the test that the performer is running, and
    // release keeps it there until the checks in between are done.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future lets the scripted answer wait on the release, and keeps waiting harmless
    // should it happen more than once.
    auto released = release.get_future().share();
    run.performer->answer = [&](Op op) {
        entered.set_value();
        released.wait();
        return M0CardScenarioOperationResult{op, CardProbeSignatureAlgorithm::rsaPSSSHA512, 256};
    };
    auto first = std::async(std::launch::async, [&] { return run.runner.performOperation(Op::first); });
    tesk::waits::waitFor(entered.get_future(), "the operation to reach the card");
    // Reading the snapshot works while the performer is still blocked, so the runner must not hold
    // a lock needed by snapshot during the card call. Otherwise this line would wait for a release
    // that comes only further down.
    EXPECT_EQ(run.runner.snapshot().state, M0CardScenarioState::performingFirstOperation);
    // A repeat during the operation gets its own reason, whereas after the operation the same call
    // would be an order violation.
    EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::first); })->reason, RunnerReason::operationAlreadyInFlight);
    EXPECT_EQ(runnerError([&] { run.runner.recordObservation(Obs::qpinPromptShown); })->reason,
              RunnerReason::noLocalObservationPending);
    release.set_value();
    tesk::waits::waitFor(first, "the operation to end");
    EXPECT_EQ(first.get().state, M0CardScenarioState::awaitingLocalObservation);
    EXPECT_EQ(run.performer->calls, 1);
}

TEST(M0CardScenarioRunner, FailedOperationsByScenario) {
    // There are three ways out of a failed operation: it waits for an observation that explains
    // it, it completes at once because the error says enough, or it fails the run. The scenario
    // can decide, as an unclassified failure waits in a cancellation scenario but fails the run
    // when a removal was planned. An answer for the wrong operation or with a signature length of
    // 0 counts as a failed verification.
    const struct {
        std::string name;
        Scenario scenario;
        std::function<M0CardScenarioOperationResult(Op)> answer;
        std::optional<Obs> observation;
        M0CardScenarioState state;
        std::vector<std::string> outcomes;
        std::string lastTransitions;
    } cases[] = {
        {"cancelled, then the QPIN prompt cancelled", Scenario::qpinCancellation,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::authorizationCancelled); }, Obs::qpinPromptCancelled,
         M0CardScenarioState::completed, {"qpin-cancelled"}, "localObservationRequired,outcomeRecorded,runCompleted"},
        {"unclassified failure in a cancellation scenario", Scenario::tokenConsentCancellation,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::unclassifiedSigningFailure, 0x80000002ULL); },
         Obs::tokenConsentPromptCancelled, M0CardScenarioState::completed, {"token-consent-cancelled"},
         "localObservationRequired,outcomeRecorded,runCompleted"},
        {"unclassified failure elsewhere", Scenario::removalBeforeSigning,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::unclassifiedSigningFailure, 5); }, std::nullopt,
         M0CardScenarioState::failed, {"failed-cardOperationFailed"}, "separateConfirmationAccepted,privateKeyOperationStarted,runFailed"},
        {"identity gone, card removed before signing", Scenario::removalBeforeSigning,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::identityUnavailable); }, Obs::cardRemovedBeforeSigning,
         M0CardScenarioState::completed, {"card-removed-before-signing"}, "localObservationRequired,outcomeRecorded,runCompleted"},
        {"card unavailable during the operation", Scenario::removalDuringSigning,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::cardUnavailableDuringOperation); },
         Obs::cardRemovedDuringSigning, M0CardScenarioState::completed, {"card-removed-during-signing"},
         "localObservationRequired,outcomeRecorded,runCompleted"},
        {"wrong QPIN", Scenario::twoOperationBehavior,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::qpinAuthenticationFailed); }, std::nullopt,
         M0CardScenarioState::completed, {"qpin-authentication-failed-retry-count-unknown"},
         "privateKeyOperationStarted,outcomeRecorded,runCompleted"},
        {"token changed", Scenario::tokenChanged,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::tokenIdentityChanged); }, std::nullopt,
         M0CardScenarioState::completed, {"token-identity-changed"}, "privateKeyOperationStarted,outcomeRecorded,runCompleted"},
        {"middleware unavailable", Scenario::middlewareUnavailable,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::middlewareUnavailable); }, std::nullopt,
         M0CardScenarioState::completed, {"middleware-unavailable"}, "privateKeyOperationStarted,outcomeRecorded,runCompleted"},
        {"verification failed", Scenario::twoOperationBehavior,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::immediateVerificationFailed); }, std::nullopt,
         M0CardScenarioState::failed, {"failed-immediateVerificationFailed"},
         "separateConfirmationAccepted,privateKeyOperationStarted,runFailed"},
        {"another error", Scenario::twoOperationBehavior,
         [](Op) -> M0CardScenarioOperationResult { throw std::runtime_error("x"); }, std::nullopt, M0CardScenarioState::failed,
         {"failed-cardOperationFailed"}, "separateConfirmationAccepted,privateKeyOperationStarted,runFailed"},
        {"a result for the other operation", Scenario::twoOperationBehavior,
         [](Op) { return M0CardScenarioOperationResult{Op::second, CardProbeSignatureAlgorithm::rsaPSSSHA512, 256}; },
         std::nullopt, M0CardScenarioState::failed, {"failed-immediateVerificationFailed"},
         "separateConfirmationAccepted,privateKeyOperationStarted,runFailed"},
        {"an empty signature", Scenario::twoOperationBehavior,
         [](Op op) { return M0CardScenarioOperationResult{op, CardProbeSignatureAlgorithm::rsaPSSSHA512, 0}; }, std::nullopt,
         M0CardScenarioState::failed, {"failed-immediateVerificationFailed"},
         "separateConfirmationAccepted,privateKeyOperationStarted,runFailed"},
    };
    for (const auto& c : cases) {
        ScenarioRun run(c.scenario);
        run.performer->answer = c.answer;
        // The performer's exceptions do not leave performOperation. They are turned into the state
        // and outcomes of the returned snapshot, even for an error type that the runner does not
        // know.
        auto snapshot = run.runner.performOperation(Op::first);
        if (c.observation) {
            EXPECT_EQ(snapshot.state, M0CardScenarioState::awaitingLocalObservation) << c.name;
            // The wrong classification is refused first.
            EXPECT_EQ(runnerError([&] { run.runner.recordObservation(Obs::qpinPromptShown); })->reason,
                      RunnerReason::observationDoesNotMatchPendingFailure)
                << c.name;
            snapshot = run.runner.recordObservation(*c.observation);
        }
        EXPECT_EQ(snapshot.state, c.state) << c.name;
        EXPECT_EQ(run.outcomes(), c.outcomes) << c.name;
        std::string last;
        // Only the last three kinds are compared. Starting at size minus 3 cannot underflow,
        // because creation, confirmation and start are recorded before the performer can fail; the
        // shortest run here has four transitions, so the loop starts at index 1.
        for (std::size_t i = snapshot.transitions.size() - 3; i < snapshot.transitions.size(); ++i) {
            if (!last.empty()) {
                last += ',';
            }
            last.append(rawValue(snapshot.transitions[i].kind));
        }
        EXPECT_EQ(last, c.lastTransitions) << c.name;
        // Whether the run completed or failed, it is over, and a later operation gets the same
        // refusal.
        EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::second); })->reason, RunnerReason::runAlreadyFinished)
            << c.name;
    }
}

TEST(M0CardScenarioRunner, TheSnapshotNamesThePendingObservationTheRunnerAccepts) {
    using Kind = M0PendingObservationKind;
    // Answers with a well-formed result for the requested operation, which leads the runner to ask
    // for an observation of the prompt.
    const auto verifies = [](Op op) { return M0CardScenarioOperationResult{op, CardProbeSignatureAlgorithm::rsaPSSSHA256, 384}; };
    const struct {
        std::string name;
        Scenario scenario;
        std::function<M0CardScenarioOperationResult(Op)> answer;
        Kind pending;
    } cases[] = {
        {"verified", Scenario::twoOperationBehavior, verifies, Kind::verifiedAuthorization},
        // The scenario asks for a removal, but the operator cancelled the PIN dialog.
        {"cancelled while a removal was planned", Scenario::removalBeforeSigning,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::authorizationCancelled); }, Kind::authorizationCancellation},
        {"card gone in the two-operation scenario", Scenario::twoOperationBehavior,
         [](Op) -> M0CardScenarioOperationResult { throw OpError(OpCase::identityUnavailable); }, Kind::cardUnavailable},
    };
    // All of these are tried against each kind of pending observation, so the list from
    // acceptedObservations is checked both ways: what it offers must be accepted, and what it
    // leaves out must be refused.
    const Obs everyObservation[] = {Obs::qpinPromptShown,          Obs::noQpinPromptObserved,      Obs::tokenConsentPromptCancelled,
                                    Obs::qpinPromptCancelled,      Obs::cardRemovedBeforeSigning, Obs::cardRemovedDuringSigning};
    for (const auto& c : cases) {
        const auto accepted = acceptedObservations(c.pending);
        EXPECT_EQ(accepted.size(), 2U) << c.name;
        for (const Obs observation : everyObservation) {
            // Each observation needs a run of its own, because an accepted one moves the run on
            // and nothing would be pending for the next.
            ScenarioRun run(c.scenario);
            run.performer->answer = c.answer;
            EXPECT_EQ(run.runner.snapshot().pendingObservation, std::nullopt) << c.name;
            EXPECT_EQ(run.runner.performOperation(Op::first).pendingObservation, c.pending) << c.name;
            const bool offered = std::find(accepted.begin(), accepted.end(), observation) != accepted.end();
            // The lambda gives an empty result when the observation was accepted, and in that case
            // the pending kind must be gone from the snapshot as well.
            const auto refusal = runnerError([&] {
                const auto after = run.runner.recordObservation(observation);
                EXPECT_EQ(after.pendingObservation, std::nullopt) << c.name;
            });
            EXPECT_EQ(refusal.has_value(), !offered) << c.name << " " << rawValue(observation);
        }
    }
}

TEST(M0CardScenarioRunner, BoundsFailTheRunClosed) {
    {
        // Exactly 900 s after creation is recorded; 1 ns later is not.
        ScenarioRun run;
        run.clock->advance(900'000'000'000);
        run.runner.performOperation(Op::first);
        EXPECT_EQ(run.runner.snapshot().transitions.back().elapsedMilliseconds, 900'000U);
        // One nanosecond more still reads as 900,000 ms after cutting, so the limit has to be
        // checked on the nanoseconds and not on the recorded value.
        run.clock->advance(1);
        const auto error = runnerError([&] { run.runner.recordObservation(Obs::qpinPromptShown); });
        ASSERT_TRUE(error);
        // The caller gets an exception with the cause, and the run itself also turns to failed, so
        // ignoring the exception does not allow it to go on.
        EXPECT_EQ(*error, M0CardScenarioRunnerError(RunnerReason::timingFailure, M0CardScenarioFailure::elapsedTimeBoundExceeded));
        EXPECT_EQ(error->errorDescription(), "The bounded diagnostic transition clock failed: elapsedTimeBoundExceeded.");
        EXPECT_EQ(run.runner.snapshot().state, M0CardScenarioState::failed);
        EXPECT_EQ(run.outcomes().back(), "failed-elapsedTimeBoundExceeded");
        EXPECT_EQ(runnerError([&] { run.runner.performOperation(Op::second); })->reason, RunnerReason::runAlreadyFinished);
    }
    {
        // A clock that runs backwards fails the run before the card is touched.
        ScenarioRun run;
        // This reading lies before the one taken when the runner was created, so the elapsed time
        // would be negative.
        run.clock->set(4'999'999'999);
        const auto error = runnerError([&] { run.runner.performOperation(Op::first); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->failure, M0CardScenarioFailure::monotonicClockViolation);
        // The clock is read before the performer is called. If it were the other way round, the
        // card could have signed in a run that cannot be timed.
        EXPECT_EQ(run.performer->calls, 0);
        EXPECT_EQ(run.outcomes(), std::vector<std::string>{"failed-monotonicClockViolation"});
        // The failure shows up as an outcome and a state but not as a transition, since there is
        // no valid time to record one with. Only the transition from creation remains.
        EXPECT_EQ(run.transitions().size(), 1U);
        EXPECT_EQ(run.runner.snapshot().state, M0CardScenarioState::failed);
    }
    {
        // Backwards between two readings of one operation, but not before the start.
        ScenarioRun run;
        run.clock->advance(10'000'000);
        run.runner.performOperation(Op::first);
        // The clock stood 10 ms after the start during the operation and now stands just about at
        // the start. Comparing with the start alone would let this pass, so each reading must be
        // checked against the one before it.
        run.clock->set(5'000'000'001);
        EXPECT_EQ(runnerError([&] { run.runner.recordObservation(Obs::qpinPromptShown); })->failure,
                  M0CardScenarioFailure::monotonicClockViolation);
    }
}

TEST(M0CardScenarioRunner, TheTransitionAfterTheLastAllowedOneFailsTheRun) {
    // No run of the state machine gets near 32 transitions (two operations make 14); a runner with
    // a lower limit shows the bound's handling.
    auto clock = std::make_shared<ScriptedClock>();
    // The last argument lowers the limit to 6, which creation and one operation fill exactly: 1 +
    // 5. The observation would need a seventh transition.
    M0CardScenarioRunner runner(Scenario::twoOperationBehavior, std::make_shared<ScriptedPerformer>(), clock, 6);
    EXPECT_EQ(runner.performOperation(Op::first).transitions.size(), 6U);
    const auto error = runnerError([&] { runner.recordObservation(Obs::qpinPromptShown); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->failure, M0CardScenarioFailure::transitionCountBoundExceeded);
    const auto snapshot = runner.snapshot();
    // The list stays at its limit, because neither the transition that did not fit nor one for the
    // failure is added. The reason is found in the outcomes instead.
    EXPECT_EQ(snapshot.transitions.size(), 6U);
    EXPECT_EQ(snapshot.state, M0CardScenarioState::failed);
    EXPECT_EQ(scenarioOutcomeCode(snapshot.outcomes.back()), "failed-transitionCountBoundExceeded");
    EXPECT_EQ(M0CardScenarioRunner::maximumTransitions, 32U);
}

TEST(M0CardScenarioOperationError, ClassificationOfProbeErrors) {
    using P = CardSignatureProbeErrorReason;
    using R = TokenIdentityResolutionErrorReason;
    const auto resolution = [](R reason) { return CardSignatureProbeError::resolution(TokenIdentityResolutionError(reason)); };
    // The same probe error can mean different things in different scenarios. Status 0x80000010 and
    // a failed authorization count as a lost card when a removal during signing is planned; in the
    // cancellation scenario the first stays unclassified and keeps its status, and the second is a
    // failed QPIN. The two standard PKCS#11 codes point to a missing card without such a plan.
    // Errors with no class of their own become operationFailed.
    const struct {
        CardSignatureProbeError error;
        Scenario scenario;
        OpError expected;
    } cases[] = {
        {CardSignatureProbeError::withStatus(P::signingFailed, 0x32), Scenario::twoOperationBehavior,
         OpError(OpCase::cardUnavailableDuringOperation)},  // CKR_DEVICE_REMOVED
        {CardSignatureProbeError::withStatus(P::signingFailed, 0xE0), Scenario::qpinCancellation,
         OpError(OpCase::cardUnavailableDuringOperation)},  // CKR_TOKEN_NOT_PRESENT
        {CardSignatureProbeError::withStatus(P::signingFailed, 0x80000010ULL), Scenario::removalDuringSigning,
         OpError(OpCase::cardUnavailableDuringOperation)},
        {CardSignatureProbeError::withStatus(P::signingFailed, 0x80000010ULL), Scenario::qpinCancellation,
         OpError(OpCase::unclassifiedSigningFailure, 0x80000010ULL)},
        {resolution(R::disappearedToken), Scenario::removalBeforeSigning, OpError(OpCase::identityUnavailable)},
        {resolution(R::changedIdentity), Scenario::tokenChanged, OpError(OpCase::tokenIdentityChanged)},
        {resolution(R::unavailableMiddleware), Scenario::middlewareUnavailable, OpError(OpCase::middlewareUnavailable)},
        {resolution(R::duplicateMatch), Scenario::twoOperationBehavior, OpError(OpCase::operationFailed)},
        {resolution(R::accessDenied), Scenario::twoOperationBehavior, OpError(OpCase::operationFailed)},
        {CardSignatureProbeError(P::signingAuthorizationCancelled), Scenario::twoOperationBehavior,
         OpError(OpCase::authorizationCancelled)},
        {CardSignatureProbeError(P::signingAuthorizationFailed), Scenario::removalDuringSigning,
         OpError(OpCase::cardUnavailableDuringOperation)},
        {CardSignatureProbeError(P::signingAuthorizationFailed), Scenario::qpinCancellation,
         OpError(OpCase::qpinAuthenticationFailed)},
        {CardSignatureProbeError(P::immediateVerificationFailed), Scenario::twoOperationBehavior,
         OpError(OpCase::immediateVerificationFailed)},
        {CardSignatureProbeError(P::signatureSizeOutOfBounds), Scenario::twoOperationBehavior, OpError(OpCase::operationFailed)},
        {CardSignatureProbeError(P::sessionInvalidated), Scenario::twoOperationBehavior, OpError(OpCase::operationFailed)},
    };
    // The input error is printed with a mismatch, as the rows have no names to tell them apart.
    for (const auto& c : cases) {
        EXPECT_EQ(OpError::classify(c.error, c.scenario), c.expected) << c.error;
    }
}

TEST(M0CardScenarioService, TheWrongQpinScenarioIsRefusedBeforeTheCardIsAsked) {
    // A resolver over no card at all: any question to it would fail differently.
    struct NoCards final : TokenIdentitySecurityAdapter {
        std::vector<SecurityIdentityCandidate> copyCandidates() const override {
            ADD_FAILURE() << "the card was asked";
            return {};
        }
    };
    const M0CardScenarioService service(
        CardSignatureProbeService(TokenIdentityResolver(std::make_shared<NoCards>()), std::make_shared<SystemCardProbeNonceGenerator>()),
        std::make_shared<ScriptedClock>());
    // Both entry points of the service are tried with the same scenario, because each has to
    // refuse it; a check in only one of them would leave the other open.
    const auto error = runnerError([&] {
        service.prepare(Scenario::qpinAuthenticationFailure, {"AA", std::nullopt}, CardProbeSignatureAlgorithm::rsaPSSSHA512, false);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, RunnerReason::liveWrongQPINProcedureNotApproved);
    EXPECT_EQ(runnerError([&] {
                  service.prepareScenario(Scenario::qpinAuthenticationFailure, {"AA", std::nullopt},
                                          CardProbeSignatureAlgorithm::rsaPSSSHA512);
              })->reason,
              RunnerReason::liveWrongQPINProcedureNotApproved);
}

} // namespace
} // namespace tesk
