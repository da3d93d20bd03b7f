#include "support/DocumentPublisher.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk {

namespace {

using Reason = DocumentPublicationError::Reason;
using Op = DocumentStorageOperation;

constexpr std::size_t chunkLimit = 1048576;

[[noreturn]] void fail(Reason reason) { throw DocumentPublicationError(reason); }

// The process's file-creation mask, read without changing it (umask(2) can only be read by
// setting it, which would race with other threads creating files).
std::optional<mode_t> currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            const auto digits = line.find_first_of("01234567", 6);
            if (digits == std::string::npos) {
                return std::nullopt;
            }
            return static_cast<mode_t>(std::stoul(line.substr(digits), nullptr, 8) & 0777);
        }
    }
    return std::nullopt;
}

// The errno of a move that the file system could not make atomically without replacing.
bool noReplaceFlagRefused(int error) noexcept { return error == EINVAL || error == ENOSYS; }

// Where a file system cannot make hard links, the copy takes over.
bool linkUnsupported(int error) noexcept { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

// The permission bits of the published file: its owner always reads and writes it (it is theirs
// now, whatever the original allowed); group and others get what the opened document gave them,
// never more than any file the user saves gets (0666 less the umask). Without a known umask it
// stays private.
mode_t publishedMode(const std::optional<DocumentAccess>& input) {
    const auto mask = currentUmask();
    if (!mask) {
        return 0600;
    }
    return 0600 | ((0066 & ~*mask) & (input ? input->permissions : 0666));
}

// Gives the file the opened document's group and returns the permission bits it may then have.
// A new file has the saver's group (or its folder's), whose members the original's group bits
// never meant: the bits stay only with the original's group, which a member of it (or a user
// who may give any group) can give the file. Otherwise its group may do no more than everyone
// else may.
mode_t takeOriginalsGroup(int descriptor, mode_t mode, const std::optional<DocumentAccess>& input) {
    struct stat info {};
    if (!input || (::fstat(descriptor, &info) == 0 && info.st_gid == input->group) ||
        ::fchown(descriptor, static_cast<uid_t>(-1), input->group) == 0) {
        return mode;
    }
    return (mode & ~0070) | (mode & 0070 & ((mode & 0007) << 3));
}

// The note of the copies under way (see noteCopiesUnderWayIn).
struct CopyNotes {
    struct Noted {
        std::string name;     // the copy's temporary name, whole
        std::string identity; // "device:inode" once the copy exists; until then empty
    };
    std::mutex mutex;
    std::filesystem::path folder;                  // none: nothing is noted
    int note = -1;                                 // this process's note, held locked
    std::map<std::uint64_t, Noted> names;
    std::uint64_t next = 0;
};

CopyNotes& copyNotes() {
    static auto* notes = new CopyNotes; // a copy may outlast the process's exit handlers
    return *notes;
}

std::string identityOf(const struct stat& status) {
    return std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" + std::to_string(static_cast<std::uint64_t>(status.st_ino));
}

// prefix + 32 lower-case hexadecimal digits + suffix: a name makeWorkFileName made, and nothing else.
bool isAWorkFileName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    constexpr std::size_t digits = 32;
    if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name a copy of this program gives its temporary file, and nothing else.
bool isACopysTemporaryName(std::string_view name) { return isAWorkFileName(name, ".tesk-", ".partial"); }

// The notes' folder, open: made private where it is missing, and used only where it is the
// account's own real folder (not a link, not another account's), made private where it is found
// open, as the account's other folders are. Only the account's own processes can then put a note
// in it. Invalid where it is not.
UniqueDescriptor openNotesFolder(const std::filesystem::path& folder) {
    (void)::mkdir(folder.c_str(), 0700);
    UniqueDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!directory || ::fstat(directory.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        ((status.st_mode & 077) != 0 && ::fchmod(directory.get(), 0700) != 0)) {
        return UniqueDescriptor();
    }
    return directory;
}

// Writes the names under way into the note, made at the first copy; under the notes' mutex. Each
// name and then its identity, each ended by NUL, which no path holds.
void writeNote(CopyNotes& notes) {
    if (notes.folder.empty()) {
        return;
    }
    if (notes.note < 0) {
        if (notes.names.empty()) {
            return;
        }
        const UniqueDescriptor folder = openNotesFolder(notes.folder);
        if (!folder) {
            return;
        }
        // A start's sweep may take a note made and not yet locked for one left behind: a note
        // found gone once locked is made again.
        for (int attempt = 0; attempt < 3 && notes.note < 0; ++attempt) {
            const std::string note = makeWorkFileName("copies-", ".note");
            const int made = ::openat(folder.get(), note.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (made < 0) {
                return;
            }
            struct stat status {};
            if (::flock(made, LOCK_EX | LOCK_NB) == 0 && ::fstat(made, &status) == 0 && status.st_nlink > 0) {
                notes.note = made;
            } else {
                ::close(made);
            }
        }
        if (notes.note < 0) {
            return;
        }
    }
    std::string text;
    for (const auto& [key, noted] : notes.names) {
        text += noted.name;
        text.push_back('\0');
        text += noted.identity;
        text.push_back('\0');
    }
    if (::ftruncate(notes.note, 0) == 0) {
        (void)::pwrite(notes.note, text.data(), text.size(), 0);
    }
}

// A copy's temporary name, noted for as long as it is held.
class NotedCopy {
public:
    explicit NotedCopy(const std::filesystem::path& name) {
        auto& notes = copyNotes();
        const std::lock_guard lock(notes.mutex);
        key_ = ++notes.next;
        notes.names.emplace(key_, CopyNotes::Noted{name.string(), {}});
        writeNote(notes);
    }
    ~NotedCopy() {
        auto& notes = copyNotes();
        const std::lock_guard lock(notes.mutex);
        notes.names.erase(key_);
        writeNote(notes);
    }
    NotedCopy(const NotedCopy&) = delete;
    NotedCopy& operator=(const NotedCopy&) = delete;

    // The copy now exists as `created`: a sweep removes only this file under the name, never another
    // one put there since.
    void made(int created) {
        struct stat status {};
        if (::fstat(created, &status) != 0) {
            return;
        }
        auto& notes = copyNotes();
        const std::lock_guard lock(notes.mutex);
        notes.names[key_].identity = identityOf(status);
        writeNote(notes);
    }

private:
    std::uint64_t key_ = 0;
};

[[noreturn]] void stopped() { throw TeskCancellationError(TeskCancellationError::Origin::system); }

// Gives the complete file `temporary` the name `name` in the folder without replacing anything;
// the errno of the failure, or 0. An exclusive rename; where the file system has none, a hard
// link; where it has neither, an empty placeholder taken exclusively and renamed over.
int takeNameExclusively(int directory, const std::string& temporary, const std::string& name) {
    if (::renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (!noReplaceFlagRefused(errno)) {
        return errno;
    }
    if (::linkat(directory, temporary.c_str(), directory, name.c_str(), 0) == 0) {
        ::unlinkat(directory, temporary.c_str(), 0);
        return 0;
    }
    if (!linkUnsupported(errno)) {
        return errno;
    }
    UniqueDescriptor placeholder(
        ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!placeholder) {
        return errno;
    }
    placeholder.reset();
    if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(directory, name.c_str(), 0);
        return error;
    }
    return 0;
}

// Copies the staged bytes into the folder under a temporary name, syncs them and only then
// gives them their name: a crash or a full disk during the copy never leaves a partial file
// under the chosen name, and a file the user confirmed replacing stays in place until its
// replacement is complete. A new name is taken exclusively. On failure nothing new remains in
// the folder.
void copyIntoDestination(int stagedDescriptor, std::int64_t byteCount, const std::string& candidate, int directory,
                         const std::filesystem::path& directoryPath, bool replaceExisting, mode_t mode, const std::optional<DocumentAccess>& input,
                         DocumentStorageFaults& faults, const std::stop_token& stop) {
    if (stop.stop_requested()) {
        stopped();
    }
    const std::string target = makeWorkFileName(".tesk-", ".partial");
    if (const auto injected = faults.injectedErrno(Op::createDestinationFile)) {
        fail(DocumentPublicationError::reasonForErrno(*injected));
    }
    faults.willPerform(Op::createDestinationFile);
    // Noted before it exists, and until it has its name or is gone.
    NotedCopy noted(directoryPath / target);
    // Private until it has its group: made with the saver's group, it must not give that group
    // the original's group bits even for a moment.
    UniqueDescriptor created(
        ::openat(directory, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created) {
        fail(DocumentPublicationError::reasonForErrno(errno));
    }
    noted.made(created.get());
    // The creation mode passed the umask, which may take the owner's own bits.
    ::fchmod(created.get(), takeOriginalsGroup(created.get(), mode, input));
    try {
        std::vector<std::uint8_t> buffer(std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(byteCount, 1)), chunkLimit));
        for (std::int64_t offset = 0; offset < byteCount;) {
            const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(byteCount - offset, static_cast<std::int64_t>(buffer.size())));
            const auto count = ::pread(stagedDescriptor, buffer.data(), wanted, offset);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 1) {
                fail(Reason::stagedDocumentUnusable);
            }
            storageFaultPoint(Op::writeDestinationChunk, faults);
            // A stop (the program ends) removes what was written rather than leave it behind.
            if (stop.stop_requested()) {
                stopped();
            }
            writeAll(created.get(), std::span(buffer).first(static_cast<std::size_t>(count)), Op::writeDestinationChunk);
            offset += count;
        }
        syncFile(created.get(), Op::syncDestinationFile, faults);
        if (created.reset() != 0) {
            throw PosixStorageFailure::code(errno, Op::syncDestinationFile);
        }
        if (replaceExisting) {
            if (::renameat(directory, target.c_str(), directory, candidate.c_str()) != 0) {
                throw PosixStorageFailure::code(errno, Op::renameIntoDestination);
            }
        } else if (const int error = takeNameExclusively(directory, target, candidate); error != 0) {
            throw PosixStorageFailure::code(error, Op::renameIntoDestination);
        }
    } catch (...) {
        created.reset();
        ::unlinkat(directory, target.c_str(), 0);
        try {
            throw;
        } catch (const DocumentPublicationError&) {
            throw;
        } catch (const TeskCancellationError&) {
            throw;
        } catch (const PosixStorageFailure& failure) {
            fail(failure.kind == PosixStorageFailure::Kind::code ? DocumentPublicationError::reasonForErrno(failure.errorNumber)
                                                                 : Reason::publicationFailed);
        } catch (const std::exception&) {
            fail(Reason::publicationFailed);
        }
    }
}

