/*
 * Opens regular files for reading, writes and syncs bytes, hashes what a descriptor holds, and
 * makes names for work files. Failed system calls become PosixStorageFailure, built from errno
 * and, on the write and sync paths, the operation under way. Those two paths pass a fault point
 * first, so a DocumentStorageFaults object can make a step fail before it touches the file. Apart
 * from the descriptor an OpenedRegularFile owns, callers pass descriptors in and keep them.
 */
#include "support/DocumentStorage.hpp"

#include "platform/Digest.hpp"
#include "support/DocumentImportError.hpp"
#include "platform/SecureRandom.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace tesk {

namespace {

constexpr std::size_t chunkLimit = 1048576;

// Takes ownership before the first check, so each throw below also closes the descriptor. The
// checks use fstat on the open descriptor, not the path, so they hold for the very file that will
// be read even if the name is replaced meanwhile. A size equal to the maximum passes.
OpenedRegularFile checkOpened(int descriptor, std::uint64_t maximumByteCount) {
    if (descriptor < 0) {
        throw PosixStorageFailure::code(errno, std::nullopt);
    }
    OpenedRegularFile opened{UniqueDescriptor(descriptor), {}};
    if (::fstat(descriptor, &opened.status) != 0) {
        throw PosixStorageFailure::code(errno, std::nullopt);
    }
    if (!S_ISREG(opened.status.st_mode)) {
        throw PosixStorageFailure(PosixStorageFailure::Kind::notRegularFile);
    }
    if (opened.status.st_size < 0 || static_cast<std::uint64_t>(opened.status.st_size) > maximumByteCount) {
        throw PosixStorageFailure(PosixStorageFailure::Kind::tooLarge);
    }
    // O_NONBLOCK only served to refuse FIFOs and devices without waiting on them.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    return opened;
}

} // namespace

// Returns what close gave for the old descriptor, or 0 when none was held, so a caller can notice
// a failed close. The new descriptor is stored either way.
int UniqueDescriptor::reset(int descriptor) noexcept {
    int result = 0;
    if (descriptor_ >= 0) {
        result = ::close(descriptor_);
    }
    descriptor_ = descriptor;
    return result;
}

// An injected error throws before willPerform is called, so that hook runs only for steps about to
// be tried.
void storageFaultPoint(DocumentStorageOperation operation, DocumentStorageFaults& faults) {
    if (const auto injected = faults.injectedErrno(operation)) {
        throw PosixStorageFailure::code(*injected, operation);
    }
    faults.willPerform(operation);
}

OpenedRegularFile openRegularFileForReading(const std::filesystem::path& path, std::uint64_t maximumByteCount) {
    if (path.empty()) {
        throw PosixStorageFailure::code(ENOENT, std::nullopt);
    }
    return checkOpened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), maximumByteCount);
}

// Unlike the path version, O_NOFOLLOW makes the open fail when the last component is a symbolic
// link.
OpenedRegularFile openRegularFileForReadingAt(int directoryDescriptor, const std::string& name,
                                              std::uint64_t maximumByteCount) {
    return checkOpened(
        ::openat(directoryDescriptor, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC),
        maximumByteCount);
}

void syncFile(int descriptor, DocumentStorageOperation operation, DocumentStorageFaults& faults) {
    storageFaultPoint(operation, faults);
    if (::fsync(descriptor) != 0) {
        throw PosixStorageFailure::code(errno, operation);
    }
}

void writeAll(int descriptor, std::span<const std::uint8_t> bytes, DocumentStorageOperation operation) {
    while (!bytes.empty()) {
        const auto written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw PosixStorageFailure::code(errno, operation);
        }
        // Without this, a write that takes nothing would loop forever; it is reported as a full
        // disk.
        if (written == 0) {
            throw PosixStorageFailure::code(ENOSPC, operation);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

// Passes the fault point once per chunk: 2,500,000 bytes give chunks of 1,048,576, 1,048,576 and
// 402,848, so three passes. Empty input passes none.
void writeDataInChunks(std::span<const std::uint8_t> bytes, int descriptor, DocumentStorageOperation operation,
                       DocumentStorageFaults& faults) {
    while (!bytes.empty()) {
        const auto chunk = bytes.first(std::min(bytes.size(), chunkLimit));
        storageFaultPoint(operation, faults);
        writeAll(descriptor, chunk, operation);
        bytes = bytes.subspan(chunk.size());
    }
}

// Uses pread, so the descriptor's own file position does not move. The stop flag is looked at
// before each read, also after an interrupted one, so stopping waits for at most one read. Size 0
// reads nothing and gives the digest of empty input.
StorageDigest readBackDigest(int descriptor, std::int64_t size, const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(size, 1)), chunkLimit));
    PlatformDigest digest(PlatformDigestAlgorithm::sha256);
    std::int64_t offset = 0;
    while (offset < size) {
        if (stop.load(std::memory_order_relaxed)) {
            throw DocumentImportError(DocumentImportError::Reason::workspaceClosed);
        }
        const auto wanted = std::min<std::int64_t>(size - offset, static_cast<std::int64_t>(buffer.size()));
        const auto count = ::pread(descriptor, buffer.data(), static_cast<std::size_t>(wanted), offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw PosixStorageFailure::code(errno, std::nullopt);
        }
        // The file ended before `size` bytes, so it is shorter than the caller measured.
        if (count == 0) {
            throw PosixStorageFailure(PosixStorageFailure::Kind::sourceChanged);
        }
        digest.update(std::span(buffer).first(static_cast<std::size_t>(count)));
        offset += count;
    }
    StorageDigest result{offset, digest.finish()};
    if (result.digest.size() != 32) {
        throw PosixStorageFailure(PosixStorageFailure::Kind::unrepresentableLength);
    }
    return result;
}

StorageDigest readBackDigest(int descriptor, std::int64_t size) {
    const std::atomic<bool> never{false};
    return readBackDigest(descriptor, size, never);
}

std::string makeWorkFileName(std::string_view prefix, std::string_view suffix) {
    std::string name(prefix);
    for (int i = 0; i < 2; ++i) {
        std::array<char, 16> digits{};
        digits.fill('0');
        std::array<char, 16> raw{};
        const auto value = platformSecureRandomUInt64();
        const auto end = std::to_chars(raw.data(), raw.data() + raw.size(), value, 16).ptr;
        const auto length = static_cast<std::size_t>(end - raw.data());
        // to_chars writes no leading zeros, so the digits are right-aligned over the '0' fill:
        // 0x2af has length 3, lands at index 13 and gives 00000000000002af. The random part is
        // thus 32 characters each time.
        std::copy(raw.data(), end, digits.data() + (16 - length));
        name.append(digits.data(), digits.size());
    }
    name += suffix;
    return name;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    // Differing bits are gathered with OR and never cleared, so the loop runs to the end wherever
    // the first mismatch lies; volatile keeps the compiler from leaving early. Only a length
    // mismatch returns sooner.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

} // namespace tesk
