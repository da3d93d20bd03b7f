#pragma once

#include "support/ByteRange.hpp"
#include "support/DocumentImportError.hpp"
#include "support/DocumentPublicationError.hpp"
#include "support/DocumentStorage.hpp"
#include "support/FileByteSource.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "support/TeskInputLimits.hpp"
#include "support/UtcClock.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

// The private copy of the opened document; everything after opening reads only this.
struct DocumentSnapshot {
    std::filesystem::path url;
    ByteLength byteCount;
    Sha256Fingerprint fingerprint;
    std::string sourceFileName;
    DocumentFileIdentity sourceIdentity;
    std::chrono::system_clock::time_point importedAt;

    // "snapshot-size" with the size bucket of byteCount.
    std::vector<TeskDiagnosticField> sizeDiagnosticField() const;
    // Throws what FileByteSource throws.
    FileByteSource makeByteSource(const TeskInputLimits& limits) const { return FileByteSource(url, limits); }

    friend bool operator==(const DocumentSnapshot&, const DocumentSnapshot&) = default;
};

// A signed output waiting in the workspace for the publisher.
struct StagedDocument {
    std::filesystem::path url;
    ByteLength byteCount;
    Sha256Fingerprint fingerprint;
    std::string suggestedFileName;
    // The work root the file was staged under: its contents are removed at close and by later
    // sweeps, so nothing may be published inside it.
    std::optional<DocumentFileIdentity> workRoot;

    // "staged-size" with the size bucket of byteCount.
    std::vector<TeskDiagnosticField> sizeDiagnosticField() const;

    friend bool operator==(const StagedDocument&, const StagedDocument&) = default;
};

struct WorkDirectorySweepReport {
    std::int64_t removedDirectoryCount = 0;
    std::int64_t liveDirectoryCount = 0;
    std::int64_t refusedDirectoryCount = 0;
    std::int64_t ignoredEntryCount = 0;

    friend bool operator==(const WorkDirectorySweepReport&, const WorkDirectorySweepReport&) = default;
};

// The application's private scratch area: one work folder per running instance inside a work
// root, owned through an exclusive advisory lock on its "owner.lock" for the object's whole
// life. Opened documents are imported into it as proven snapshots and signed results are
// staged in it. Every path inside the root is reached through held directory descriptors,
// never following a symbolic link. Operations run one at a time (a monitor object).
class DocumentWorkspace {
public:
    // $XDG_DATA_HOME/Tesk/Work, or ~/.local/share/Tesk/Work; empty when neither is known.
    static std::filesystem::path defaultWorkRoot();

    // Throws DocumentImportError workRootUnusable (root not creatable, a symbolic link, not a
    // directory, another user's, not restrictable to 0700) or workDirectoryUnusable.
    DocumentWorkspace(std::filesystem::path workRoot, std::shared_ptr<const UtcClock> clock, TeskInputLimits limits,
                      std::shared_ptr<DocumentStorageFaults> faults,
                      std::shared_ptr<TeskDiagnosticSink> diagnostics = nullptr,
                      std::optional<TeskCorrelationIdentifier> correlation = std::nullopt);
    // Closes the descriptors and so releases the lock; removes nothing.
    ~DocumentWorkspace();
    DocumentWorkspace(const DocumentWorkspace&) = delete;
    DocumentWorkspace& operator=(const DocumentWorkspace&) = delete;

    const std::filesystem::path& workRootUrl() const noexcept { return workRoot_; }
    const std::string& directoryName() const noexcept { return directoryName_; }
    const std::filesystem::path& directoryUrl() const noexcept { return directoryUrl_; }

    // Copies the user's file into a new snapshot while hashing it, checks that the file did
    // not change meanwhile, and proves the copy by reading it back. Throws DocumentImportError;
    // on failure no snapshot file remains.
    DocumentSnapshot importSnapshot(const std::filesystem::path& source);
    // Writes signed bytes into a new staged file and proves them by reading back. Throws
    // DocumentPublicationError; on failure no staged file remains.
    StagedDocument stage(std::span<const std::uint8_t> bytes, const std::string& suggestedFileName);
    // Whether the record's file was removed; false after close or for a file not of this
    // workspace.
    bool discardStagedDocument(const StagedDocument& staged);
    bool discardSnapshot(const DocumentSnapshot& snapshot);

    // Removes this run's work folder. True when it was removed; a second call gives the
    // first call's result again. Stops a running import first rather than waiting for its copy.
    bool close();
    // Where close left the folder because a snapshot was still open (a file system that keeps an
    // unlinked file that is open under a hidden name in its folder until its last close, as FUSE
    // and NFS do), removes it again once those who read the snapshot have closed it, trying until
    // `wait` has passed. True when the folder is gone; false before close.
    bool removeWhatCloseLeft(std::chrono::milliseconds wait);
    // Makes a running import, and every later one, fail with workspaceClosed at its next chunk;
    // callable from any thread without waiting for the import.
    void stopImports() noexcept;
    // Removes work folders of other runs whose owner is provably gone: their lock is free, or
    // they have no lock file and were last modified at least minimumAge seconds ago.
    WorkDirectorySweepReport sweepStaleWorkDirectories(double minimumAge);
    void recordSweep(const WorkDirectorySweepReport& report);

    static const TeskDiagnosticCategory& diagnosticCategory();

private:
    void createWorkFolder();
    bool removeOwnedFile(const std::filesystem::path& url);
    StagedDocument stageLocked(std::span<const std::uint8_t> bytes, const std::string& suggestedFileName);
    DocumentSnapshot importLocked(const std::filesystem::path& source);
    void emit(TeskDiagnosticEvent event);

    std::filesystem::path workRoot_;
    std::string directoryName_;
    UniqueDescriptor rootDescriptor_;
    DocumentFileIdentity rootIdentity_;
    UniqueDescriptor directoryDescriptor_;
    UniqueDescriptor lockDescriptor_;
    std::uint64_t rootDeviceIdentifier_ = 0;
    std::shared_ptr<const UtcClock> clock_;
    TeskInputLimits limits_;
    std::shared_ptr<DocumentStorageFaults> faults_;
    std::shared_ptr<TeskDiagnosticSink> diagnostics_;
    std::optional<TeskCorrelationIdentifier> correlation_;
    std::optional<bool> closeResult_; // set once by close
    std::atomic<bool> importsStopped_{false};
    std::filesystem::path directoryUrl_;
    std::mutex mutex_;
};

} // namespace tesk
