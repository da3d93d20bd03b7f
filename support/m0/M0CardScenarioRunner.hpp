#pragma once

// One coordinated card scenario of the diagnostics mode: at most two separately confirmed card
// operations on a probe session, each followed by the operator's account of what the card
// middleware's own dialog, or the card, did. Only the listed combinations become outcomes; the
// run keeps at most 32 timed transitions within 900 s of a monotonic clock and fails closed
// when a bound trips or the clock runs backwards.

#include "support/m0/CardSignatureProbe.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

enum class M0CardScenario {
    twoOperationBehavior,
    tokenConsentCancellation,
    qpinCancellation,
    qpinAuthenticationFailure,
    removalBeforeSigning,
    removalDuringSigning,
    tokenChanged,
    middlewareUnavailable,
};

// The raw value is the scenario's title.
constexpr auto teskRawValueTable(M0CardScenario) {
    using S = M0CardScenario;
    return std::to_array<RawValueEntry<S>>({
        {S::twoOperationBehavior, "Two separately confirmed operations"},
        {S::tokenConsentCancellation, "Cancel token-consent prompt"},
        {S::qpinCancellation, "Cancel QPIN prompt"},
        {S::qpinAuthenticationFailure, "QPIN authentication failure (simulation unless approved)"},
        {S::removalBeforeSigning, "Remove card before signing"},
        {S::removalDuringSigning, "Remove card during signing (only when coordinated safe)"},
        {S::tokenChanged, "Token identity changed"},
        {S::middlewareUnavailable, "Token middleware unavailable"},
    });
}

inline bool isLiveRunnable(M0CardScenario scenario) { return scenario != M0CardScenario::qpinAuthenticationFailure; }

enum class M0CardScenarioState {
    awaitingFirstConfirmation,
    performingFirstOperation,
    awaitingSecondConfirmation,
    performingSecondOperation,
    awaitingLocalObservation,
    completed,
    failed,
};

constexpr auto teskRawValueTable(M0CardScenarioState) {
    using S = M0CardScenarioState;
    return std::to_array<RawValueEntry<S>>({
        {S::awaitingFirstConfirmation, "awaitingFirstConfirmation"},
        {S::performingFirstOperation, "performingFirstOperation"},
        {S::awaitingSecondConfirmation, "awaitingSecondConfirmation"},
        {S::performingSecondOperation, "performingSecondOperation"},
        {S::awaitingLocalObservation, "awaitingLocalObservation"},
        {S::completed, "completed"},
        {S::failed, "failed"},
    });
}

enum class M0CardScenarioTransitionKind {
    prepared,
    separateConfirmationAccepted,
    privateKeyOperationStarted,
    immediateVerificationCompleted,
    localObservationRequired,
    outcomeRecorded,
    runCompleted,
    runFailed,
};

constexpr auto teskRawValueTable(M0CardScenarioTransitionKind) {
    using K = M0CardScenarioTransitionKind;
    return std::to_array<RawValueEntry<K>>({
        {K::prepared, "prepared"},
        {K::separateConfirmationAccepted, "separateConfirmationAccepted"},
        {K::privateKeyOperationStarted, "privateKeyOperationStarted"},
        {K::immediateVerificationCompleted, "immediateVerificationCompleted"},
        {K::localObservationRequired, "localObservationRequired"},
        {K::outcomeRecorded, "outcomeRecorded"},
        {K::runCompleted, "runCompleted"},
        {K::runFailed, "runFailed"},
    });
}

struct M0CardScenarioTransition {
    std::int64_t sequence = 0;
    std::uint64_t elapsedMilliseconds = 0;
    M0CardScenarioTransitionKind kind{};
    M0CardScenarioState state{};
    friend bool operator==(const M0CardScenarioTransition&, const M0CardScenarioTransition&) = default;
};

enum class M0CardLocalObservation {
    qpinPromptShown,
    noQpinPromptObserved,
    tokenConsentPromptCancelled,
    qpinPromptCancelled,
    cardRemovedBeforeSigning,
    cardRemovedDuringSigning,
};

