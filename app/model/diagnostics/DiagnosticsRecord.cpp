/*
 * Gathers the key changes of one finding on the calling thread and leaves the file to a worker
 * thread. The record methods fill a Batch and pass it to submit(), which queues it under the mutex
 * and wakes the worker; writeQueued() takes the whole queue and writes it with the mutex released.
 * The queue and the writing_ flag together say whether work is outstanding, which flush() waits
 * on. One condition variable carries both signals, new work and finished work.
 */
#include "app/model/diagnostics/DiagnosticsRecord.hpp"

#include "support/m0/M0DiagnosticsText.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tesk::app {

namespace {

// One record's keys, written together.
class Batch {
public:
    void write(const char* key, nlohmann::json value) { changes_.emplace_back(key, std::move(value)); }
    // A change without a value stands for removing the key.
    void remove(const char* key) { changes_.emplace_back(key, std::nullopt); }
    std::vector<PlatformUserDefaults::Change> take() { return std::move(changes_); }

private:
    std::vector<PlatformUserDefaults::Change> changes_;
};

} // namespace

// Folder and domain are copied out because the worker opens a store of its own from them; the
// store passed in is not kept.
DiagnosticsRecord::DiagnosticsRecord(std::shared_ptr<PlatformUserDefaults> store)
    : folder_(store->folder()), domain_(store->domain()),
      writer_([this](std::stop_token stop) { writeQueued(std::move(stop)); }) {}

DiagnosticsRecord::~DiagnosticsRecord() {
    // What is queued is still written: a record is never lost to the window closing.
    writer_.request_stop();
    writer_.join();
}

void DiagnosticsRecord::submit(std::vector<PlatformUserDefaults::Change> changes) {
    {
        // A batch is appended within one hold of the lock, so the worker cannot take half of it.
        std::lock_guard lock(mutex_);
        std::move(changes.begin(), changes.end(), std::back_inserter(pending_));
    }
    // Wakes all waiters, since the worker and a flush() share this condition variable and waking
    // just one could pick the wrong one.
    changed_.notify_all();
}

void DiagnosticsRecord::flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the worker empties it before it writes, and writing_ covers
    // that time.
    changed_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void DiagnosticsRecord::writeQueued(std::stop_token stop) {
    // The store is one object per thread: this thread has its own over the same file.
    PlatformUserDefaults store(folder_, domain_);
    std::unique_lock lock(mutex_);
    for (;;) {
        // After a stop request this wait still returns true while changes are queued, so they are
        // written first; it returns false, ending the thread, once the queue is empty.
        if (!changed_.wait(lock, stop, [this] { return !pending_.empty(); })) {
            return;
        }
        // Whatever has queued up meanwhile goes in the same rewrite, in the order it was recorded.
        auto changes = std::exchange(pending_, {});
        // Set in the same hold of the lock that emptied the queue; otherwise flush() could see no
        // work between the two and return too early.
        writing_ = true;
        // Released during the write so that submit() on the main thread does not wait for the
        // disk.
        lock.unlock();
        store.setValues(std::move(changes));
        lock.lock();
        writing_ = false;
        // Wakes flush(). Changes submitted during the write need no signal here, as the next wait
        // looks at the queue before it sleeps.
        changed_.notify_all();
    }
}

void DiagnosticsRecord::recordCapabilities(const AppCapabilitySnapshot& snapshot) {
    Batch batch;
    batch.write("diagnostics.appSandbox", snapshot.isSandboxed);
    batch.write("diagnostics.smartCard", snapshot.hasSmartCardAccess);
    batch.write("diagnostics.userSelectedReadWrite", snapshot.hasUserSelectedReadWrite);
    batch.write("diagnostics.outboundNetwork", snapshot.hasOutboundNetworkAccess);
    submit(batch.take());
}

void DiagnosticsRecord::recordSelectedPdfProbe(bool isSelectedPdfReadable, bool isSelectedPdfWritable) {
    Batch batch;
    batch.write("diagnostics.selectedPdfReadable", isSelectedPdfReadable);
    batch.write("diagnostics.selectedPdfWritable", isSelectedPdfWritable);
    submit(batch.take());
}

void DiagnosticsRecord::recordRepeatedIdentityEnumeration(bool matched, bool performed) {
    Batch batch;
    batch.write("diagnostics.repeatedIdentityEnumerationMatched", matched);
    batch.write("diagnostics.repeatedIdentityEnumerationPerformed", performed);
    submit(batch.take());
}

