/*
 * Keeps private, verified copies of documents in a randomly named, locked folder below a work
 * root. Construction opens the root and creates the folder; imports and staging then write a file
 * there, sync it, reopen it by name and compare its SHA-256 before returning it. Low-level steps
 * throw PosixStorageFailure, which the public methods translate into import or publication errors.
 * One mutex serializes the work, while an atomic stop flag lets close interrupt an import that
 * holds it. The flock on the lock file tells other instances' sweeps that a folder is in use;
 * folders whose lock can be taken are removed.
 */
#include "support/DocumentWorkspace.hpp"

#include "support/DocumentFileName.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tesk {

namespace {

// Upper bound of the copy buffer, so memory use stays at 1 MiB however large the source is.
constexpr std::size_t chunkLimit = 1048576;
// A directory with more entries than this is refused as a whole, not listed in part.
constexpr std::size_t maximumListedNames = 4096;
// With O_NOFOLLOW and O_DIRECTORY the open fails when the last path component is a symbolic link
// or not a directory. Links in earlier components are still followed.
constexpr int directoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
constexpr const char* lockFileName = "owner.lock";
constexpr const char* workPrefix = "work-";
// A folder is built and locked under this prefix, which no sweep looks at, and only then
// renamed to its "work-" name: a sweeping instance never sees a work folder whose lock is not
// yet held.
constexpr const char* creatingPrefix = "creating-";

using ImportReason = DocumentImportError::Reason;
using PublicationReason = DocumentPublicationError::Reason;
using Kind = PosixStorageFailure::Kind;

// Upper-case digits are refused, because makeWorkFileName produces lower-case ones only.
bool isLowerHexDigit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts exactly "work-" and 32 digits, 37 characters together. This is the first gate before a
// folder may be removed, so a "creating-" folder or anything a user put into the root never
// passes.
bool isWorkFolderName(std::string_view name) noexcept {
    constexpr std::string_view prefix = "work-";
    return name.size() == prefix.size() + 32 && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), isLowerHexDigit);
}

// Accepts "snapshot-" + 32 digits + ".pdf" (45 characters) or "staged-" + 32 digits + ".pdf" (43).
// The length is checked first, which keeps the iterator arithmetic on prefix and suffix within the
// name.
bool isOwnedFileName(std::string_view name) noexcept {
    for (const std::string_view prefix : {std::string_view("snapshot-"), std::string_view("staged-")}) {
        if (name.size() == prefix.size() + 32 + 4 && name.starts_with(prefix) && name.ends_with(".pdf") &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - 4, isLowerHexDigit)) {
            return true;
        }
    }
    return false;
}

// Creates each missing component with mode 0700; failures are left to the open that follows.
void createDirectories(const std::filesystem::path& path) {
    // Grows the path one component at a time: "/a/b" tries "/", "/a" and "/a/b". A component that
    // exists makes mkdir fail with EEXIST, which is as harmless here as success.
    std::filesystem::path partial;
    for (const auto& component : path) {
        partial /= component;
        if (!partial.empty()) {
            ::mkdir(partial.c_str(), 0700);
        }
    }
}

// Our own directory, nobody else's and not reachable by anyone else; group and other bits
// are removed when present.
bool checkPrivateDirectory(int descriptor) {
    // Works on the open descriptor, not on a path, so the directory examined is the one later
    // used. The owner must be the effective user, since only then can the mode be relied on.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    // For example mode 0755 has 055 left under the mask, is set to 0700 and examined again. The
    // second fstat matters: a file system may accept fchmod without applying it, and then the
    // final test returns false.
    if ((info.st_mode & 077) != 0) {
        if (::fchmod(descriptor, 0700) != 0 || ::fstat(descriptor, &info) != 0) {
            return false;
        }
    }
    return (info.st_mode & 077) == 0;
}

// The names in a directory (raw bytes, without "." and ".."); at most 4096.
std::vector<std::string> listDirectoryEntries(int directoryDescriptor) {
    // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
    // descriptor stays open. A duplicate shares its read position with the original, hence the
    // rewind before reading; without it a second listing of the same directory could start at the
    // end.
    const int duplicate = ::dup(directoryDescriptor);
    if (duplicate < 0) {
        throw PosixStorageFailure::code(errno, std::nullopt);
    }
    DIR* stream = ::fdopendir(duplicate);
    if (stream == nullptr) {
        // errno is saved before close can overwrite it. The duplicate is still ours here, because
        // a failed fdopendir does not take it over.
        const int error = errno;
        ::close(duplicate);
        throw PosixStorageFailure::code(error, std::nullopt);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    ::rewinddir(stream);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        // The 4097th name ends the listing with EFBIG. Callers thus never act on a partial list: a
        // removal returns false, and a sweep reports one refusal.
        if (names.size() == maximumListedNames) {
            throw PosixStorageFailure::code(EFBIG, std::nullopt);
        }
        names.emplace_back(name);
    }
    return names;
}

