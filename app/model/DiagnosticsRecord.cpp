/*
 * Turns typed results of the diagnostics mode into flat key and value pairs in the preferences
 * store. The public writers share one path: each reduces its argument to booleans, numbers,
 * strings or lists of strings, then hands them to write(), which sets one key at a time. No state
 * is kept here besides the store pointer, so a key holds its last value until a writer replaces or
 * removes it. Order matters for the card probe: the preparation resets what a verified result
 * later fills in.
 */
#include "app/model/DiagnosticsRecord.hpp"

#include "support/m0/M0DiagnosticsText.hpp"

#include <algorithm>

namespace tesk::app {

// Shares ownership of the store, which must not be null: the two helpers below dereference it
// unchecked.
DiagnosticsRecord::DiagnosticsRecord(std::shared_ptr<PlatformUserDefaults> store) : store_(std::move(store)) {}

void DiagnosticsRecord::write(const char* key, nlohmann::json value) { store_->setValue(key, std::move(value)); }

void DiagnosticsRecord::remove(const char* key) { store_->removeValue(key); }

void DiagnosticsRecord::recordCapabilities(const AppCapabilitySnapshot& snapshot) {
    write("diagnostics.appSandbox", snapshot.isSandboxed);
    write("diagnostics.smartCard", snapshot.hasSmartCardAccess);
    write("diagnostics.userSelectedReadWrite", snapshot.hasUserSelectedReadWrite);
    write("diagnostics.outboundNetwork", snapshot.hasOutboundNetworkAccess);
}

void DiagnosticsRecord::recordSelectedPdfProbe(bool isSelectedPdfReadable, bool isSelectedPdfWritable) {
    write("diagnostics.selectedPdfReadable", isSelectedPdfReadable);
    write("diagnostics.selectedPdfWritable", isSelectedPdfWritable);
}

void DiagnosticsRecord::recordRepeatedIdentityEnumeration(bool matched, bool performed) {
    write("diagnostics.repeatedIdentityEnumerationMatched", matched);
    write("diagnostics.repeatedIdentityEnumerationPerformed", performed);
}

// The counts are written even when the enumeration failed, so the empty list of that case stores 0
// and 0 and replaces the numbers of an earlier success. The succeeded flag is what tells a failure
// from a card without identities.
void DiagnosticsRecord::recordTokenIdentities(const std::vector<TokenIdentityMetadata>& identities, bool succeeded) {
    write("diagnostics.tokenIdentityCount", static_cast<std::int64_t>(identities.size()));
    // Counts identities, not usages: one that lists the usage twice still adds 1. The text must
    // match exactly, including case.
    const auto contentCommitment = std::count_if(identities.begin(), identities.end(), [](const TokenIdentityMetadata& identity) {
        return std::find(identity.keyUsage.begin(), identity.keyUsage.end(), "Content Commitment") != identity.keyUsage.end();
    });
    write("diagnostics.contentCommitmentIdentityCount", static_cast<std::int64_t>(contentCommitment));
    write("diagnostics.tokenIdentityEnumerationSucceeded", succeeded);
}

void DiagnosticsRecord::recordTokenLifecycle(std::uint64_t refreshSequence, const std::string& reason) {
    write("diagnostics.tokenLifecycleRefreshSequence", refreshSequence);
    write("diagnostics.tokenLifecycleReason", reason);
}

void DiagnosticsRecord::recordProbeMatrix(const RedactedCardProbeAlgorithmMatrix& matrix) {
    std::vector<std::string> lines;
    for (const auto& entry : matrix.entries) {
        lines.push_back(describeProbeCapability(entry));
    }
    write("diagnostics.cardProbeAlgorithmMatrix", lines);
    write("diagnostics.cardProbePublicKeyType", std::string(rawValue(matrix.publicKeyType)));
    // The size is optional. Without the removal, a matrix that has no size would leave an earlier
    // one, say 2048, standing beside the new key type.
    if (matrix.publicKeySizeInBits) {
        write("diagnostics.cardProbePublicKeySizeInBits", *matrix.publicKeySizeInBits);
    } else {
        remove("diagnostics.cardProbePublicKeySizeInBits");
    }
}

// Begins a probe run in the record, so it must come before the run's verified results: called
// after them, it would wipe them.
void DiagnosticsRecord::recordProbePreparation(CardProbeSignatureAlgorithm algorithm, std::int64_t firstBlobLength,
                                               std::int64_t secondBlobLength) {
    write("diagnostics.cardProbeAlgorithm", std::string(rawValue(algorithm)));
    write("diagnostics.cardProbeBlob1Length", firstBlobLength);
    write("diagnostics.cardProbeBlob2Length", secondBlobLength);
    // A count of zero and absent signature lengths mark a run with nothing verified yet, and keep
    // an earlier run's results from being read with the new blob lengths.
    write("diagnostics.cardProbeVerifiedCount", std::int64_t{0});
    remove("diagnostics.cardProbeSignature1Length");
    remove("diagnostics.cardProbeSignature2Length");
}

// Stores the count as given and adds nothing to it, so the caller keeps the tally: after the first
// operation verifies, Signature1Length is set and the count goes from 0 to 1.
void DiagnosticsRecord::recordVerifiedProbeResult(const VerifiedCardSignatureProbeResult& result, std::int64_t verifiedCount) {
    // Only the two operation numbers exist, so only these two keys can arise.
    write(result.operation == CardSignatureProbeOperation::first ? "diagnostics.cardProbeSignature1Length"
                                                                 : "diagnostics.cardProbeSignature2Length",
          result.signatureLength);
    write("diagnostics.cardProbeVerifiedCount", verifiedCount);
}

// Both lists keep the snapshot's order, and an empty one is stored as an empty list, replacing
// what an earlier scenario left. Only the two version texts are taken from the capabilities; the
// flags are left to recordCapabilities.
void DiagnosticsRecord::recordScenarioSnapshot(const M0CardScenarioSnapshot& snapshot, const AppCapabilitySnapshot& capabilities) {
    std::vector<std::string> transitions;
    for (const auto& transition : snapshot.transitions) {
        transitions.push_back(describeScenarioTransition(transition));
    }
    std::vector<std::string> outcomes;
    for (const auto& outcome : snapshot.outcomes) {
        outcomes.push_back(scenarioOutcomeCode(outcome));
    }
    write("diagnostics.m0Scenario", std::string(rawValue(snapshot.scenario)));
    write("diagnostics.m0ScenarioState", std::string(rawValue(snapshot.state)));
    write("diagnostics.m0ScenarioVerifiedCount", snapshot.verifiedOperationCount());
    write("diagnostics.m0ScenarioTransitions", transitions);
    write("diagnostics.m0ScenarioOutcomes", outcomes);
    write("diagnostics.m0OperatingSystemVersion", capabilities.operatingSystemVersion);
    write("diagnostics.m0AppVersion", capabilities.appVersion);
}

} // namespace tesk::app
