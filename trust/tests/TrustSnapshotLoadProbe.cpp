// Runs one snapshot load in its own process, as a program would at start-up, and reports it:
//   trust_snapshot_load_probe <file> <pinned sha-256 hex>   a resource loaded by 8 threads at once
//   trust_snapshot_load_probe --bundled                     the shipped snapshot
// Output: "present <services> loads=<n>" or "absent loads=<n>", then the state at the window's
// middle ("state=valid") or "state=unsupported".
#include "trust/TrustSnapshotEvaluation.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace tesk;

int main(int argc, char** argv) {
    std::shared_ptr<const TrustSnapshotPayload> payload;
    int loads = 1;
    if (argc == 2 && std::string(argv[1]) == "--bundled") {
        payload = TrustSnapshotPayload::bundled();
        if (payload != TrustSnapshotPayload::bundled()) {
            return 2;
        }
    } else if (argc == 3) {
        TrustBytes pinned;
        const std::string hex = argv[2];
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            pinned.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        const TrustSnapshotResource resource(argv[1], pinned);
        std::vector<std::thread> threads;
        std::vector<std::shared_ptr<const TrustSnapshotPayload>> seen(8);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&, i] { seen[i] = resource.payload(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (const auto& each : seen) {
            if (each != seen.front()) {
                return 2;
            }
        }
        payload = seen.front();
        loads = resource.loadCount();
    } else {
        return 64;
    }
    if (payload) {
        std::printf("present %zu loads=%d\n", payload->services.size(), loads);
        const auto middle = payload->validFrom.secondsSince1970() / 2 + payload->validUntil.secondsSince1970() / 2;
        const auto evaluation = TrustSnapshotEvaluation::evaluate(
            payload, std::chrono::system_clock::time_point(std::chrono::seconds(middle)),
            TrustSnapshotPolicy{0, 0});
        std::printf("state=%s\n", std::string(rawValue(evaluation.state)).c_str());
    } else {
        std::printf("absent loads=%d\n", loads);
        const auto evaluation =
            TrustSnapshotEvaluation::evaluate(nullptr, std::chrono::system_clock::now(), TrustSnapshotPolicy::standard);
        std::printf("state=%s\n", std::string(rawValue(evaluation.state)).c_str());
    }
    return 0;
}
