#pragma once

// The redacted text forms of the diagnostics mode, shared by the local-control replies and the
// diagnostics record: a capability line, a transition line, an outcome code and a STATE line.

#include "support/m0/M0CardScenarioRunner.hpp"

#include <string>

namespace tesk {

// "ecdsa-with-SHA256|sign=true|verify=true|policy=preferred"
std::string describeProbeCapability(const CardProbeAlgorithmCapability& entry);
// "0|0|prepared|awaitingFirstConfirmation"
std::string describeScenarioTransition(const M0CardScenarioTransition& transition);
// "verified-operation-1", "failed-cardOperationFailed", "token-consent-cancelled", ...
std::string scenarioOutcomeCode(const M0CardScenarioOutcome& outcome);
// "two-operations", "qpin-cancellation", ...
std::string_view scenarioCode(M0CardScenario scenario);
// "STATE scenario=... state=... verified=N outcomes=a,b|none transitions=0:0:prepared:...,..."
std::string scenarioStateLine(const M0CardScenarioSnapshot& snapshot);

} // namespace tesk
