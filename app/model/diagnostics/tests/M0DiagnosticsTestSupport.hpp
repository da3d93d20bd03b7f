#pragma once

// Scripted parts of the diagnostics window: card listings the test hands out one by one, and card
// services whose answers the test sets (a scenario runs on a real runner over a scripted performer).

#include "app/model/diagnostics/M0DiagnosticsModel.hpp"
#include "support/m0/tests/M0TestSupport.hpp"

#include <deque>
#include <functional>
#include <mutex>

namespace tesk::app::testing {

// Each listing gives the next scripted answer (the last one repeats).
class ScriptedListings final : public TokenIdentityEnumerating {
public:
    using Answer = std::function<std::vector<TokenIdentityMetadata>()>;
    void push(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    std::vector<TokenIdentityMetadata> enumerateIdentities() const override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            answer = answers_.size() > 1 ? answers_.front() : answers_.empty() ? Answer{} : answers_.front();
            if (answers_.size() > 1) {
                answers_.pop_front();
            }
        }
        return answer ? answer() : std::vector<TokenIdentityMetadata>{};
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<Answer> answers_;
};

// A watcher that reports no card event.
class QuietWatcher final : public TokenEventWatching {
public:
    BoundedStream<TokenLifecycleEvent> events() const override {
        auto [stream, continuation] = makeBoundedStream<TokenLifecycleEvent>(16);
        return std::move(stream);
    }
};

inline TokenIdentityMetadata diagnosticsIdentity(std::string subject, char digit, std::vector<std::string> keyUsage,
                                                 std::optional<std::int64_t> size = 2048) {
    TokenIdentityMetadata metadata;
    metadata.isTokenBacked = true;
    metadata.certificateSHA256 = std::string(64, digit);
    metadata.subjectSummary = std::move(subject);
    metadata.issuerSummary = "Tesk Test CA";
    metadata.serialNumberHex = "0A1B";
    metadata.publicKeyType = TokenIdentityMetadata::PublicKeyType::rsa;
    metadata.publicKeySizeInBits = size;
    metadata.keyUsage = std::move(keyUsage);
    metadata.persistentReferenceHint = PersistentIdentityHint::make({'p', 'k', 'c', 's'});
    return metadata;
}

// Every RSA algorithm signs and verifies; the classes follow the probe's own policy.
inline RedactedCardProbeAlgorithmMatrix rsaMatrix(std::optional<std::int64_t> size = 2048) {
    RedactedCardProbeAlgorithmMatrix matrix;
    matrix.publicKeyType = TokenIdentityMetadata::PublicKeyType::rsa;
    matrix.publicKeySizeInBits = size;
    for (int i = 0; i < 9; ++i) {
        const auto algorithm = static_cast<CardProbeSignatureAlgorithm>(i);
        const bool rsa = i >= 3;
        matrix.entries.push_back({algorithm, rsa, rsa, cardProbePolicyClass(algorithm, matrix.publicKeyType, size)});
    }
    return matrix;
}

class ScriptedCardServices final : public M0DiagnosticsCardServices {
public:
    std::function<RedactedCardProbeAlgorithmMatrix()> inspection = [] { return rsaMatrix(); };
    std::function<void()> preparation = [] {};
    using Answer = std::function<M0CardScenarioOperationResult(CardSignatureProbeOperation)>;
    // Answers both the probe's operations and the scenario runner's; the test may change it
    // between operations of a prepared run.
    std::shared_ptr<Answer> answer = std::make_shared<Answer>([](CardSignatureProbeOperation op) {
        return M0CardScenarioOperationResult{op, CardProbeSignatureAlgorithm::rsaPSSSHA256, 256};
    });
    std::shared_ptr<tesk::testing::ScriptedClock> clock = std::make_shared<tesk::testing::ScriptedClock>();

    RedactedCardProbeAlgorithmMatrix inspect(const TokenIdentityResolutionHints&) const override { return inspection(); }
    ProbeRun prepareProbe(const TokenIdentityResolutionHints&, CardProbeSignatureAlgorithm algorithm) const override {
        preparation();
        auto answer = this->answer;
        return {inspection(), {algorithm, "Tesk M0 NON-DOCUMENT SIGNATURE PROBE", 32, 77, 77},
                [answer, algorithm](CardSignatureProbeOperation op) {
                    const auto result = (*answer)(op);
                    return VerifiedCardSignatureProbeResult{op, algorithm, 77, result.signatureLength, true};
                }};
    }
    std::shared_ptr<M0CardScenarioRunner> prepareScenario(M0CardScenario scenario, const TokenIdentityResolutionHints&,
                                                          CardProbeSignatureAlgorithm) const override {
        preparation();
        auto performer = std::make_shared<tesk::testing::ScriptedPerformer>();
        performer->answer = [answer = answer](CardSignatureProbeOperation op) { return (*answer)(op); };
        return std::make_shared<M0CardScenarioRunner>(scenario, performer, clock);
    }
};

} // namespace tesk::app::testing
