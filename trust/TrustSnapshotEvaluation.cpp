#include "trust/TrustSnapshotEvaluation.hpp"

#include "platform/Digest.hpp"
#include "trust/TrustSnapshotError.hpp"
#include "trust/TrustSnapshotSchema.hpp"
#include "TeskBuildPaths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tesk {

namespace {

TrustBytes bytesOfHex(std::string_view hex) {
    TrustBytes out;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(value(hex[i]) * 16 + value(hex[i + 1])));
    }
    return out;
}

bool constantTimeEqual(const TrustBytes& a, const TrustBytes& b) {
    if (a.size() != b.size()) {
        return false;
    }
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace

TeskDiagnosticCode trustSnapshotStateDiagnosticCode(TrustSnapshotState state) {
    return TeskDiagnosticCode(TeskErrorDomain::trust, rawValue(state));
}

TrustSnapshotState trustWindowState(TrustInstant validFrom, TrustInstant validUntil, std::uint64_t n,
                                    const TrustSnapshotPolicy& policy) {
    if (n + policy.allowedClockSkewSeconds < validFrom.secondsSince1970()) {
        return TrustSnapshotState::future;
    }
    // The skew never widens the end of the window.
    if (validUntil.secondsSince1970() <= n) {
        return TrustSnapshotState::expired;
    }
    if (n + policy.expiryWarningSeconds >= validUntil.secondsSince1970()) {
        return TrustSnapshotState::expiring;
    }
    return TrustSnapshotState::valid;
}

TrustSnapshotEvaluation TrustSnapshotEvaluation::evaluate(std::shared_ptr<const TrustSnapshotPayload> payload,
                                                          std::chrono::system_clock::time_point instant,
                                                          const TrustSnapshotPolicy& policy) {
    if (!payload) {
        return unavailable;
    }
    const auto state =
        trustWindowState(payload->validFrom, payload->validUntil, trustWholeSecondsSince1970(instant), policy);
    return {state, std::move(payload)};
}

TrustSnapshotEvaluation TrustSnapshotEvaluation::evaluateBundled(std::chrono::system_clock::time_point instant,
                                                                 const TrustSnapshotPolicy& policy) {
    return evaluate(TrustSnapshotPayload::bundled(), instant, policy);
}

std::optional<TrustBytes> trustReadPinnedFile(const std::filesystem::path& location, std::uint64_t maximumBytes,
                                              const TrustBytes& pinnedSha256) {
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > maximumBytes) {
        return std::nullopt;
    }
    // Read one byte beyond the cap so that a file that grew since fstat is still refused.
    TrustBytes bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled != static_cast<std::size_t>(status.st_size)) {
        return std::nullopt;
    }
    bytes.resize(filled);
    const auto digest = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, bytes);
    if (!constantTimeEqual(digest, pinnedSha256)) {
        return std::nullopt;
    }
    return bytes;
}

TrustSnapshotResource::TrustSnapshotResource(std::filesystem::path location, TrustBytes pinnedSha256)
    : location_(std::move(location)), pinned_(std::move(pinnedSha256)) {}

std::shared_ptr<const TrustSnapshotPayload> TrustSnapshotResource::payload() const {
    std::call_once(once_, [this] {
        loads_.fetch_add(1);
        payload_ = load(location_, pinned_);
    });
    return payload_;
}

std::shared_ptr<const TrustSnapshotPayload> TrustSnapshotResource::load(const std::filesystem::path& location,
                                                                        const TrustBytes& pinnedSha256) {
    const auto& limits = TrustSnapshotLimits::standard;
    const auto bytes =
        trustReadPinnedFile(location, static_cast<std::uint64_t>(limits.maximumSnapshotBytes), pinnedSha256);
    if (!bytes) {
        return nullptr;
    }
    try {
        auto payload = TrustSnapshotPayload::decode(std::span<const std::uint8_t>(*bytes));
        TrustSnapshotSchema::validate(payload, limits);
        return std::make_shared<const TrustSnapshotPayload>(std::move(payload));
    } catch (const TrustSnapshotError&) {
        return nullptr;
    } catch (const TrustSnapshotDecodingError&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::optional<std::filesystem::path> trustResourceFolder() {
    // <prefix>/share/tesk beside the program's bin folder; the build tree's share/tesk only for
    // a program that itself lies in that build tree. Never a folder chosen by the environment.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    const auto installed = executable.parent_path().parent_path() / "share" / "tesk";
    if (std::filesystem::is_directory(installed, error)) {
        return installed / "TeskCore_TeskTrust.bundle";
    }
    const std::filesystem::path buildShare(TESK_BUILD_SHARE_DIR);
    const auto buildRoot = buildShare.parent_path().parent_path();
    const auto [rootEnd, exeAt] = std::mismatch(buildRoot.begin(), buildRoot.end(), executable.begin(), executable.end());
    if (rootEnd == buildRoot.end() && std::filesystem::is_directory(buildShare, error)) {
        return buildShare / "TeskCore_TeskTrust.bundle";
    }
    return std::nullopt;
}

std::shared_ptr<const TrustSnapshotPayload> TrustSnapshotPayload::bundled() {
    // The location and digest are fixed when the program is built; nothing outside the
    // program's own resource folder is ever read.
    static const auto folder = trustResourceFolder();
    static const TrustSnapshotResource resource(folder ? *folder / "qualification-snapshot.json" : std::filesystem::path(),
                                                bytesOfHex(TESK_TRUST_SNAPSHOT_SHA256));
    if (!folder) {
        // No resource folder: nothing is read, least of all a relative path.
        return nullptr;
    }
    return resource.payload();
}

std::shared_ptr<const std::vector<TrustBytes>> trustBundledServiceCertificates() {
    static const auto certificates = [] {
        auto list = std::make_shared<std::vector<TrustBytes>>();
        const auto folder = trustResourceFolder();
        if (!folder) {
            return std::shared_ptr<const std::vector<TrustBytes>>(std::move(list));
        }
        // The file is a plain concatenation of DER certificates, each a SEQUENCE with a
        // definite length; the pinned digest vouches for it, the split only has to be exact.
        const auto bytes = trustReadPinnedFile(*folder / "qualification-certificates.der", 64u << 20,
                                               bytesOfHex(TESK_TRUST_CERTIFICATES_SHA256));
        if (bytes) {
            std::size_t at = 0;
            while (at < bytes->size()) {
                if (bytes->size() - at < 2 || (*bytes)[at] != 0x30) {
                    list->clear();
                    break;
                }
                std::size_t length = (*bytes)[at + 1];
                std::size_t header = 2;
                if (length & 0x80) {
                    const std::size_t count = length & 0x7F;
                    if (count == 0 || count > 4 || bytes->size() - at < 2 + count) {
                        list->clear();
                        break;
                    }
                    length = 0;
                    for (std::size_t k = 0; k < count; ++k) {
                        length = length << 8 | (*bytes)[at + 2 + k];
                    }
                    header += count;
                }
                if (bytes->size() - at - header < length) {
                    list->clear();
                    break;
                }
                list->emplace_back(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes->begin() + static_cast<std::ptrdiff_t>(at + header + length));
                at += header + length;
            }
        }
        return std::shared_ptr<const std::vector<TrustBytes>>(std::move(list));
    }();
    return certificates;
}

} // namespace tesk
