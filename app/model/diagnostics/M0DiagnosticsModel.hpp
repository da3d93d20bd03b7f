#pragma once

// The diagnostics window's state (tesk --m0-diagnostics): what this build can do and runs on, a
// harmless probe of a PDF the user picks, the card identities as the card monitor lists them, the
// step-by-step card signature probe and the coordinated scenario checklist. Everything it keeps
// or records is redacted; the diagnostics record gets each finding as it is made.
//
// Main thread only. Card work (inspection, preparation, each signature, each scenario step) runs
// on threads of the model's runner and comes back through the main executor; a busy flag per
// panel is the only guard, and the scenario runner itself refuses what does not fit its state.

#include "app/model/diagnostics/DiagnosticsRecord.hpp"
#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"
#include "support/TaskRunner.hpp"
#include "support/m0/M0CardScenarioRunner.hpp"
#include "support/token/TokenIdentityMonitor.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesk {
class PlatformTokenModule;
}

namespace tesk::app {

// This build's versions and fixed capabilities. An unsandboxed Linux program holds no
// entitlements to query: it is not sandboxed, reaches the card through PKCS#11 and every file
// the user can, and is not kept off the network.
AppCapabilitySnapshot currentAppCapabilities();

// The versions beside the capability rows: Qt, OpenSSL and the card module.
struct M0VersionFacts {
    std::string qtVersion;
    std::string openSslVersion;
    std::string pkcs11ModulePath;
    // "2.40, SoftHSM 2.6" or the failure's sentence when the module cannot be asked.
    std::string pkcs11ModuleVersion;
    std::string pkcs11LibraryDescription;
    friend bool operator==(const M0VersionFacts&, const M0VersionFacts&) = default;
};
// Asks the module (C_GetInfo); never throws.
M0VersionFacts currentVersionFacts(const PlatformTokenModule& card);

// Readable and writable, tested without changing a byte: only a regular file whose name ends in
// ".pdf" (any case) is tried. Both tests open with O_NONBLOCK|O_NOCTTY|O_CLOEXEC and never create
// or truncate, so a FIFO or a device under a PDF name cannot block or be touched; the read test
// reads one byte, the update test opens for reading and writing, syncs and closes.
struct SelectedPdfProbeResult {
    bool readable = false;
    bool writable = false;
    friend bool operator==(const SelectedPdfProbeResult&, const SelectedPdfProbeResult&) = default;
};
SelectedPdfProbeResult probeSelectedPdfFile(const std::filesystem::path& path);

// What the window needs of the card for the two panels; the program's is over the live card,
// tests script it.
class M0DiagnosticsCardServices {
public:
    struct ProbeRun {
        RedactedCardProbeAlgorithmMatrix matrix;
        CardSignatureProbeRunSummary summary;
        // Signs and verifies one test blob; blocks while the card signs; throws.
        std::function<VerifiedCardSignatureProbeResult(CardSignatureProbeOperation)> perform;
    };
    virtual ~M0DiagnosticsCardServices() = default;
    // All three may block on the card and throw.
    virtual RedactedCardProbeAlgorithmMatrix inspect(const TokenIdentityResolutionHints& hints) const = 0;
    virtual ProbeRun prepareProbe(const TokenIdentityResolutionHints& hints, CardProbeSignatureAlgorithm algorithm) const = 0;
    // Never with an approved wrong-QPIN procedure.
    virtual std::shared_ptr<M0CardScenarioRunner> prepareScenario(M0CardScenario scenario,
                                                                  const TokenIdentityResolutionHints& hints,
                                                                  CardProbeSignatureAlgorithm algorithm) const = 0;
};

class LiveM0DiagnosticsCardServices final : public M0DiagnosticsCardServices {
public:
    explicit LiveM0DiagnosticsCardServices(std::shared_ptr<const PlatformTokenModule> card);
    RedactedCardProbeAlgorithmMatrix inspect(const TokenIdentityResolutionHints& hints) const override;
    ProbeRun prepareProbe(const TokenIdentityResolutionHints& hints, CardProbeSignatureAlgorithm algorithm) const override;
    std::shared_ptr<M0CardScenarioRunner> prepareScenario(M0CardScenario scenario, const TokenIdentityResolutionHints& hints,
                                                          CardProbeSignatureAlgorithm algorithm) const override;

private:
    CardSignatureProbeService probe_;
    M0CardScenarioService scenarios_;
};

// The panels' texts, shown verbatim.
std::string m0ScenarioStatusText(M0CardScenarioState state);
std::string m0TransitionRowText(const M0CardScenarioTransition& transition);
std::string m0OutcomeRowText(const M0CardScenarioOutcome& outcome);
// "rsa, 2048 bits", "unknown, unknown bits"
std::string keyProfileText(TokenIdentityMetadata::PublicKeyType type, std::optional<std::int64_t> sizeInBits);
// "sign=true, verify=true, policy=preferred"
std::string probeCapabilityRowText(const CardProbeAlgorithmCapability& entry);
// "algorithm=..., blob=77 bytes, signature=256 bytes"
std::string verifiedProbeResultText(const VerifiedCardSignatureProbeResult& result);
// The picker's entries after "Choose explicitly": eligible algorithms, " — compatibility" marked.
struct ProbeAlgorithmChoice {
    CardProbeSignatureAlgorithm algorithm{};
    std::string text;
    friend bool operator==(const ProbeAlgorithmChoice&, const ProbeAlgorithmChoice&) = default;
};
std::vector<ProbeAlgorithmChoice> probeAlgorithmChoices(const RedactedCardProbeAlgorithmMatrix& matrix);

// The observation buttons a waiting run offers: exactly those the runner accepts for the
// observation it waits for (none when it waits for nothing).
std::vector<M0CardLocalObservation> m0ObservationChoices(const M0CardScenarioSnapshot& snapshot);

inline constexpr const char* contentCommitmentKeyUsage = "Content Commitment";

class M0DiagnosticsModel {
public:
    struct Parts {
        AppCapabilitySnapshot capabilities;
        M0VersionFacts versions;
        std::shared_ptr<TokenIdentityMonitor> monitor;
        std::shared_ptr<const M0DiagnosticsCardServices> card;
        std::shared_ptr<DiagnosticsRecord> record;
    };

