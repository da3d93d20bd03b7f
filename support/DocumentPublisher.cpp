#include "support/DocumentPublisher.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <limits>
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

// Copies the staged bytes into the folder. A file the user confirmed replacing stays in
// place until its replacement is complete and synced: the copy is written under a temporary
// name and renamed over it. Otherwise the copy is created exclusively under its own name.
// On failure nothing new remains in the folder.
void copyIntoDestination(int stagedDescriptor, std::int64_t byteCount, const std::string& candidate, int directory,
                         bool replaceExisting, DocumentStorageFaults& faults) {
    const std::string target = replaceExisting ? makeWorkFileName(".tesk-", ".partial") : candidate;
    if (const auto injected = faults.injectedErrno(Op::createDestinationFile)) {
        fail(DocumentPublicationError::reasonForErrno(*injected));
    }
    faults.willPerform(Op::createDestinationFile);
    // 0666: the umask decides, as for any file the user saves.
    UniqueDescriptor created(
        ::openat(directory, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!created) {
        fail(DocumentPublicationError::reasonForErrno(errno));
    }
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
            writeAll(created.get(), std::span(buffer).first(static_cast<std::size_t>(count)), Op::writeDestinationChunk);
            offset += count;
        }
        syncFile(created.get(), Op::syncDestinationFile, faults);
        if (created.reset() != 0) {
            throw PosixStorageFailure::code(errno, Op::syncDestinationFile);
        }
        if (replaceExisting && ::renameat(directory, target.c_str(), directory, candidate.c_str()) != 0) {
            throw PosixStorageFailure::code(errno, Op::renameIntoDestination);
        }
    } catch (...) {
        created.reset();
        ::unlinkat(directory, target.c_str(), 0);
        try {
            throw;
        } catch (const DocumentPublicationError&) {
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

const TeskDiagnosticCategory& DocumentPublisher::diagnosticCategory() {
    static const TeskDiagnosticCategory category("io", "document-published");
    return category;
}

PublishedDocument DocumentPublisher::publish(const StagedDocument& staged,
                                             const std::optional<DocumentPublicationDestination>& destination,
                                             const std::optional<DocumentFileIdentity>& inputIdentity) const {
    if (!destination) {
        const TeskCancellationError cancelled(TeskCancellationError::Origin::user);
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent::failure(diagnosticCategory(), cancelled, correlation_));
        throw cancelled;
    }
    try {
        auto published = publishChecked(staged, *destination, inputIdentity);
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent{diagnosticCategory(), TeskDiagnosticSeverity::info, correlation_,
                                                         published.diagnosticFields()});
        return published;
    } catch (const DocumentPublicationError& error) {
        teskEmit(diagnostics_.get(), TeskDiagnosticEvent::failure(diagnosticCategory(), error, correlation_));
        throw;
    }
}

PublishedDocument DocumentPublisher::publishChecked(const StagedDocument& staged,
                                                   const DocumentPublicationDestination& destination,
                                                   const std::optional<DocumentFileIdentity>& inputIdentity) const {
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
    // The staged file is private (0600); moved into the user's folder it gets the mode any
    // file the user saves gets. Without a known umask it stays private.
    if (const auto mask = currentUmask()) {
        ::fchmod(stagedFile.descriptor.get(), 0666 & ~*mask);
    }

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
                                    replaceExisting, *faults_);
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
