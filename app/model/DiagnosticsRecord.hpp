#pragma once

// The diagnostics record: what the diagnostics mode found, redacted by construction (flags,
// counts, byte lengths, algorithm and state names, outcome codes, reason and version texts), under
// 29 keys beginning "diagnostics." in the preferences store. It is written one key at a time, in a
// fixed order per writer, and never read back. Main thread only; no writer reports a failure (a
// file that cannot be written keeps what it held).

#include "platform/defaults/PlatformUserDefaults.hpp"
#include "support/m0/M0CardScenarioRunner.hpp"

#include <cstdint>
#include <memory>
#include <string>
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
    // Writes into the preferences store's domain.
    explicit DiagnosticsRecord(std::shared_ptr<PlatformUserDefaults> store);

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

private:
    void write(const char* key, nlohmann::json value);
    void remove(const char* key);

    std::shared_ptr<PlatformUserDefaults> store_;
};

} // namespace tesk::app
