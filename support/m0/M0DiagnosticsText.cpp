/*
 * Turns the records of a card probe and of a scenario run into short text built from fixed words,
 * numbers and enum names. The functions keep no state between calls, so they can be used in any
 * order. scenarioStateLine is the widest: it walks a whole snapshot, takes the scenario's word
 * from scenarioCode and each outcome's from scenarioOutcomeCode, and joins everything into one
 * line.
 */
#include "support/m0/M0DiagnosticsText.hpp"

namespace tesk {

namespace {

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Prints the enumerator's integer value, so renumbering the enum would change the codes on the
// wire. An absent operation is printed as the first.
std::string operationNumber(const std::optional<CardSignatureProbeOperation>& operation) {
    return std::to_string(static_cast<int>(operation.value_or(CardSignatureProbeOperation::first)));
}

} // namespace

std::string describeProbeCapability(const CardProbeAlgorithmCapability& entry) {
    std::string text(rawValue(entry.algorithm));
    text.append("|sign=").append(flag(entry.supportsSigning));
    text.append("|verify=").append(flag(entry.supportsVerification));
    text.append("|policy=").append(rawValue(entry.policyClass));
    return text;
}

std::string describeScenarioTransition(const M0CardScenarioTransition& transition) {
    std::string text = std::to_string(transition.sequence);
    text.append("|").append(std::to_string(transition.elapsedMilliseconds));
    text.append("|").append(rawValue(transition.kind));
    text.append("|").append(rawValue(transition.state));
    return text;
}

// Only the verified, prompt and no-prompt kinds read the operation, and only the failed kind reads
// the failure, which falls back to cardOperationFailed when absent. The remaining kinds are fixed
// words.
std::string scenarioOutcomeCode(const M0CardScenarioOutcome& outcome) {
    using C = M0CardScenarioOutcome::Case;
    switch (outcome.kind) {
    case C::verified: return "verified-operation-" + operationNumber(outcome.operation);
    case C::qpinPromptObserved: return "qpin-prompt-operation-" + operationNumber(outcome.operation);
    case C::noQpinPromptObserved: return "no-qpin-prompt-operation-" + operationNumber(outcome.operation);
    case C::failed:
        return "failed-" + std::string(rawValue(outcome.failure.value_or(M0CardScenarioFailure::cardOperationFailed)));
    case C::tokenConsentCancelled: return "token-consent-cancelled";
    case C::qpinCancelled: return "qpin-cancelled";
    case C::qpinAuthenticationFailed: return "qpin-authentication-failed-retry-count-unknown";
    case C::cardRemovedBeforeSigning: return "card-removed-before-signing";
    case C::cardRemovedDuringSigning: return "card-removed-during-signing";
    case C::tokenIdentityChanged: return "token-identity-changed";
    case C::middlewareUnavailable: return "middleware-unavailable";
    }
    return {};
}

std::string_view scenarioCode(M0CardScenario scenario) {
    switch (scenario) {
    case M0CardScenario::twoOperationBehavior: return "two-operations";
    case M0CardScenario::tokenConsentCancellation: return "token-consent-cancellation";
    case M0CardScenario::qpinCancellation: return "qpin-cancellation";
    case M0CardScenario::qpinAuthenticationFailure: return "qpin-authentication-failure";
    case M0CardScenario::removalBeforeSigning: return "removal-before-signing";
    case M0CardScenario::removalDuringSigning: return "removal-during-signing";
    case M0CardScenario::tokenChanged: return "token-changed";
    case M0CardScenario::middlewareUnavailable: return "middleware-unavailable";
    }
    // Reached only by a value that matches no case above; the code is then empty.
    return {};
}

std::string scenarioStateLine(const M0CardScenarioSnapshot& snapshot) {
    std::string outcomes;
    for (const auto& outcome : snapshot.outcomes) {
        if (!outcomes.empty()) {
            outcomes += ',';
        }
        outcomes += scenarioOutcomeCode(outcome);
    }
    std::string transitions;
    for (const auto& transition : snapshot.transitions) {
        // The comma goes before each entry but the first, so two transitions read like
        // 0:0:...,1:40:... with nothing trailing. Colons part the fields here, where
        // describeScenarioTransition uses bars.
        if (!transitions.empty()) {
            transitions += ",";
        }
        transitions.append(std::to_string(transition.sequence)).append(":");
        transitions.append(std::to_string(transition.elapsedMilliseconds)).append(":");
        transitions.append(rawValue(transition.kind)).append(":").append(rawValue(transition.state));
    }
    std::string line = "STATE scenario=";
    line.append(scenarioCode(snapshot.scenario));
    line.append(" state=").append(rawValue(snapshot.state));
    line.append(" verified=").append(std::to_string(snapshot.verifiedOperationCount()));
    // Without outcomes the field reads none, while an empty transition list leaves nothing after
    // its equals sign. The view borrows from the local string, which lives until the function
    // returns.
    line.append(" outcomes=").append(outcomes.empty() ? std::string_view("none") : std::string_view(outcomes));
    line.append(" transitions=").append(transitions);
    return line;
}

} // namespace tesk