    // Writes the capability keys of the record; lists nothing yet.
    M0DiagnosticsModel(Parts parts, MainExecutor& executor);
    ~M0DiagnosticsModel();
    M0DiagnosticsModel(const M0DiagnosticsModel&) = delete;
    M0DiagnosticsModel& operator=(const M0DiagnosticsModel&) = delete;

    const AppCapabilitySnapshot& capabilities() const noexcept { return capabilities_; }
    const M0VersionFacts& versions() const noexcept { return versions_; }

    ChangeGroup group;

    Property<bool> isSelectedPdfReadable{group, false};
    Property<bool> isSelectedPdfWritable{group, false};

    Property<std::vector<TokenIdentityMetadata>> tokenIdentities{group, {}};
    Property<std::optional<std::string>> tokenIdentityError{group, std::nullopt};
    Property<std::optional<bool>> repeatedEnumerationMatched{group, std::nullopt};
    Property<std::uint64_t> tokenLifecycleRefreshSequence{group, 0};
    Property<std::string> tokenLifecycleReason{group, "Waiting"};

    Property<std::optional<TokenIdentityMetadata>> probeIdentity{group, std::nullopt};
    Property<std::optional<RedactedCardProbeAlgorithmMatrix>> probeMatrix{group, std::nullopt};
    Property<std::optional<CardProbeSignatureAlgorithm>> selectedProbeAlgorithm{group, std::nullopt};
    // A prepared run that can still sign.
    Property<bool> hasProbeSession{group, false};
    Property<std::optional<CardSignatureProbeRunSummary>> probeRunSummary{group, std::nullopt};
    Property<std::vector<VerifiedCardSignatureProbeResult>> verifiedProbeResults{group, {}};
    Property<std::string> probeStatus{group, "Not prepared"};
    Property<std::optional<std::string>> probeError{group, std::nullopt};
    Property<bool> isProbeBusy{group, false};

    Property<M0CardScenario> selectedM0Scenario{group, M0CardScenario::twoOperationBehavior};
    Property<std::optional<M0CardScenarioSnapshot>> m0ScenarioSnapshot{group, std::nullopt};
    Property<std::string> m0ScenarioStatus{group, "Not prepared"};
    Property<std::optional<std::string>> m0ScenarioError{group, std::nullopt};
    Property<bool> isM0ScenarioBusy{group, false};

    // Follows the card monitor from its initial listing on, until stopObserving or the end.
    void startObserving();
    void stopObserving();
    void refreshTokenIdentities();
    void selectProbeIdentity(const TokenIdentityMetadata& identity);

    // A chosen file (probed) or a failed or empty choice (both flags false).
    void probeSelectedPdf(const std::filesystem::path& path);
    void selectedPdfChoiceFailed();

    // The card probe panel.
    void inspectProbeAlgorithms();
    void selectProbeAlgorithm(std::optional<CardProbeSignatureAlgorithm> algorithm);
    void prepareProbeRun();
    void approveProbeOperation(CardSignatureProbeOperation operation);
    bool canApprove(CardSignatureProbeOperation operation) const;

    // The scenario checklist panel.
    void selectScenario(M0CardScenario scenario);
    bool canPrepareScenario() const;
    void prepareM0Scenario();
    void performM0ScenarioOperation(CardSignatureProbeOperation operation);
    void confirmM0Observation(M0CardLocalObservation observation);

private:
    void applyTokenIdentityUpdate(const TokenIdentityMonitorUpdate& update);
    void resetProbe(std::string status);
    void recordScenarioSnapshot(const M0CardScenarioSnapshot& snapshot);
    void recordSelectedPdfProbe();
    void keep(MainTask<> task);

    MainTask<> observe();
    MainTask<> inspect(TokenIdentityMetadata identity);
    MainTask<> prepareProbe(TokenIdentityMetadata identity, CardProbeSignatureAlgorithm algorithm);
    MainTask<> approve(std::shared_ptr<const M0DiagnosticsCardServices::ProbeRun> run, CardSignatureProbeOperation operation);
    MainTask<> prepareScenario(TokenIdentityMetadata identity, CardProbeSignatureAlgorithm algorithm);
    MainTask<> perform(std::shared_ptr<M0CardScenarioRunner> runner, CardSignatureProbeOperation operation);
    MainTask<> confirm(std::shared_ptr<M0CardScenarioRunner> runner, M0CardLocalObservation observation);

    const AppCapabilitySnapshot capabilities_;
    const M0VersionFacts versions_;
    const std::shared_ptr<TokenIdentityMonitor> monitor_;
    const std::shared_ptr<const M0DiagnosticsCardServices> card_;
    const std::shared_ptr<DiagnosticsRecord> record_;
    MainExecutor& executor_;

    std::optional<std::vector<TokenIdentityMetadata>> previousTokenIdentities_;
    std::shared_ptr<const M0DiagnosticsCardServices::ProbeRun> probeRun_;
    std::shared_ptr<M0CardScenarioRunner> m0ScenarioRunner_;

    // Declared before the tasks: they go first, then the runner joins their work.
    TaskRunner runner_;
    MainTask<> observation_;
    std::vector<MainTask<>> tasks_;
};

} // namespace tesk::app
