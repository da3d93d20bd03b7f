#pragma once

// The diagnostics record: what the diagnostics mode found, redacted by construction (flags,
// counts, byte lengths, algorithm and state names, outcome codes, reason and version texts), under
// 29 keys beginning "diagnostics." in the preferences store. Each writer's keys go into the file in
// one rewrite, in a fixed order, on a thread of the record's own (a rewrite is synced to disk), and
// are never read back. Called on the main thread only; no writer reports a failure (a file that
// cannot be written keeps what it held).

#include "platform/defaults/PlatformUserDefaults.hpp"
#include "support/m0/M0CardScenarioRunner.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tesk::app {

// What the running process may do and what it runs on, as the diagnostics window finds it.
struct AppCapabilitySnapshot {
    bool isSandboxed = false;
    bool hasSmartCardAccess = false;
    bool hasUserSelectedReadWrite = false;
    bool hasOutboundNetworkAccess = false;
    std::string operatingSystemVersion;
    std::string appVersion;
    friend bool operator==(const AppCapabilitySnapshot&, const AppCapabilitySnapshot&) = default;
};

class DiagnosticsRecord {
public:
    // Writes into the preferences store's file (the store's folder and domain).
    explicit DiagnosticsRecord(std::shared_ptr<PlatformUserDefaults> store);
    // Writes what is still queued, then ends its thread.
    ~DiagnosticsRecord();
    DiagnosticsRecord(const DiagnosticsRecord&) = delete;
    DiagnosticsRecord& operator=(const DiagnosticsRecord&) = delete;

    void recordCapabilities(const AppCapabilitySnapshot& snapshot);
    void recordSelectedPdfProbe(bool isSelectedPdfReadable, bool isSelectedPdfWritable);
    // The two repeated-enumeration keys of an identity update: both false after a failed one.
    void recordRepeatedIdentityEnumeration(bool matched, bool performed);
    // A failed enumeration passes an empty list and false.
    void recordTokenIdentities(const std::vector<TokenIdentityMetadata>& identities, bool succeeded);
    void recordTokenLifecycle(std::uint64_t refreshSequence, const std::string& reason);
    void recordProbeMatrix(const RedactedCardProbeAlgorithmMatrix& matrix);
    void recordProbePreparation(CardProbeSignatureAlgorithm algorithm, std::int64_t firstBlobLength,
                                std::int64_t secondBlobLength);
    // `verifiedCount`: the run's verified results, this one included.
    void recordVerifiedProbeResult(const VerifiedCardSignatureProbeResult& result, std::int64_t verifiedCount);
    void recordScenarioSnapshot(const M0CardScenarioSnapshot& snapshot, const AppCapabilitySnapshot& capabilities);

    // Waits until everything recorded so far has been written (or failed to be).
    void flush();

private:
    void submit(std::vector<PlatformUserDefaults::Change> changes);
    void writeQueued(std::stop_token stop);

    const std::filesystem::path folder_;
    const std::string domain_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<PlatformUserDefaults::Change> pending_;
    bool writing_ = false;
    std::jthread writer_; // last: it starts once the rest is made
};

} // namespace tesk::app