// A folder of the work root that we may remove: a work folder name, a real directory (not a
// link) of ours on the root's device, opened as the very object examined.
UniqueDescriptor openOwnedWorkDirectory(const std::string& name, int rootDescriptor, std::uint64_t device) {
    if (!isWorkFolderName(name)) {
        return {};
    }
    // The entry is examined without following links, then opened, then examined again through the
    // descriptor. Equal device and inode numbers prove that nothing was swapped in between. The
    // device test also refuses another file system mounted under a work folder's name.
    struct stat before {};
    if (::fstatat(rootDescriptor, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(before.st_mode) ||
        before.st_uid != ::geteuid() || static_cast<std::uint64_t>(before.st_dev) != device) {
        return {};
    }
    // An empty descriptor is the only sign of refusal; callers do not learn which check failed.
    UniqueDescriptor folder(::openat(rootDescriptor, name.c_str(), directoryFlags));
    struct stat after {};
    if (!folder || ::fstat(folder.get(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        return {};
    }
    return folder;
}

// Removes the folder's own files and empty folders (never descending) and then the folder;
// false when anything stays. `heldLock`, the folder's lock file held open by the caller, is closed
// before that file goes: a file system that keeps an open file's data under a hidden name in the
// folder until it is closed (FUSE's) would otherwise leave the folder not empty. Another process's
// sweep may take the lock as it is let go and remove the folder too: what it removed first counts.
bool removeWorkDirectory(const std::string& name, int rootDescriptor, std::uint64_t device, UniqueDescriptor* heldLock = nullptr) {
    // The ownership checks are repeated here for each removal, even when the caller has just
    // opened the same folder, so every path to deletion passes them.
    UniqueDescriptor folder = openOwnedWorkDirectory(name, rootDescriptor, device);
    if (!folder) {
        return false;
    }
    std::vector<std::string> entries;
    try {
        entries = listDirectoryEntries(folder.get());
    } catch (const PosixStorageFailure&) {
        return false;
    }
    // The lock file last.
    std::stable_partition(entries.begin(), entries.end(), [](const std::string& entry) { return entry != lockFileName; });
    // Becomes false once any entry stays, but the loop goes on and removes what it can. ENOENT
    // counts as removed, because another sweep may be clearing the same folder.
    bool removedAll = true;
    for (const auto& entry : entries) {
        // Letting the lock go tells other instances that the folder is free to remove. If
        // something could not be deleted, the loop ends first, so both the lock file and the
        // caller's lock remain.
        if (entry == lockFileName && heldLock != nullptr) {
            // Held as long as anything else stays.
            if (!removedAll) {
                break;
            }
            heldLock->reset();
        }
        struct stat info {};
        bool removed = false;
        if (::fstatat(folder.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // Only regular files and directories of this user on the root's device are removed.
            // Links, sockets and other kinds leave `removed` false, and a directory that is not
            // empty fails in unlinkat, so its contents are untouched.
            if (info.st_uid == ::geteuid() && static_cast<std::uint64_t>(info.st_dev) == device) {
                if (S_ISREG(info.st_mode)) {
                    removed = ::unlinkat(folder.get(), entry.c_str(), 0) == 0 || errno == ENOENT;
                } else if (S_ISDIR(info.st_mode)) {
                    removed = ::unlinkat(folder.get(), entry.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
                }
            }
        } else {
            removed = errno == ENOENT;
        }
        removedAll = removedAll && removed;
    }
    folder.reset();
    if (!removedAll) {
        return false;
    }
    // Retries only when a held lock was passed in and the folder is reported as not empty. There
    // are at most 21 attempts with 20 pauses of 10 ms, so about 200 ms before giving up.
    for (int attempt = 0;; ++attempt) {
        if (::unlinkat(rootDescriptor, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            return true;
        }
        // Such a file system lets the hidden file go once the lock file's close has reached it,
        // which it may take after the removal of its name: moments later.
        if (heldLock == nullptr || (errno != ENOTEMPTY && errno != EEXIST) || attempt == 20) {
            return false;
        }
        ::usleep(10000);
    }
}

// Renames without replacing anything; where the file system lacks the flag, a lookup
// followed by a plain rename (the names are random, so the gap between them is moot).
int renameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
    // Returns 0 or an error number, not -1, so callers compare the result directly and need not
    // read errno.
    if (::renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // EINVAL and ENOSYS mean that the flag or the call is not supported. Any other error, such as
    // EEXIST for a taken name, is a real answer and goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    struct stat info {};
    if (::fstatat(toDirectory, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(fromDirectory, from, toDirectory, to) == 0 ? 0 : errno;
}

// Maps a failed step to the reason shown to callers. The operation decides, not the error number:
// ENOSPC while writing a chunk gives snapshotWriteFailed, while ENOSPC on creating the file gives
// workDirectoryUnusable.
ImportReason importReasonFor(const PosixStorageFailure& failure) {
    switch (failure.kind) {
    case Kind::code:
        // Without an operation the failure came from opening or examining a file, which is
        // reported as an unreadable source.
        if (!failure.operation) {
            return ImportReason::sourceUnreadable;
        }
        switch (*failure.operation) {
        case DocumentStorageOperation::createWorkDirectory:
        case DocumentStorageOperation::createSnapshotFile:
            return ImportReason::workDirectoryUnusable;
        case DocumentStorageOperation::readSourceChunk:
            return ImportReason::sourceUnreadable;
        // For an import this covers the remaining steps, writing chunks and syncing the snapshot.
        default:
            return ImportReason::snapshotWriteFailed;
        }
    case Kind::sourceChanged:
        return ImportReason::sourceChangedDuringImport;
    case Kind::notRegularFile:
        return ImportReason::sourceNotRegularFile;
    case Kind::tooLarge:
    case Kind::unrepresentableLength:
        return ImportReason::sourceTooLarge;
    }
    return ImportReason::sourceUnreadable;
}

// Only a full disk or an exhausted quota is told apart, as the user can act on it. Everything else
// means that the staged file cannot be relied on.
PublicationReason stagingReasonFor(const PosixStorageFailure& failure) {
    if (failure.kind == Kind::code && (failure.errorNumber == ENOSPC || failure.errorNumber == EDQUOT)) {
        return PublicationReason::destinationOutOfSpace;
    }
    return PublicationReason::stagedDocumentUnusable;
}

// The change time is compared as well because a writer can set the modification time back but not
// the change time. The access time is left out, since reading the file may itself alter it.
bool sameStatus(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What was read from the source: on success `length` equals the size at opening, and `digest`
// holds 32 bytes.
struct CopyResult {
    std::int64_t length = 0;
    std::vector<std::uint8_t> digest;
};

// Copies the user's file into the snapshot while hashing it; the file must neither shrink,
// grow nor change in any other way meanwhile.
CopyResult copyAndHash(int sourceDescriptor, const struct stat& opened, int snapshotDescriptor,
                       DocumentStorageFaults& faults, const std::atomic<bool>& stop) {
    const std::int64_t size = opened.st_size;
    // Sized to the file, but at least 1 byte and at most 1 MiB, so an empty source still gets a
    // usable buffer.
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(size, 1)), chunkLimit));
    PlatformDigest digest(PlatformDigestAlgorithm::sha256);
    std::int64_t offset = 0;
    // pread leaves the descriptor's position alone, so `offset` is the only record of progress.
    // Calls interrupted by a signal are repeated; other errors come back as a negative count with
    // errno set.
    const auto readAt = [&](std::uint8_t* into, std::size_t count, std::int64_t at) {
        for (;;) {
            const auto result = ::pread(sourceDescriptor, into, count, at);
            if (result >= 0 || errno != EINTR) {
                return result;
            }
        }
    };
    // Copies up to the size seen at opening. With 2.5 MiB and full reads the chunks are 1 MiB, 1
    // MiB and 0.5 MiB; a short read only makes for more rounds, as `offset` advances by what was
    // actually read.
    while (offset < size) {
        storageFaultPoint(DocumentStorageOperation::readSourceChunk, faults);
        // Checked before each read, so close waits for about one chunk at most and not for the
        // whole file. Relaxed order suffices, as the flag publishes no other data.
        if (stop.load(std::memory_order_relaxed)) {
            throw DocumentImportError(ImportReason::workspaceClosed);
        }
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, static_cast<std::int64_t>(buffer.size())));
        const auto count = readAt(buffer.data(), wanted, offset);
        if (count < 0) {
            throw PosixStorageFailure::code(errno, DocumentStorageOperation::readSourceChunk);
        }
        // End of file before the expected size means that the file was shortened during the copy.
        if (count == 0) {
            throw PosixStorageFailure(Kind::sourceChanged);
        }
        // Hash and snapshot are fed from the same buffer, so the digest describes exactly the
        // bytes handed to the write, not a second read of the source.
        const auto chunk = std::span(buffer).first(static_cast<std::size_t>(count));
        digest.update(chunk);
        storageFaultPoint(DocumentStorageOperation::writeSnapshotChunk, faults);
        writeAll(snapshotDescriptor, chunk, DocumentStorageOperation::writeSnapshotChunk);
        offset += count;
    }
    // Tries to read one byte just past the expected end; getting one means the file has grown.
    // This also runs for an empty source, for which the loop above does nothing.
    storageFaultPoint(DocumentStorageOperation::readSourceChunk, faults);
    std::uint8_t extra = 0;
    const auto beyond = readAt(&extra, 1, size);
    if (beyond < 0) {
        throw PosixStorageFailure::code(errno, DocumentStorageOperation::readSourceChunk);
    }
    if (beyond > 0) {
        throw PosixStorageFailure(Kind::sourceChanged);
    }
    struct stat after {};
    if (::fstat(sourceDescriptor, &after) != 0) {
        throw PosixStorageFailure::code(errno, std::nullopt);
    }
    // Catches a rewrite in place that kept the length, which neither of the read checks can
    // notice.
    if (!sameStatus(opened, after)) {
        throw PosixStorageFailure(Kind::sourceChanged);
    }
    CopyResult result{offset, digest.finish()};
    // Callers build a fingerprint from these bytes and dereference the result unchecked, so any
    // other length must stop here.
    if (result.digest.size() != 32) {
        throw PosixStorageFailure(Kind::unrepresentableLength);
    }
    return result;
}

// A file being created in the work folder: removed again unless kept.
class CreatedFile {
public:
    // Construct it only after the exclusive create has succeeded: the destructor unlinks the name,
    // and after a failed create that name could belong to another file. `folder` is borrowed and
    // must stay open for the object's lifetime.
    CreatedFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    ~CreatedFile() {
        if (!kept_) {
            descriptor.reset();
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;

    // Call this last, after everything that can throw; until then any exception removes the file.
    void keep() noexcept { kept_ = true; }
    // Closes the written file; a failing close is a failed write (the data may not be there).
    void closeWritten(DocumentStorageOperation operation) {
        if (descriptor.reset() != 0) {
            throw PosixStorageFailure::code(errno, operation);
        }
    }

    UniqueDescriptor descriptor;

private:
    int folder_;
    std::string name_;
    bool kept_ = false;
};

} // namespace

// Passes on the size bucket, not the exact byte count.
std::vector<TeskDiagnosticField> DocumentSnapshot::sizeDiagnosticField() const {
    return {TeskDiagnosticField("snapshot-size", TeskDiagnosticValue::size(teskSizeBucket(byteCount.rawValue())))};
}

std::vector<TeskDiagnosticField> StagedDocument::sizeDiagnosticField() const {
    return {TeskDiagnosticField("staged-size", TeskDiagnosticValue::size(teskSizeBucket(byteCount.rawValue())))};
}

std::filesystem::path DocumentWorkspace::defaultWorkRoot() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // A relative value is skipped as if it were unset. With HOME=/home/u and no data home the
    // result is /home/u/.local/share/Tesk/Work. With neither usable the path is empty, which the
    // constructor refuses with workRootUnusable.
    if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) {
        base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && std::filesystem::path(home).is_absolute()) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "Tesk" / "Work";
}

const TeskDiagnosticCategory& DocumentWorkspace::diagnosticCategory() {
    static const TeskDiagnosticCategory category("io", "document-workspace");
    return category;
}

DocumentWorkspace::DocumentWorkspace(std::filesystem::path workRoot, std::shared_ptr<const UtcClock> clock,
                                     TeskInputLimits limits, std::shared_ptr<DocumentStorageFaults> faults,
                                     std::shared_ptr<TeskDiagnosticSink> diagnostics,
                                     std::optional<TeskCorrelationIdentifier> correlation)
    : workRoot_(std::move(workRoot)), clock_(std::move(clock)), limits_(limits), faults_(std::move(faults)),
      diagnostics_(std::move(diagnostics)), correlation_(std::move(correlation)) {
    teskPrecondition(clock_ != nullptr && faults_ != nullptr, "document workspace without clock or fault points");
    if (workRoot_.empty()) {
        throw DocumentImportError(ImportReason::workRootUnusable);
    }
    // Errors are not looked at here, because the open and the privacy check that follow fail if
    // the root is missing or unsuitable.
    createDirectories(workRoot_);
    rootDescriptor_ = UniqueDescriptor(::open(workRoot_.c_str(), directoryFlags));
    if (!rootDescriptor_ || !checkPrivateDirectory(rootDescriptor_.get())) {
        throw DocumentImportError(ImportReason::workRootUnusable);
    }
    struct stat root {};
    if (::fstat(rootDescriptor_.get(), &root) != 0) {
        throw DocumentImportError(ImportReason::workRootUnusable);
    }
    // Each later removal compares against this device number, and staged documents carry the
    // root's identity.
    rootDeviceIdentifier_ = static_cast<std::uint64_t>(root.st_dev);
    rootIdentity_ = DocumentFileIdentity::of(root);
    try {
        createWorkFolder();
    } catch (const PosixStorageFailure&) {
        throw DocumentImportError(ImportReason::workDirectoryUnusable);
    }
    // Set only after createWorkFolder, which chooses directoryName_.
    directoryUrl_ = workRoot_ / directoryName_;
}

// Closing the lock descriptor gives up the flock, but nothing is deleted here. A workspace
// destroyed without close leaves its folder for a later sweep.
DocumentWorkspace::~DocumentWorkspace() {
    lockDescriptor_.reset();
    directoryDescriptor_.reset();
    rootDescriptor_.reset();
}

// Runs in a fixed order: make the folder under its temporary name, create the lock file, lock it,
// then rename. An flock belongs to the open file and not to its path, so it survives both the
// rename and the move into lockDescriptor_.
void DocumentWorkspace::createWorkFolder() {
    storageFaultPoint(DocumentStorageOperation::createWorkDirectory, *faults_);
    const int root = rootDescriptor_.get();
    const auto fail = [](int error) { throw PosixStorageFailure::code(error, DocumentStorageOperation::createWorkDirectory); };

    std::string pending;
    // Only a name collision is retried, at most 8 times; any other error ends the attempt at once.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 8) {
            fail(EEXIST);
        }
        pending = makeWorkFileName(creatingPrefix, "");
        if (::mkdirat(root, pending.c_str(), 0700) == 0) {
            break;
        }
        if (errno != EEXIST) {
            fail(errno);
        }
    }
    // Until the rename succeeds, a failure removes what was made here.
    UniqueDescriptor folder(::openat(root, pending.c_str(), directoryFlags));
    UniqueDescriptor lock;
    bool lockCreated = false;
    // Always leaves by throwing, so the code after each call can rely on the step having
    // succeeded. The error arrives as an argument because the clean-up calls may overwrite errno.
    const auto undo = [&](int error) {
        lock.reset();
        if (lockCreated && folder) {
            ::unlinkat(folder.get(), lockFileName, 0);
        }
        folder.reset();
        ::unlinkat(root, pending.c_str(), AT_REMOVEDIR);
        fail(error);
    };
    if (!folder) {
        undo(errno);
    }
    lock = UniqueDescriptor(
        ::openat(folder.get(), lockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) {
        undo(errno);
    }
    // From here on the lock file is known to be ours, and only then may `undo` unlink it.
    lockCreated = true;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        undo(errno);
    }
    for (int attempt = 0;; ++attempt) {
        if (attempt == 8) {
            undo(EEXIST);
        }
        std::string name = makeWorkFileName(workPrefix, "");
        const int error = renameNoReplace(root, pending.c_str(), root, name.c_str());
        if (error == 0) {
            directoryName_ = std::move(name);
            break;
        }
        // A taken name leads to a new random one; the folder keeps its temporary name and its lock
        // between attempts.
        if (error != EEXIST && error != ENOTEMPTY) {
            undo(error);
        }
    }
    // The members are set only after the rename, so a failure before it leaves them empty.
    directoryDescriptor_ = std::move(folder);
    lockDescriptor_ = std::move(lock);
}

// Takes no lock on purpose: an import holds the mutex for its whole run and must still see the
// flag. Staging does not look at it.
void DocumentWorkspace::stopImports() noexcept { importsStopped_.store(true, std::memory_order_relaxed); }

// Raises the stop flag before waiting for the mutex, otherwise it would wait until a running
// import had copied everything. closeResult_ also marks the workspace as closed, so a second call
// returns the first result without another removal.
bool DocumentWorkspace::close() {
    stopImports();
    std::lock_guard guard(mutex_);
    if (!closeResult_) {
        // The folder's descriptor stays until destruction, on a folder without a name; the lock
        // goes with its file.
        closeResult_ = removeWorkDirectory(directoryName_, rootDescriptor_.get(), rootDeviceIdentifier_, &lockDescriptor_);
    }
    return *closeResult_;
}

// Meant for use after close; before it the answer is false and nothing is touched. At least one
// attempt is made even with a wait of zero. The mutex stays held throughout, so other calls block
// for that time.
bool DocumentWorkspace::removeWhatCloseLeft(std::chrono::milliseconds wait) {
    std::lock_guard guard(mutex_);
    if (!closeResult_) {
        return false;
    }
    // The steady clock keeps the deadline unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!*closeResult_) {
        struct stat info {};
        // Gone already: another run's sweep took it once its lock was let go.
        closeResult_ = (::fstatat(rootDescriptor_.get(), directoryName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) ||
                       removeWorkDirectory(directoryName_, rootDescriptor_.get(), rootDeviceIdentifier_);
        if (*closeResult_ || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // The file system lets a hidden name go once the last close has reached it, moments
        // after the close.
        ::usleep(10000);
    }
    return *closeResult_;
}

// Sorts each name in the root into one of four counts: removed, live, refused or ignored. A folder
// is removed only when its lock can be taken, or when it has no lock file and is at least
// `minimumAge` seconds old.
WorkDirectorySweepReport DocumentWorkspace::sweepStaleWorkDirectories(double minimumAge) {
    std::unique_lock guard(mutex_);
    WorkDirectorySweepReport report;
    std::vector<std::string> names;
    try {
        names = listDirectoryEntries(rootDescriptor_.get());
    } catch (const PosixStorageFailure&) {
        // A root that cannot be listed counts as one refusal and is still reported, so the sweep
        // does not throw for it.
        report.refusedDirectoryCount = 1;
        guard.unlock();
        recordSweep(report);
        return report;
    }
    const double now = std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
    const int root = rootDescriptor_.get();
    for (const auto& name : names) {
        if (!isWorkFolderName(name)) {
            ++report.ignoredEntryCount;
            continue;
        }
        // Our own folder is recognized by name and never opened, so the sweep cannot remove it.
        if (name == directoryName_) {
            ++report.liveDirectoryCount;
            continue;
        }
        UniqueDescriptor folder = openOwnedWorkDirectory(name, root, rootDeviceIdentifier_);
        if (!folder) {
            ++report.refusedDirectoryCount;
            continue;
        }
        // Opened without O_CREAT, so examining a folder never adds a lock file to it.
        UniqueDescriptor lock(::openat(folder.get(), lockFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        // Without a lock file only the age can tell. With a minimumAge of 3600, a folder modified
        // 600 seconds ago counts as live and one modified 7200 seconds ago is removed.
        if (!lock && errno == ENOENT) {
            struct stat info {};
            if (::fstat(folder.get(), &info) != 0) {
                ++report.refusedDirectoryCount;
                continue;
            }
            folder.reset();
            const double age = now - static_cast<double>(info.st_mtim.tv_sec);
            if (age < minimumAge) {
                ++report.liveDirectoryCount;
            } else if (removeWorkDirectory(name, root, rootDeviceIdentifier_)) {
                ++report.removedDirectoryCount;
            } else {
                ++report.refusedDirectoryCount;
            }
            continue;
        }
        // The lock file is there but cannot be opened, for example because it is a symbolic link.
        // Its state is unknown, so the folder stays.
        if (!lock) {
            ++report.refusedDirectoryCount;
            continue;
        }
        // Does not wait: success means that no one else holds the lock, so its owner is gone,
        // while EWOULDBLOCK means that the owner is still running.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            folder.reset();
            // Removed while we hold its lock (let go only as the lock file itself goes), so its
            // owner cannot be starting up in it.
            if (removeWorkDirectory(name, root, rootDeviceIdentifier_, &lock)) {
                ++report.removedDirectoryCount;
            } else {
                ++report.refusedDirectoryCount;
            }
        } else if (errno == EWOULDBLOCK) {
            ++report.liveDirectoryCount;
        } else {
            ++report.refusedDirectoryCount;
        }
    }
    // The event goes out without the mutex, as in importSnapshot.
    guard.unlock();
    recordSweep(report);
    return report;
}

// Reports counts only; no folder name or path enters the event.
void DocumentWorkspace::recordSweep(const WorkDirectorySweepReport& report) {
    emit(TeskDiagnosticEvent{
        diagnosticCategory(),
        TeskDiagnosticSeverity::info,
        correlation_,
        {
            TeskDiagnosticField("stage", TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::io, "work-root-swept"))),
            TeskDiagnosticField("removed-work-directories", TeskDiagnosticValue::count(report.removedDirectoryCount)),
            TeskDiagnosticField("live-work-directories", TeskDiagnosticValue::count(report.liveDirectoryCount)),
            TeskDiagnosticField("refused-work-directories", TeskDiagnosticValue::count(report.refusedDirectoryCount)),
            TeskDiagnosticField("ignored-work-root-entries", TeskDiagnosticValue::count(report.ignoredEntryCount)),
        }});
}

void DocumentWorkspace::emit(TeskDiagnosticEvent event) { teskEmit(diagnostics_.get(), std::move(event)); }

DocumentSnapshot DocumentWorkspace::importSnapshot(const std::filesystem::path& source) {
    // Events go out after the lock is released: the sink is never called with it held.
    std::unique_lock guard(mutex_);
    // The flag is checked too because stopImports can be called without close; nothing here clears
    // it, so imports stay refused.
    if (closeResult_ || importsStopped_.load(std::memory_order_relaxed)) {
        throw DocumentImportError(ImportReason::workspaceClosed);
    }
    // The error is kept and thrown after the handlers, so every failure takes one path: unlock,
    // emit, throw.
    std::optional<DocumentImportError> error;
    try {
        auto snapshot = importLocked(source);
        guard.unlock();
        std::vector<TeskDiagnosticField> fields{TeskDiagnosticField(
            "stage", TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::io, "snapshot-imported")))};
        for (auto& field : snapshot.sizeDiagnosticField()) {
            fields.push_back(std::move(field));
        }
        emit(TeskDiagnosticEvent{diagnosticCategory(), TeskDiagnosticSeverity::info, correlation_, std::move(fields)});
        return snapshot;
    } catch (const DocumentImportError& caught) {
        error = caught;
    } catch (const PosixStorageFailure& failure) {
        // Only a failed system call has an error number; the other kinds pass 0.
        error = DocumentImportError(importReasonFor(failure), failure.kind == PosixStorageFailure::Kind::code ? failure.errorNumber : 0);
    } catch (...) {
        // Anything else (running out of memory, in practice) is a source that could not be read.
        error = DocumentImportError(ImportReason::sourceUnreadable);
    }
    guard.unlock();
    emit(TeskDiagnosticEvent::failure(diagnosticCategory(), *error, correlation_));
    throw *error;
}