constexpr auto teskRawValueTable(M0CardLocalObservation) {
    using O = M0CardLocalObservation;
    return std::to_array<RawValueEntry<O>>({
        {O::qpinPromptShown, "qpinPromptShown"},
        {O::noQpinPromptObserved, "noQpinPromptObserved"},
        {O::tokenConsentPromptCancelled, "tokenConsentPromptCancelled"},
        {O::qpinPromptCancelled, "qpinPromptCancelled"},
        {O::cardRemovedBeforeSigning, "cardRemovedBeforeSigning"},
        {O::cardRemovedDuringSigning, "cardRemovedDuringSigning"},
    });
}

enum class M0CardScenarioFailure {
    immediateVerificationFailed,
    cardOperationFailed,
    monotonicClockViolation,
    elapsedTimeBoundExceeded,
    transitionCountBoundExceeded,
};

constexpr auto teskRawValueTable(M0CardScenarioFailure) {
    using F = M0CardScenarioFailure;
    return std::to_array<RawValueEntry<F>>({
        {F::immediateVerificationFailed, "immediateVerificationFailed"},
        {F::cardOperationFailed, "cardOperationFailed"},
        {F::monotonicClockViolation, "monotonicClockViolation"},
        {F::elapsedTimeBoundExceeded, "elapsedTimeBoundExceeded"},
        {F::transitionCountBoundExceeded, "transitionCountBoundExceeded"},
    });
}

// A redacted outcome of a run.
struct M0CardScenarioOutcome {
    enum class Case {
        verified,
        qpinPromptObserved,
        noQpinPromptObserved,
        failed,
        tokenConsentCancelled,
        qpinCancelled,
        qpinAuthenticationFailed,
        cardRemovedBeforeSigning,
        cardRemovedDuringSigning,
        tokenIdentityChanged,
        middlewareUnavailable,
    };

    Case kind{};
    // verified, qpinPromptObserved and noQpinPromptObserved.
    std::optional<CardSignatureProbeOperation> operation;
    // verified.
    std::optional<std::int64_t> signatureLength;
    // failed.
    std::optional<M0CardScenarioFailure> failure;

    static M0CardScenarioOutcome verified(CardSignatureProbeOperation operation, std::int64_t signatureLength) {
        return {Case::verified, operation, signatureLength, std::nullopt};
    }
    static M0CardScenarioOutcome withOperation(Case kind, CardSignatureProbeOperation operation) {
        return {kind, operation, std::nullopt, std::nullopt};
    }
    static M0CardScenarioOutcome failedWith(M0CardScenarioFailure failure) {
        return {Case::failed, std::nullopt, std::nullopt, failure};
    }
    static M0CardScenarioOutcome plain(Case kind) { return {kind, std::nullopt, std::nullopt, std::nullopt}; }

    friend bool operator==(const M0CardScenarioOutcome&, const M0CardScenarioOutcome&) = default;
};

// What a run waiting in awaitingLocalObservation needs the operator to classify: the prompt of
// a verified operation, a cancelled authorization, or a card that was not there.
enum class M0PendingObservationKind { verifiedAuthorization, authorizationCancellation, cardUnavailable };

// The observations the runner accepts for a pending kind, in the order a window offers them.
std::vector<M0CardLocalObservation> acceptedObservations(M0PendingObservationKind kind);

struct M0CardScenarioSnapshot {
    M0CardScenario scenario{};
    M0CardScenarioState state{};
    std::vector<M0CardScenarioTransition> transitions;
    std::vector<M0CardScenarioOutcome> outcomes;
    // Present exactly while the run waits for a local observation.
    std::optional<M0PendingObservationKind> pendingObservation;

    std::int64_t verifiedOperationCount() const;
    bool isCompleted() const { return state == M0CardScenarioState::completed; }
    friend bool operator==(const M0CardScenarioSnapshot&, const M0CardScenarioSnapshot&) = default;
};

// The classified result of a failed card operation.
struct M0CardScenarioOperationError : std::exception {
    enum class Case {
        unclassifiedSigningFailure,
        authorizationCancelled,
        qpinAuthenticationFailed,
        identityUnavailable,
        cardUnavailableDuringOperation,
        tokenIdentityChanged,
        middlewareUnavailable,
        immediateVerificationFailed,
        operationFailed,
    };