void DiagnosticsRecord::recordTokenIdentities(const std::vector<TokenIdentityMetadata>& identities, bool succeeded) {
    Batch batch;
    batch.write("diagnostics.tokenIdentityCount", static_cast<std::int64_t>(identities.size()));
    // Counts identities, not usages: of two identities, one listing "Digital Signature" and
    // "Content Commitment" and the other just the first, the total recorded is 2 and this count 1.
    const auto contentCommitment = std::count_if(identities.begin(), identities.end(), [](const TokenIdentityMetadata& identity) {
        return std::find(identity.keyUsage.begin(), identity.keyUsage.end(), "Content Commitment") != identity.keyUsage.end();
    });
    batch.write("diagnostics.contentCommitmentIdentityCount", static_cast<std::int64_t>(contentCommitment));
    batch.write("diagnostics.tokenIdentityEnumerationSucceeded", succeeded);
    submit(batch.take());
}

// Both keys travel in one batch, so the reason in the file belongs to the sequence number beside
// it.
void DiagnosticsRecord::recordTokenLifecycle(std::uint64_t refreshSequence, const std::string& reason) {
    Batch batch;
    batch.write("diagnostics.tokenLifecycleRefreshSequence", refreshSequence);
    batch.write("diagnostics.tokenLifecycleReason", reason);
    submit(batch.take());
}

void DiagnosticsRecord::recordProbeMatrix(const RedactedCardProbeAlgorithmMatrix& matrix) {
    Batch batch;
    std::vector<std::string> lines;
    for (const auto& entry : matrix.entries) {
        lines.push_back(describeProbeCapability(entry));
    }
    batch.write("diagnostics.cardProbeAlgorithmMatrix", lines);
    batch.write("diagnostics.cardProbePublicKeyType", std::string(rawValue(matrix.publicKeyType)));
    if (matrix.publicKeySizeInBits) {
        batch.write("diagnostics.cardProbePublicKeySizeInBits", *matrix.publicKeySizeInBits);
    } else {
        // Removed rather than left alone, so that the size from an earlier matrix does not stand
        // beside the new key type.
        batch.remove("diagnostics.cardProbePublicKeySizeInBits");
    }
    submit(batch.take());
}

void DiagnosticsRecord::recordProbePreparation(CardProbeSignatureAlgorithm algorithm, std::int64_t firstBlobLength,
                                               std::int64_t secondBlobLength) {
    Batch batch;
    batch.write("diagnostics.cardProbeAlgorithm", std::string(rawValue(algorithm)));
    batch.write("diagnostics.cardProbeBlob1Length", firstBlobLength);
    batch.write("diagnostics.cardProbeBlob2Length", secondBlobLength);
    // A new preparation starts the results afresh: the count returns to 0 and both signature
    // lengths go, so that those of an earlier run are not read as belonging to these blobs.
    batch.write("diagnostics.cardProbeVerifiedCount", std::int64_t{0});
    batch.remove("diagnostics.cardProbeSignature1Length");
    batch.remove("diagnostics.cardProbeSignature2Length");
    submit(batch.take());
}

// Writes the length of one operation and leaves the other's key as it is, so after a preparation
// the two lengths fill in one by one. The count is taken from the caller, not worked out from the
// keys.
void DiagnosticsRecord::recordVerifiedProbeResult(const VerifiedCardSignatureProbeResult& result, std::int64_t verifiedCount) {
    Batch batch;
    // Only the two operation numbers exist, so only these two keys can arise.
    batch.write(result.operation == CardSignatureProbeOperation::first ? "diagnostics.cardProbeSignature1Length"
                                                                       : "diagnostics.cardProbeSignature2Length",
                result.signatureLength);
    batch.write("diagnostics.cardProbeVerifiedCount", verifiedCount);
    submit(batch.take());
}

// The lists keep the snapshot's order and replace the earlier ones whole, so the file shows the
// latest snapshot and not a growing log. The two version texts come from the capabilities and go
// in the same batch, which ties them to this scenario state.
void DiagnosticsRecord::recordScenarioSnapshot(const M0CardScenarioSnapshot& snapshot, const AppCapabilitySnapshot& capabilities) {
    Batch batch;
    std::vector<std::string> transitions;
    for (const auto& transition : snapshot.transitions) {
        transitions.push_back(describeScenarioTransition(transition));
    }
    std::vector<std::string> outcomes;
    for (const auto& outcome : snapshot.outcomes) {
        outcomes.push_back(scenarioOutcomeCode(outcome));
    }
    batch.write("diagnostics.m0Scenario", std::string(rawValue(snapshot.scenario)));
    batch.write("diagnostics.m0ScenarioState", std::string(rawValue(snapshot.state)));
    batch.write("diagnostics.m0ScenarioVerifiedCount", snapshot.verifiedOperationCount());
    batch.write("diagnostics.m0ScenarioTransitions", transitions);
    batch.write("diagnostics.m0ScenarioOutcomes", outcomes);
    batch.write("diagnostics.m0OperatingSystemVersion", capabilities.operatingSystemVersion);
    batch.write("diagnostics.m0AppVersion", capabilities.appVersion);
    submit(batch.take());
}

} // namespace tesk::app