// Expects the mutex to be held. Copies the source into a new file, proves the copy by reading it
// back and only then lets it stay.
DocumentSnapshot DocumentWorkspace::importLocked(const std::filesystem::path& source) {
    // The status taken at opening is the reference that copyAndHash compares with after the last
    // read.
    const auto opened = openRegularFileForReading(source, limits_.maximumTotalBytes);
    const std::string name = makeWorkFileName("snapshot-", ".pdf");
    storageFaultPoint(DocumentStorageOperation::createSnapshotFile, *faults_);
    // O_EXCL makes an existing name an error, so no file is ever overwritten. Mode 0600 keeps the
    // copy readable by this user only.
    UniqueDescriptor created(::openat(directoryDescriptor_.get(), name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created) {
        throw PosixStorageFailure::code(errno, DocumentStorageOperation::createSnapshotFile);
    }
    // Takes charge of the file right after its creation, so each failure below also deletes it.
    CreatedFile snapshot(directoryDescriptor_.get(), name);
    snapshot.descriptor = std::move(created);

    const auto copied =
        copyAndHash(opened.descriptor.get(), opened.status, snapshot.descriptor.get(), *faults_, importsStopped_);
    syncFile(snapshot.descriptor.get(), DocumentStorageOperation::syncSnapshot, *faults_);
    // Closed before the check, so that a write error reported only by close fails the import.
    snapshot.closeWritten(DocumentStorageOperation::syncSnapshot);

    // Opened again by name, so the check covers the file that callers will find under the returned
    // path and not just the descriptor written to.
    const auto reread = openRegularFileForReadingAt(directoryDescriptor_.get(), name, limits_.maximumTotalBytes);
    const auto proven = readBackDigest(reread.descriptor.get(), reread.status.st_size, importsStopped_);
    if (proven.length != copied.length || !constantTimeEqual(proven.digest, copied.digest)) {
        throw DocumentImportError(ImportReason::snapshotReadbackMismatch);
    }
    // The fingerprint can be dereferenced, since `proven` has just been found equal to a digest of
    // 32 bytes. The recorded identity is that of the user's file, not of the copy.
    DocumentSnapshot result{
        directoryUrl_ / name,
        ByteLength(proven.length),
        *Sha256Fingerprint::fromRawBytes(proven.digest),
        source.filename().string(),
        DocumentFileIdentity::of(opened.status),
        clock_->now(),
    };
    // Comes after the result is built, because building it can still throw.
    snapshot.keep();
    return result;
}

// Success emits no event; a failure is translated, and emitted only after the mutex is released.
StagedDocument DocumentWorkspace::stage(std::span<const std::uint8_t> bytes, const std::string& suggestedFileName) {
    std::unique_lock guard(mutex_);
    std::optional<DocumentPublicationError> error;
    try {
        return stageLocked(bytes, suggestedFileName);
    } catch (const DocumentPublicationError& caught) {
        error = caught;
    } catch (const PosixStorageFailure& failure) {
        error = DocumentPublicationError(stagingReasonFor(failure));
    } catch (...) {
        error = DocumentPublicationError(PublicationReason::stagedDocumentUnusable);
    }
    guard.unlock();
    emit(TeskDiagnosticEvent::failure(diagnosticCategory(), *error, correlation_));
    throw *error;
}

StagedDocument DocumentWorkspace::stageLocked(std::span<const std::uint8_t> bytes, const std::string& suggestedFileName) {
    if (closeResult_) {
        throw DocumentPublicationError(PublicationReason::stagedDocumentUnusable);
    }
    // The suggested name is checked before anything is written. It is only carried along in the
    // result; the file itself gets a random name.
    if (!DocumentFileName::isSafeFileName(suggestedFileName)) {
        throw DocumentPublicationError(PublicationReason::destinationNameUnsafe);
    }
    const std::string name = makeWorkFileName("staged-", ".pdf");
    storageFaultPoint(DocumentStorageOperation::createStagedFile, *faults_);
    UniqueDescriptor created(::openat(directoryDescriptor_.get(), name.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created) {
        throw PosixStorageFailure::code(errno, DocumentStorageOperation::createStagedFile);
    }
    CreatedFile staged(directoryDescriptor_.get(), name);
    staged.descriptor = std::move(created);

    writeDataInChunks(bytes, staged.descriptor.get(), DocumentStorageOperation::writeStagedChunk, *faults_);
    syncFile(staged.descriptor.get(), DocumentStorageOperation::syncStagedFile, *faults_);
    staged.closeWritten(DocumentStorageOperation::syncStagedFile);

    // The size limit applies here, on reopening: content above maximumTotalBytes is refused as
    // stagedDocumentUnusable, and the file is removed again.
    const auto reread = openRegularFileForReadingAt(directoryDescriptor_.get(), name, limits_.maximumTotalBytes);
    const auto proven = readBackDigest(reread.descriptor.get(), reread.status.st_size);
    // Hashed from the caller's bytes, independently of what was written, so a difference anywhere
    // on the way to the file shows up.
    const auto expected = PlatformDigest::digest(PlatformDigestAlgorithm::sha256, bytes);
    if (static_cast<std::size_t>(proven.length) != bytes.size() || !constantTimeEqual(proven.digest, expected)) {
        throw DocumentPublicationError(PublicationReason::stagedDocumentUnusable);
    }
    staged.keep();
    return StagedDocument{directoryUrl_ / name, ByteLength(proven.length), *Sha256Fingerprint::fromRawBytes(proven.digest),
                          suggestedFileName, rootIdentity_};
}

// False also when the file is already gone, so a second discard of the same document returns
// false.
bool DocumentWorkspace::discardStagedDocument(const StagedDocument& staged) {
    std::lock_guard guard(mutex_);
    return removeOwnedFile(staged.url);
}

bool DocumentWorkspace::discardSnapshot(const DocumentSnapshot& snapshot) {
    std::lock_guard guard(mutex_);
    return removeOwnedFile(snapshot.url);
}

// Expects the mutex to be held. The path comes from the caller, so only its last component is used
// for deletion, relative to the held folder, after name and parent have been checked. After close
// nothing is removed here.
bool DocumentWorkspace::removeOwnedFile(const std::filesystem::path& url) {
    if (closeResult_) {
        return false;
    }
    const std::string name = url.filename().string();
    // Only snapshots and staged files: never the lock file that keeps the folder ours.
    if (!DocumentFileName::isSafeFileName(name) || !isOwnedFileName(name)) {
        return false;
    }
    // Both with a trailing separator, so "folder/." and "folder" compare equal.
    if ((url.parent_path() / "").lexically_normal() != (directoryUrl_ / "").lexically_normal()) {
        return false;
    }
    return ::unlinkat(directoryDescriptor_.get(), name.c_str(), 0) == 0;
}

} // namespace tesk