    explicit M0CardScenarioOperationError(Case c, std::optional<std::uint64_t> s = std::nullopt) : kind(c), status(s) {}
    const char* what() const noexcept override { return "m0-card-operation-failed"; }

    // The first matching row of the classification table.
    static M0CardScenarioOperationError classify(const CardSignatureProbeError& error, M0CardScenario scenario);

    friend bool operator==(const M0CardScenarioOperationError& a, const M0CardScenarioOperationError& b) {
        return a.kind == b.kind && a.status == b.status;
    }

    Case kind;
    // unclassifiedSigningFailure: the card layer's return value.
    std::optional<std::uint64_t> status;
};

enum class M0CardScenarioRunnerErrorReason {
    timingFailure,
    operationOrderViolation,
    operationAlreadyInFlight,
    runAlreadyFinished,
    localObservationRequired,
    noLocalObservationPending,
    observationDoesNotMatchPendingFailure,
    liveWrongQPINProcedureNotApproved,
};

constexpr auto teskRawValueTable(M0CardScenarioRunnerErrorReason) {
    using R = M0CardScenarioRunnerErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::timingFailure, "m0-timing-failure"},
        {R::operationOrderViolation, "m0-operation-order-violation"},
        {R::operationAlreadyInFlight, "m0-operation-already-in-flight"},
        {R::runAlreadyFinished, "m0-run-already-finished"},
        {R::localObservationRequired, "m0-local-observation-required"},
        {R::noLocalObservationPending, "m0-no-local-observation-pending"},
        {R::observationDoesNotMatchPendingFailure, "m0-observation-does-not-match-pending-failure"},
        {R::liveWrongQPINProcedureNotApproved, "m0-live-wrong-qpin-procedure-not-approved"},
    });
}

class M0CardScenarioRunnerError final
    : public TeskReasonError<M0CardScenarioRunnerErrorReason, TeskErrorDomain::identity> {
public:
    using Reason = M0CardScenarioRunnerErrorReason;
    explicit M0CardScenarioRunnerError(Reason reason, std::optional<M0CardScenarioFailure> f = std::nullopt)
        : TeskReasonError(reason), failure(f) {}

    // Fixed English sentences.
    std::string errorDescription() const;
    std::string userMessage() const override { return errorDescription(); }

    friend bool operator==(const M0CardScenarioRunnerError& a, const M0CardScenarioRunnerError& b) {
        return a.reason == b.reason && a.failure == b.failure;
    }

    // timingFailure: which bound.
    std::optional<M0CardScenarioFailure> failure;
};

std::ostream& operator<<(std::ostream& out, const M0CardScenarioRunnerError& error);

struct M0CardScenarioOperationResult {
    CardSignatureProbeOperation operation{};
    CardProbeSignatureAlgorithm algorithm{};
    std::int64_t signatureLength = 0;
};

class M0CardScenarioOperationPerforming {
public:
    virtual ~M0CardScenarioOperationPerforming() = default;
    // Blocks while the card signs; throws.
    virtual M0CardScenarioOperationResult perform(CardSignatureProbeOperation operation) = 0;
};

// The performer over a probe session.
class LiveM0CardScenarioOperation final : public M0CardScenarioOperationPerforming {
public:
    LiveM0CardScenarioOperation(std::shared_ptr<CardSignatureProbeSession> session, M0CardScenario scenario)
        : session_(std::move(session)), scenario_(scenario) {}
    M0CardScenarioOperationResult perform(CardSignatureProbeOperation operation) override;

private:
    std::shared_ptr<CardSignatureProbeSession> session_;
    M0CardScenario scenario_;
};

class M0MonotonicClock {
public:
    virtual ~M0MonotonicClock() = default;
    virtual std::uint64_t uptimeNanoseconds() const = 0;
};

// CLOCK_MONOTONIC: never set back, never follows the wall clock.
class SystemM0MonotonicClock final : public M0MonotonicClock {
public:
    std::uint64_t uptimeNanoseconds() const override;
};

// A monitor: the mutex guards the run and is not held while the performer signs, so snapshots
// stay available and a second operation meanwhile is refused as in flight.
class M0CardScenarioRunner {
public:
    using PendingObservationKind = M0PendingObservationKind;
    struct PendingObservation {
        PendingObservationKind kind{};
        // verifiedAuthorization: the verified operation.
        std::optional<CardSignatureProbeOperation> operation;
        friend bool operator==(const PendingObservation&, const PendingObservation&) = default;
    };

