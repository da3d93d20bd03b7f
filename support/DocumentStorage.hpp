#pragma once

// The storage vocabulary shared by the document workspace and the publisher: the steps that
// have a fault point, the injection interface, the internal failure of those steps, and the
// primitives both use.

#include "platform/RawValue.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tesk {

enum class DocumentStorageOperation {
    createWorkDirectory,
    createSnapshotFile,
    readSourceChunk,
    writeSnapshotChunk,
    syncSnapshot,
    createStagedFile,
    writeStagedChunk,
    syncStagedFile,
    renameIntoDestination,
    createDestinationFile,
    writeDestinationChunk,
    syncDestinationFile,
};

constexpr auto teskRawValueTable(DocumentStorageOperation) {
    using O = DocumentStorageOperation;
    return std::to_array<RawValueEntry<O>>({
        {O::createWorkDirectory, "create-work-directory"},
        {O::createSnapshotFile, "create-snapshot-file"},
        {O::readSourceChunk, "read-source-chunk"},
        {O::writeSnapshotChunk, "write-snapshot-chunk"},
        {O::syncSnapshot, "sync-snapshot"},
        {O::createStagedFile, "create-staged-file"},
        {O::writeStagedChunk, "write-staged-chunk"},
        {O::syncStagedFile, "sync-staged-file"},
        {O::renameIntoDestination, "rename-into-destination"},
        {O::createDestinationFile, "create-destination-file"},
        {O::writeDestinationChunk, "write-destination-chunk"},
        {O::syncDestinationFile, "sync-destination-file"},
    });
}

// Through this a test makes any storage step fail before it is performed, or acts just
// before it (for example changes the file being copied).
class DocumentStorageFaults {
public:
    virtual ~DocumentStorageFaults() = default;
    // An error number makes the step fail with it, without performing it.
    virtual std::optional<int> injectedErrno(DocumentStorageOperation operation) = 0;
    // Told immediately before the step is performed.
    virtual void willPerform(DocumentStorageOperation operation) = 0;
};

// What the application passes: no faults.
class NoDocumentStorageFaults final : public DocumentStorageFaults {
public:
    std::optional<int> injectedErrno(DocumentStorageOperation) override { return std::nullopt; }
    void willPerform(DocumentStorageOperation) override {}
};

// The internal failure of a storage step; translated by the workspace and the publisher
// before it reaches a caller, never shown.
class PosixStorageFailure final : public std::exception {
public:
    enum class Kind { code, sourceChanged, notRegularFile, tooLarge, unrepresentableLength };

    // A system call failed with (or was injected) this error number; the operation is present
    // for steps that have a fault point.
    static PosixStorageFailure code(int errorNumber, std::optional<DocumentStorageOperation> operation) {
        return PosixStorageFailure(Kind::code, errorNumber, operation);
    }
    explicit PosixStorageFailure(Kind kind) : PosixStorageFailure(kind, 0, std::nullopt) {}

    const char* what() const noexcept override { return "storage failure"; }

    Kind kind;
    int errorNumber;
    std::optional<DocumentStorageOperation> operation;

private:
    PosixStorageFailure(Kind k, int e, std::optional<DocumentStorageOperation> o) : kind(k), errorNumber(e), operation(o) {}
};

// Which file an opened document came from.
struct DocumentFileIdentity {
    std::uint64_t deviceIdentifier = 0;
    std::uint64_t inodeNumber = 0;

    static DocumentFileIdentity of(const struct stat& info) noexcept {
        return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    }
    friend bool operator==(const DocumentFileIdentity&, const DocumentFileIdentity&) = default;
};

// An owned POSIX descriptor, closed once.
class UniqueDescriptor {
public:
    UniqueDescriptor() noexcept = default;
    explicit UniqueDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    ~UniqueDescriptor() { reset(); }
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : descriptor_(other.release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }
    int release() noexcept {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    // Closes the held descriptor; the result of close, 0 when none was held.
    int reset(int descriptor = -1) noexcept;

private:
    int descriptor_ = -1;
};

// Asks the fault points: an injected error number ends the step with
// PosixStorageFailure::code(errno, operation); otherwise the step is announced.
void storageFaultPoint(DocumentStorageOperation operation, DocumentStorageFaults& faults);

struct OpenedRegularFile {
    UniqueDescriptor descriptor;
    struct stat status {};
};

// Opens a file for reading without blocking on FIFOs or devices and without changing the
// terminal: code (no operation) when it cannot be opened or examined, notRegularFile,
// tooLarge above maximumByteCount. The descriptor is switched back to blocking mode.
OpenedRegularFile openRegularFileForReading(const std::filesystem::path& path, std::uint64_t maximumByteCount);
// The same relative to a held folder, never following a symbolic link in the last component.
OpenedRegularFile openRegularFileForReadingAt(int directoryDescriptor, const std::string& name,
                                              std::uint64_t maximumByteCount);

// Fault point, then fsync; code(errno, operation) on failure.
void syncFile(int descriptor, DocumentStorageOperation operation, DocumentStorageFaults& faults);

// Writes all bytes in chunks of 1 MiB, each behind the fault point `operation`; a write that
// writes nothing fails with ENOSPC.
void writeDataInChunks(std::span<const std::uint8_t> bytes, int descriptor, DocumentStorageOperation operation,
                       DocumentStorageFaults& faults);

// Writes all of `bytes`, repeating after partial writes; code(errno, operation) on failure.
void writeAll(int descriptor, std::span<const std::uint8_t> bytes, DocumentStorageOperation operation);

// The length and SHA-256 of an opened regular file of `size` bytes, read with pread.
struct StorageDigest {
    std::int64_t length = 0;
    std::vector<std::uint8_t> digest;
};
StorageDigest readBackDigest(int descriptor, std::int64_t size);
// The same, abandoned with workspaceClosed before any chunk read once `stop` is set.
StorageDigest readBackDigest(int descriptor, std::int64_t size, const std::atomic<bool>& stop);

// prefix + 32 lower-case hexadecimal digits from the system random source + suffix.
std::string makeWorkFileName(std::string_view prefix, std::string_view suffix);

// Byte equality without early exit.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

} // namespace tesk

template <>
struct std::hash<tesk::DocumentFileIdentity> {
    std::size_t operator()(const tesk::DocumentFileIdentity& identity) const noexcept {
        return std::hash<std::uint64_t>{}(identity.deviceIdentifier) * 31 + std::hash<std::uint64_t>{}(identity.inodeNumber);
    }
};