// Moves the staged file into place; the errno of the failure, or 0.
int moveIntoDestination(const std::filesystem::path& staged, int directory, const std::string& candidate,
                        bool replaceExisting, DocumentStorageFaults& faults) {
    int error = 0;
    if (const auto injected = faults.injectedErrno(Op::renameIntoDestination)) {
        error = *injected;
    } else {
        faults.willPerform(Op::renameIntoDestination);
        const int result = replaceExisting
                               ? ::renameat(AT_FDCWD, staged.c_str(), directory, candidate.c_str())
                               : ::renameat2(AT_FDCWD, staged.c_str(), directory, candidate.c_str(), RENAME_NOREPLACE);
        error = result == 0 ? 0 : errno;
    }
    if (replaceExisting || !noReplaceFlagRefused(error)) {
        return error;
    }
    // A file system without the no-replace flag: a hard link is just as exclusive.
    if (::linkat(AT_FDCWD, staged.c_str(), directory, candidate.c_str(), 0) != 0) {
        return linkUnsupported(errno) ? EOPNOTSUPP : errno;
    }
    ::unlink(staged.c_str()); // what remains is removed with the workspace
    return 0;
}

bool isIdentity(const struct stat& info, const std::optional<DocumentFileIdentity>& identity) {
    return identity && DocumentFileIdentity::of(info) == *identity;
}