    static constexpr std::size_t maximumTransitions = 32;
    static constexpr std::uint64_t maximumElapsedNanoseconds = 900'000'000'000;

    // `transitionLimit` is lower only in tests, which cannot otherwise reach the bound.
    M0CardScenarioRunner(M0CardScenario scenario, std::shared_ptr<M0CardScenarioOperationPerforming> operation,
                         std::shared_ptr<const M0MonotonicClock> clock, std::size_t transitionLimit = maximumTransitions);
    M0CardScenarioRunner(const M0CardScenarioRunner&) = delete;
    M0CardScenarioRunner& operator=(const M0CardScenarioRunner&) = delete;

    M0CardScenarioSnapshot snapshot() const;
    // Throws M0CardScenarioRunnerError for a refusal or a bound failure; a card failure ends as
    // a pending observation or an outcome in the returned snapshot.
    M0CardScenarioSnapshot performOperation(CardSignatureProbeOperation operation);
    // Throws M0CardScenarioRunnerError.
    M0CardScenarioSnapshot recordObservation(M0CardLocalObservation observation);

    std::optional<PendingObservation> pendingObservation() const;

private:
    // The private steps run with mutex_ held.
    void recordOperationResult(const M0CardScenarioOperationError& error);
    void recordFailure(M0CardScenarioFailure failure) noexcept;
    void appendTransition(M0CardScenarioTransitionKind kind);
    void completeWith(M0CardScenarioOutcome outcome);
    M0CardScenarioSnapshot snapshotLocked() const;

    const M0CardScenario scenario_;
    const std::shared_ptr<M0CardScenarioOperationPerforming> operation_;
    const std::shared_ptr<const M0MonotonicClock> clock_;
    const std::size_t transitionLimit_;
    std::uint64_t startNanoseconds_ = 0;
    mutable std::mutex mutex_;
    std::uint64_t lastNanoseconds_ = 0;
    M0CardScenarioState state_ = M0CardScenarioState::awaitingFirstConfirmation;
    std::vector<M0CardScenarioTransition> transitions_;
    std::vector<M0CardScenarioOutcome> outcomes_;
    std::optional<PendingObservation> pendingObservation_;
};

struct M0CardScenarioPreparation {
    CardSignatureProbeRunSummary probeSummary;
    std::shared_ptr<M0CardScenarioRunner> runner;
};

// What the local-control session needs of the scenario service.
class M0LocalControlScenarioPreparing {
public:
    virtual ~M0LocalControlScenarioPreparing() = default;
    // Throws.
    virtual M0CardScenarioPreparation prepareScenario(M0CardScenario scenario, const TokenIdentityResolutionHints& hints,
                                                      CardProbeSignatureAlgorithm algorithm) const = 0;
};

class M0CardScenarioService final : public M0LocalControlScenarioPreparing {
public:
    M0CardScenarioService(CardSignatureProbeService probeService, std::shared_ptr<const M0MonotonicClock> clock);

    // Throws liveWrongQPINProcedureNotApproved for the wrong-QPIN scenario without an approved
    // procedure, before the card is asked; the probe's errors unchanged.
    M0CardScenarioPreparation prepare(M0CardScenario scenario, const TokenIdentityResolutionHints& hints,
                                      CardProbeSignatureAlgorithm algorithm, bool liveWrongQPINApproved) const;

    // prepare with no approved wrong-QPIN procedure: that scenario is always refused here.
    M0CardScenarioPreparation prepareScenario(M0CardScenario scenario, const TokenIdentityResolutionHints& hints,
                                              CardProbeSignatureAlgorithm algorithm) const override {
        return prepare(scenario, hints, algorithm, false);
    }

    const CardSignatureProbeService& probeService() const noexcept { return probeService_; }
    const std::shared_ptr<const M0MonotonicClock>& clock() const noexcept { return clock_; }

private:
    CardSignatureProbeService probeService_;
    std::shared_ptr<const M0MonotonicClock> clock_;
};

} // namespace tesk
