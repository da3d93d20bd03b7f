#pragma once

#include "support/m0/M0CardScenarioRunner.hpp"
#include "support/tests/token/TokenTestSupport.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

namespace tesk::testing {

// The hints of the listed identity whose subject is `subject`, with the cards in `labels` shown.
inline TokenIdentityResolutionHints hintsOf(const std::string& subject) {
    for (const auto& metadata : TokenIdentityRepository(TestTokens::card()).enumerateIdentities()) {
        if (metadata.subjectSummary == subject) {
            return TokenIdentityResolutionHints::from(metadata);
        }
    }
    throw std::runtime_error("no identity " + subject);
}

// A nonce source that gives what it was made with, or fails with the given status.
class FixedNonce final : public CardProbeNonceGenerating {
public:
    explicit FixedNonce(std::vector<std::uint8_t> nonce, std::optional<std::uint64_t> failure = std::nullopt)
        : nonce_(std::move(nonce)), failure_(failure) {}
    std::vector<std::uint8_t> makeNonce() const override {
        if (failure_) {
            throw CardSignatureProbeError::withStatus(CardSignatureProbeErrorReason::randomGenerationFailed, *failure_);
        }
        return nonce_;
    }

private:
    std::vector<std::uint8_t> nonce_;
    std::optional<std::uint64_t> failure_;
};

inline std::filesystem::path scratchFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("tesk-m0-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Runs a shell command; its exit status and standard output.
inline std::pair<int, std::string> runCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pipe == nullptr ? -1 : ::pclose(pipe);
    return {status, output};
}

// A monotonic clock the test moves by hand.
class ScriptedClock final : public M0MonotonicClock {
public:
    explicit ScriptedClock(std::uint64_t start = 5'000'000'000) : now_(start) {}
    std::uint64_t uptimeNanoseconds() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::uint64_t nanoseconds) {
        std::lock_guard lock(mutex_);
        now_ += nanoseconds;
    }
    void set(std::uint64_t value) {
        std::lock_guard lock(mutex_);
        now_ = value;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t now_;
};

// Answers each operation as the test says: a result or an error to throw.
class ScriptedPerformer final : public M0CardScenarioOperationPerforming {
public:
    std::function<M0CardScenarioOperationResult(CardSignatureProbeOperation)> answer = [](CardSignatureProbeOperation op) {
        return M0CardScenarioOperationResult{op, CardProbeSignatureAlgorithm::rsaPSSSHA512, 384};
    };
    int calls = 0;
    M0CardScenarioOperationResult perform(CardSignatureProbeOperation op) override {
        ++calls;
        return answer(op);
    }
};

} // namespace tesk::testing