// Whether the directory or any folder above it is the work root (by device and inode, so no
// path spelling, symbolic link or bind mount hides it). Walks "..", never a path; a walk that
// cannot finish counts as inside.
bool liesInsideWorkRoot(int directory, const DocumentFileIdentity& workRoot) {
    constexpr int maximumDepth = 4096;
    UniqueDescriptor current(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current && depth < maximumDepth; ++depth) {
        struct stat here {};
        if (::fstat(current.get(), &here) != 0) {
            return true;
        }
        if (DocumentFileIdentity::of(here) == workRoot) {
            return true;
        }
        UniqueDescriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!parent || ::fstat(parent.get(), &above) != 0) {
            return true;
        }
        if (DocumentFileIdentity::of(above) == DocumentFileIdentity::of(here)) {
            return false; // the file system's root
        }
        current = std::move(parent);
    }
    return true;
}

} // namespace

void noteCopiesUnderWayIn(const std::filesystem::path& folder) {
    auto& notes = copyNotes();
    const std::lock_guard lock(notes.mutex);
    notes.folder = folder;
    writeNote(notes);
}

void sweepCopiesLeftBehind(const std::filesystem::path& folder) {
    const UniqueDescriptor notesFolder = openNotesFolder(folder);
    if (!notesFolder) {
        return;
    }
    DIR* const listing = ::fdopendir(::fcntl(notesFolder.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isAWorkFileName(entry->d_name, "copies-", ".note")) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    const uid_t account = ::geteuid();
    for (const std::string& name : names) {
        // A note this account's process made (0600, of one name), and which no running process
        // holds: one of a process that ended.
        const UniqueDescriptor note(::openat(notesFolder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!note || ::fstat(note.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != account ||
            (status.st_mode & 077) != 0 || status.st_nlink != 1 || ::flock(note.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        std::string text;
        char buffer[4096];
        for (ssize_t count; (count = ::read(note.get(), buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        std::vector<std::string> fields;
        for (std::size_t start = 0, stop; (stop = text.find('\0', start)) != std::string::npos; start = stop + 1) {
            fields.push_back(text.substr(start, stop - start));
        }
        for (std::size_t index = 0; index + 1 < fields.size(); index += 2) {
            // Only the copy itself: a file of a copy's name, the account's own, not a link, and the
            // very file the copy made (a name noted before its file was made names nothing known).
            const std::filesystem::path left = fields[index];
            const std::string& identity = fields[index + 1];
            const std::string leftName = left.filename().string();
            if (!left.is_absolute() || identity.empty() || !isACopysTemporaryName(leftName)) {
                continue;
            }
            const UniqueDescriptor parent(::open(left.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            struct stat found {};
            if (parent && ::fstatat(parent.get(), leftName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode) &&
                found.st_uid == account && identityOf(found) == identity) {
                ::unlinkat(parent.get(), leftName.c_str(), 0);
            }
        }
        ::unlinkat(notesFolder.get(), name.c_str(), 0);
    }
}

std::vector<TeskDiagnosticField> PublishedDocument::diagnosticFields() const {
    return {TeskDiagnosticField("published-size", TeskDiagnosticValue::size(teskSizeBucket(byteCount.rawValue()))),
            TeskDiagnosticField("used-collision-free-name", TeskDiagnosticValue::flag(usedCollisionFreeName))};
}

DocumentPublisher::DocumentPublisher(std::shared_ptr<DocumentStorageFaults> faults,
                                     std::shared_ptr<TeskDiagnosticSink> diagnostics,
                                     std::optional<TeskCorrelationIdentifier> correlation)
    : faults_(std::move(faults)), diagnostics_(std::move(diagnostics)), correlation_(std::move(correlation)) {
    teskPrecondition(faults_ != nullptr, "document publisher without fault points");
}

std::string DocumentPublisher::freeFileName(const std::filesystem::path& folder, const std::string& name) {
    if (folder.empty() || !DocumentFileName::isSafeFileName(name)) {
        return name;
    }
    // O_PATH: a folder that may be written and searched but not listed can still be asked.
    const UniqueDescriptor directory(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return name;
    }
    // Only a name known to be free: one that cannot be looked at may be taken.
    const auto isFree = [&](const std::string& candidate) {
        struct stat existing {};
        return ::fstatat(directory.get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    if (isFree(name)) {
        return name;
    }
    for (int attempt = 2; attempt <= 1 + maximumCollisionFreeVariants; ++attempt) {
        const auto variant = DocumentFileName::collisionFreeName(name, attempt);
        if (!variant) {
            break;
        }
        if (isFree(*variant)) {
            return *variant;
        }
    }
    return name;
}

const TeskDiagnosticCategory& DocumentPublisher::diagnosticCategory() {
    static const TeskDiagnosticCategory category("io", "document-published");
    return category;
}

PublishedDocument DocumentPublisher::publish(const StagedDocument& staged,
                                             const std::optional<DocumentPublicationDestination>& destination,
                                             const std::optional<DocumentFileIdentity>& inputIdentity,
                                             const std::optional<DocumentAccess>& inputAccess, std::stop_token stop) const {
    if (!destination) {
        const TeskCancellationError cancelled(TeskCancellationError::Origin::user);
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent::failure(diagnosticCategory(), cancelled, correlation_));
        throw cancelled;
    }
    try {
        auto published = publishChecked(staged, *destination, inputIdentity, inputAccess, std::move(stop));
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent{diagnosticCategory(), TeskDiagnosticSeverity::info, correlation_,
                                                         published.diagnosticFields()});
        return published;
    } catch (const DocumentPublicationError& error) {
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent::failure(diagnosticCategory(), error, correlation_));
        throw;
    } catch (const TeskCancellationError& error) {
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent::failure(diagnosticCategory(), error, correlation_));
        throw;
    }
}

PublishedDocument DocumentPublisher::publishChecked(const StagedDocument& staged,
                                                   const DocumentPublicationDestination& destination,
                                                   const std::optional<DocumentFileIdentity>& inputIdentity,
                                                   const std::optional<DocumentAccess>& inputAccess,
                                                   std::stop_token stop) const {
    if (!DocumentFileName::isSafeFileName(destination.fileName)) {
        fail(Reason::destinationNameUnsafe);
    }
    UniqueDescriptor directory(::open(destination.directoryUrl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destination.directoryUrl.empty() || !directory) {
        fail(Reason::destinationDirectoryUnusable);
    }
    if (staged.workRoot && liesInsideWorkRoot(directory.get(), *staged.workRoot)) {
        fail(Reason::destinationDirectoryUnusable);
    }
    OpenedRegularFile stagedFile;
    try {
        stagedFile = openRegularFileForReading(staged.url, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    } catch (const PosixStorageFailure&) {
        fail(Reason::stagedDocumentUnusable);
    }
    if (stagedFile.status.st_size != staged.byteCount.rawValue()) {
        fail(Reason::stagedDocumentUnusable);
    }
    // The staged file is private (0600); moved into the user's folder it gets the opened
    // document's permissions, within those any file the user saves gets, and its group.
    const mode_t mode = publishedMode(inputAccess);
    ::fchmod(stagedFile.descriptor.get(), takeOriginalsGroup(stagedFile.descriptor.get(), mode, inputAccess));

    for (int attempt = 1;; ++attempt) {
        try {
            std::string candidate = destination.fileName;
            if (attempt > 1) {
                const auto variant = DocumentFileName::collisionFreeName(destination.fileName, attempt);
                if (!variant) {
                    fail(Reason::destinationNameUnavailable);
                }
                candidate = *variant;
            }
            bool replaceExisting = false;
            struct stat existing {};
            if (::fstatat(directory.get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                struct stat target {};
                const bool linksToInput = S_ISLNK(existing.st_mode) &&
                                          ::fstatat(directory.get(), candidate.c_str(), &target, 0) == 0 &&
                                          isIdentity(target, inputIdentity);
                if (isIdentity(existing, inputIdentity) || linksToInput) {
                    fail(Reason::destinationIsTheInput);
                }
                if (destination.namingPolicy != DocumentNamingPolicy::replaceConfirmedByUser) {
                    fail(Reason::destinationAlreadyExists);
                }
                replaceExisting = S_ISREG(existing.st_mode);
            }
            const int error = moveIntoDestination(staged.url, directory.get(), candidate, replaceExisting, *faults_);
            if (error == EXDEV || error == EOPNOTSUPP) {
                copyIntoDestination(stagedFile.descriptor.get(), staged.byteCount.rawValue(), candidate, directory.get(),
                                    destination.directoryUrl,
                                    replaceExisting, mode, inputAccess, *faults_, stop);
                ::unlink(staged.url.c_str()); // what remains is removed with the workspace
            } else if (error != 0) {
                fail(DocumentPublicationError::reasonForErrno(error));
            }
            ::fsync(directory.get());
            return PublishedDocument{destination.directoryUrl / candidate, candidate, staged.byteCount, staged.fingerprint,
                                     attempt != 1};
        } catch (const DocumentPublicationError& error) {
            if (error.reason != Reason::destinationAlreadyExists ||
                destination.namingPolicy != DocumentNamingPolicy::collisionFreeVariant) {
                throw;
            }
            if (attempt == 1 + maximumCollisionFreeVariants) {
                fail(Reason::destinationNameUnavailable);
            }
        }
    }
}

} // namespace tesk
