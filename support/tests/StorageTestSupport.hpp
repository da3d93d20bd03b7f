#pragma once

#include "support/DocumentStorage.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "support/UtcClock.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace tesk::testing_support {

// Fault points driven by a table: an error number per operation (for its n-th passage, or
// every passage), and a hook told before each performed step.
class ScriptedFaults final : public DocumentStorageFaults {
public:
    std::optional<int> injectedErrno(DocumentStorageOperation operation) override {
        const auto passage = ++passages[operation];
        const auto found = errnos.find(operation);
        if (found != errnos.end() && (found->second.passage == 0 || found->second.passage == passage)) {
            return found->second.errorNumber;
        }
        return std::nullopt;
    }
    void willPerform(DocumentStorageOperation operation) override {
        performed.push_back(operation);
        if (before) {
            before(operation, passages[operation]);
        }
    }

    struct Injection {
        int errorNumber;
        int passage = 0; // 0: every passage
    };
    std::map<DocumentStorageOperation, Injection> errnos;
    std::function<void(DocumentStorageOperation, int passage)> before;
    std::map<DocumentStorageOperation, int> passages;
    std::vector<DocumentStorageOperation> performed;
};

class FixedClock final : public UtcClock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point instant) : instant(instant) {}
    std::chrono::system_clock::time_point now() const override { return instant; }
    std::chrono::system_clock::time_point instant;
};

class RecordingSink final : public TeskDiagnosticSink {
public:
    void record(TeskDiagnosticEvent event) noexcept override {
        std::lock_guard guard(mutex);
        events.push_back(std::move(event));
    }
    std::mutex mutex;
    std::vector<TeskDiagnosticEvent> events;
};

// Runs `action` on a thread of its own and returns its result; when it has not returned within
// `limit` the test program ends at once with a message, so a loop that no longer ends fails
// clearly instead of at the test runner's timeout (the runaway thread cannot be stopped).
template <typename Action>
auto finishWithin(std::chrono::seconds limit, const char* what, Action action) {
    auto result = std::async(std::launch::async, std::move(action));
    if (result.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "%s did not finish within %lld seconds\n", what, static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

} // namespace tesk::testing_support
