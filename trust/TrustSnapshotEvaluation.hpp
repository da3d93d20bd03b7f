#pragma once

#include "platform/TeskError.hpp"
#include "trust/TrustSnapshot.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tesk {

// How an instant is judged against a validity window (of the snapshot or of the cryptographic
// policy).
struct TrustSnapshotPolicy {
    std::uint64_t allowedClockSkewSeconds;
    std::uint64_t expiryWarningSeconds;

    static const TrustSnapshotPolicy standard;

    friend bool operator==(const TrustSnapshotPolicy&, const TrustSnapshotPolicy&) = default;
};

inline constexpr TrustSnapshotPolicy TrustSnapshotPolicy::standard{300, 1209600};

enum class TrustSnapshotState { valid, expiring, expired, future, unsupported };

constexpr auto teskRawValueTable(TrustSnapshotState) {
    using S = TrustSnapshotState;
    return std::to_array<RawValueEntry<S>>({
        {S::valid, "valid"},
        {S::expiring, "expiring"},
        {S::expired, "expired"},
        {S::future, "future"},
        {S::unsupported, "unsupported"},
    });
}

// trust.<raw value>, for example trust.expiring.
TeskDiagnosticCode trustSnapshotStateDiagnosticCode(TrustSnapshotState state);

// The state of a window [validFrom, validUntil) at N whole seconds since 1970.
TrustSnapshotState trustWindowState(TrustInstant validFrom, TrustInstant validUntil, std::uint64_t n,
                                    const TrustSnapshotPolicy& policy);

struct TrustSnapshotEvaluation {
    TrustSnapshotState state;
    // Present for every state but unsupported; shared with the process-wide snapshot.
    std::shared_ptr<const TrustSnapshotPayload> payload;

    static const TrustSnapshotEvaluation unavailable;

    // Pure: the answer for a given (possibly absent) snapshot.
    static TrustSnapshotEvaluation evaluate(std::shared_ptr<const TrustSnapshotPayload> payload,
                                            std::chrono::system_clock::time_point instant,
                                            const TrustSnapshotPolicy& policy);
    // The same for the process-wide shipped snapshot, loading it first if needed.
    static TrustSnapshotEvaluation evaluateBundled(std::chrono::system_clock::time_point instant,
                                                   const TrustSnapshotPolicy& policy);

    friend bool operator==(const TrustSnapshotEvaluation& a, const TrustSnapshotEvaluation& b) {
        return a.state == b.state && (a.payload == b.payload || (a.payload && b.payload && *a.payload == *b.payload));
    }
};

inline const TrustSnapshotEvaluation TrustSnapshotEvaluation::unavailable{TrustSnapshotState::unsupported, nullptr};

// One snapshot resource read at most once: the first call of payload() reads the file (at most
// maximumSnapshotBytes), compares its SHA-256 with the pinned digest, decodes and validates it;
// any failure gives an absent snapshot. Concurrent first callers wait for the one load; the
// result is final. The shipped snapshot is one of these with a location and digest fixed at
// build time.
class TrustSnapshotResource {
public:
    TrustSnapshotResource(std::filesystem::path location, TrustBytes pinnedSha256);

    std::shared_ptr<const TrustSnapshotPayload> payload() const;
    // How many times the load ran (0 or 1); for the tests of once-only loading.
    int loadCount() const noexcept { return loads_.load(); }

    // The load itself, without the once-only guard.
    static std::shared_ptr<const TrustSnapshotPayload> load(const std::filesystem::path& location,
                                                            const TrustBytes& pinnedSha256);

private:
    std::filesystem::path location_;
    TrustBytes pinned_;
    mutable std::once_flag once_;
    mutable std::shared_ptr<const TrustSnapshotPayload> payload_;
    mutable std::atomic<int> loads_{0};
};

// Reads a whole regular file of at most `maximumBytes` whose SHA-256 equals `pinnedSha256`;
// absent otherwise.
std::optional<TrustBytes> trustReadPinnedFile(const std::filesystem::path& location, std::uint64_t maximumBytes,
                                              const TrustBytes& pinnedSha256);

// The shipped service certificates (DER), pinned like the snapshot; empty when unusable. Used to
// find issuers, since the system has no store of the EU trust-service certificates.
std::shared_ptr<const std::vector<TrustBytes>> trustBundledServiceCertificates();

// The folder of the trust resources under the program's resource folder
// (<prefix>/share/tesk, or the build tree's share/tesk when run from the build tree).
std::optional<std::filesystem::path> trustResourceFolder();

} // namespace tesk
