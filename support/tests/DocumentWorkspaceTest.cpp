/*
 * These tests run a real DocumentWorkspace on a temporary directory and judge it by what then lies
 * on disk, by the reason in the error it throws and by the diagnostic events it sends. A fixture
 * shares one fixed clock, one fault script and one recording sink among the workspaces a test
 * opens. The fault script can fail a storage operation at a chosen passage or run a hook just
 * before it, which lets a test change a file in the middle of a copy. Its passage counts and the
 * recorded events add up across calls, so tests that loop over cases clear them before each one.
 * The last tests cover the default root and the stable texts of the enums without the fixture.
 */
#include "support/DocumentWorkspace.hpp"

#include "support/tests/StorageTestSupport.hpp"
#include "platform/TeskLocalization.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tesk {
namespace {

using namespace testing_support;
using ImportReason = DocumentImportError::Reason;
using PublicationReason = DocumentPublicationError::Reason;
using Op = DocumentStorageOperation;
namespace fs = std::filesystem;

// 17:00 UTC on a fixed day. The sweep tests set folder times relative to it, so the ages they
// produce do not depend on when the tests run.
const auto instant = std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours(17);

// Lists direct children only. A set makes the comparison independent of the order in which the
// file system returns the entries.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The failure value
// 0xffff lies above 07777, so it can never equal a real mode and a missing path fails the
// comparison.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0xffff;
    }
    return info.st_mode & 07777;
}

// prefix, 32 lower-case hexadecimal digits, suffix.
bool isGeneratedName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The exact length is checked first, so prefix, digits and suffix cannot overlap and the
    // substr below stays in range. With the prefix "work-" and no suffix the name must have 5 + 32
    // = 37 characters.
    if (name.size() != prefix.size() + 32 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return false;
    }
    const auto digits = name.substr(prefix.size(), 32);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The tests append this to "work-" to make folder names the sweep recognises; dropping or altering
// one digit gives a name it ignores.
std::string randomHex32() { return makeWorkFileName("", ""); }

// Runs the action once and returns the reason of its import error, or nullopt when it completes.
// An exception of another type passes through and fails the test, so the kind of error is checked
// as well.
template <typename Action>
std::optional<ImportReason> importReasonOf(Action&& action) {
    try {
        action();
    } catch (const DocumentImportError& error) {
        return error.reason;
    }
    return std::nullopt;
}

// The counterpart for staging, which reports its failures as publication errors. An import error
// thrown there would not be caught here.
template <typename Action>
std::optional<PublicationReason> publicationReasonOf(Action&& action) {
    try {
        action();
    } catch (const DocumentPublicationError& error) {
        return error.reason;
    }
    return std::nullopt;
}

// Works within one process too: a flock belongs to the open file description, so the new
// descriptor opened here conflicts with the one the workspace holds. LOCK_NB makes the attempt
// return at once, and closing gives back a lock it happened to get. A file that cannot be opened
// also yields false, so a caller expecting false should check separately that the file exists.
bool lockIsHeldElsewhere(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Nothing here creates the work root; the first workspace opened has to do that itself.
class WorkspaceTest : public testing::Test {
protected:
    // May be called several times in a test to get sibling workspaces under the same root, with
    // the same clock, faults and sink.
    std::unique_ptr<DocumentWorkspace> open(const TeskInputLimits& limits = TeskInputLimits::standard) {
        return std::make_unique<DocumentWorkspace>(root(), clock_, limits, faults_, sink_);
    }
    fs::path root() const { return directory_ / "Tesk" / "Work"; }

    // Declared first, so it is destroyed after the other members, and a workspace held by a
    // derived fixture is gone before it.
    TemporaryDirectory directory_;
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(instant);
    std::shared_ptr<ScriptedFaults> faults_ = std::make_shared<ScriptedFaults>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(WorkspaceTest, CreatesAPrivateWorkFolderLockedForItsWholeLife) {
    // Declared outside the inner block because the folder is looked at again after the workspace
    // is destroyed.
    fs::path folder;
    {
        const auto workspace = open();
        folder = workspace->directoryUrl();
        EXPECT_TRUE(isGeneratedName(workspace->directoryName(), "work-", ""));
        EXPECT_EQ(folder, root() / workspace->directoryName());
        EXPECT_EQ(modeOf(root()), 0700u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder / "owner.lock"), 0600u);
        EXPECT_TRUE(fs::is_regular_file(folder / "owner.lock"));
        // The set comparison would also show a folder left under some interim name during
        // creation.
        EXPECT_EQ(entriesOf(root()), std::set<std::string>{workspace->directoryName()}); // nothing else left
        EXPECT_TRUE(lockIsHeldElsewhere(folder / "owner.lock"));
    }
    // Destruction releases the lock and removes nothing.
    EXPECT_TRUE(fs::exists(folder / "owner.lock"));
    // Means something only together with the existence check before it, since a missing lock file
    // would give false as well.
    EXPECT_FALSE(lockIsHeldElsewhere(folder / "owner.lock"));
}

TEST_F(WorkspaceTest, WorkRootMustBeAPrivateDirectoryOfOurs) {
    const fs::path target = directory_ / "target";
    fs::create_directories(target);
    fs::create_directories(directory_ / "loose");
    // Set explicitly because the mode create_directories gives depends on the umask of the test
    // run.
    fs::permissions(directory_ / "loose", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                              fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory_symlink(target, directory_ / "link");
    writeFile(directory_ / "file", patternBytes(3));
    const struct {
        fs::path root;
        std::optional<ImportReason> reason;
    } cases[] = {
        {directory_ / "loose", std::nullopt}, // 0755 of ours: restricted to 0700 and used
        {directory_ / "link", ImportReason::workRootUnusable},
        {directory_ / "file", ImportReason::workRootUnusable},
        {directory_ / "file" / "below", ImportReason::workRootUnusable},
        {"", ImportReason::workRootUnusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // The workspace is a temporary that is destroyed within the statement; only whether its
        // constructor throws matters here.
        EXPECT_EQ(importReasonOf([&] { DocumentWorkspace(c.root, clock_, TeskInputLimits::standard, faults_); }),
                  c.reason);
    }
    EXPECT_EQ(modeOf(directory_ / "loose"), 0700u);
    // Shows that the refused link was not followed: no work folder was made in the directory it
    // points to.
    EXPECT_TRUE(fs::is_empty(target));

    // Only root can give a directory to another owner. Other users try "/" instead, a directory
    // that normally is not theirs.
    if (::geteuid() == 0) {
        fs::create_directories(directory_ / "foreign");
        ASSERT_EQ(::chown((directory_ / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_EQ(importReasonOf([&] {
                      DocumentWorkspace(directory_ / "foreign", clock_, TeskInputLimits::standard, faults_);
                  }),
                  ImportReason::workRootUnusable);
    } else {
        EXPECT_EQ(importReasonOf([&] { DocumentWorkspace("/", clock_, TeskInputLimits::standard, faults_); }),
                  ImportReason::workRootUnusable);
    }
}

TEST_F(WorkspaceTest, InjectedCreationFaultLeavesNoWorkFolder) {
    faults_->errnos[Op::createWorkDirectory] = {EIO};
    EXPECT_EQ(importReasonOf([&] { open(); }), ImportReason::workDirectoryUnusable);
    // The root itself has been created and stays; is_empty would throw if it were missing.
    EXPECT_TRUE(fs::is_empty(root()));
}

// A sweep that removes lock-less folders at once (minimum age 0) runs while workspaces are
// created: none of them may lose its folder, which a folder shown under its work name before
// its lock is held would.
TEST_F(WorkspaceTest, CreationNeverShowsAnUnlockedWorkFolderToASweep) {
    std::atomic<bool> done = false;
    std::vector<std::thread> sweepers;
    for (int i = 0; i < 3; ++i) {
        // The init-capture calls open() on the main thread, and the lambda then owns the
        // workspace. Each sweeper therefore has a live folder of its own that the other two must
        // also leave alone.
        sweepers.emplace_back([&, sweeper = open()] {
            while (!done) {
                sweeper->sweepStaleWorkDirectories(0);
            }
        });
    }
    int lost = 0;
    for (int i = 0; i < 400; ++i) {
        try {
            const auto workspace = open();
            // A folder counts as lost if its lock file has vanished, if close cannot report a full
            // removal, or, in the catch below, if creation itself fails.
            if (!fs::exists(workspace->directoryUrl() / "owner.lock") || !workspace->close()) {
                ++lost;
            }
        } catch (const DocumentImportError&) {
            ++lost;
        }
    }
    // Must be set before the joins, as the sweepers loop until they see it.
    done = true;
    for (auto& sweeper : sweepers) {
        sweeper.join();
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(WorkspaceTest, TwoProcessesSeeEachOtherAsLive) {
    // One pipe carries the child's folder name to the parent, the other a single byte that lets
    // the child go on. Together they keep both workspaces alive while each side sweeps.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    // The fork comes before the parent opens its workspace. A child forked later would inherit the
    // descriptor of the parent's lock and share that lock, so the two would not be independent
    // owners.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit status tells the parent what went wrong: 1 for a failed exchange over the
        // pipes, 2 for an unexpected sweep report, 3 for an exception.
        int status = 1;
        try {
            DocumentWorkspace workspace(root(), clock_, TeskInputLimits::standard,
                                        std::make_shared<NoDocumentStorageFaults>());
            char go = 0;
            // The name is 37 bytes long, "work-" and 32 digits. The read then blocks until the
            // parent has opened its workspace and done its first sweep.
            if (::write(toParent[1], workspace.directoryName().data(), 37) == 37 && ::read(toChild[0], &go, 1) == 1) {
                const auto report = workspace.sweepStaleWorkDirectories(60);
                // The four numbers are folders removed, folders kept, entries refused and entries
                // ignored. The two kept are the child's own and the parent's.
                status = report == WorkDirectorySweepReport{0, 2, 0, 0} ? 0 : 2;
            }
        } catch (...) {
            // No exception may leave the child's branch, or the child would carry on as a second
            // copy of the test program.
            status = 3;
        }
        ::_exit(status); // leaves its folder behind, as a crashed run would
    }
    const auto workspace = open();
    char name[37];
    ASSERT_EQ(::read(toParent[0], name, 37), 37);
    EXPECT_TRUE(fs::exists(root() / std::string(name, 37) / "owner.lock"));
    // The child is still waiting for its byte here, so its lock is certain to be held.
    EXPECT_EQ(workspace->sweepStaleWorkDirectories(60), (WorkDirectorySweepReport{0, 2, 0, 0}));
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    // Waiting for the child's end comes before the last sweep, because its lock is released only
    // when the process is gone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
    // Its owner is gone: the lock is free, so the folder goes whatever its age.
    EXPECT_EQ(workspace->sweepStaleWorkDirectories(60), (WorkDirectorySweepReport{1, 1, 0, 0}));
    EXPECT_EQ(entriesOf(root()), std::set<std::string>{workspace->directoryName()});
}

// Leaves the access time alone through UTIME_OMIT and sets a link's own time, not its target's.
// Call it after a folder has been filled, since adding an entry moves the folder's modification
// time to the present.
void setModified(const fs::path& path, std::chrono::system_clock::time_point when) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(WorkspaceTest, SweepRemovesOnlyProvablyAbandonedFolders) {
    const auto workspace = open();
    // Makes a folder by hand, as an earlier run might have left it. The lock file it writes is
    // locked by nobody until a test does so.
    const auto make = [&](const std::string& name, bool withLock) {
        fs::create_directory(root() / name);
        if (withLock) {
            writeFile(root() / name / "owner.lock", {});
        }
        return root() / name;
    };
    const auto freeLock = make("work-" + randomHex32(), true);
    const auto heldLock = make("work-" + randomHex32(), true);
    // This descriptor stands for another live owner. It has to stay open, with its lock, until the
    // sweep has been checked.
    const int holder = ::open((heldLock / "owner.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto young = make("work-" + randomHex32(), false);
    // Without a lock file only the age can decide, and 30 seconds is below the 60 passed to the
    // sweep.
    setModified(young, instant - std::chrono::seconds(30));
    const auto old = make("work-" + randomHex32(), false);
    writeFile(old / "snapshot.pdf", patternBytes(5));
    // Exactly 60 seconds old, and expected to go: the minimum age is inclusive.
    setModified(old, instant - std::chrono::seconds(60));
    const auto unexpected = make("work-" + randomHex32(), false);
    writeFile(unexpected / "staged.pdf", patternBytes(5));
    fs::create_directories(unexpected / "sub" / "deeper");
    // A link out of the folder, which the sweep must neither follow nor remove.
    fs::create_symlink("/etc/hostname", unexpected / "link");
    setModified(unexpected, instant - std::chrono::hours(1));
    writeFile(root() / ("work-" + randomHex32()), patternBytes(1)); // a file, not a folder
    // One digit short, 31 instead of 32, so it is not a work folder name.
    fs::create_directory(root() / ("work-" + randomHex32().substr(1)));
    auto upper = randomHex32();
    // Upper-case digits do not count as a generated name either.
    upper[0] = 'A';
    fs::create_directory(root() / ("work-" + upper));
    writeFile(root() / "notes.txt", patternBytes(1));
    // Two entries are refused for any user: the plain file with a work folder's name, and the
    // folder whose subfolder and link keep it from being removed.
    std::int64_t refused = 2;
    if (::geteuid() == 0) {
        // Has a free lock and would be removed if it were ours; the foreign owner alone makes it a
        // refusal.
        const auto foreign = make("work-" + randomHex32(), true);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        ++refused;
    }
    // Drops what opening the workspace may have reported, so that the sweep's own event stands
    // alone.
    sink_->events.clear();

    const auto report = workspace->sweepStaleWorkDirectories(60);
    // Removed are the folder with the free lock and the 60-second one. Kept are the workspace's
    // own, the locked and the young one. Ignored are the 31-digit name, the upper-case name and
    // notes.txt. With the two refusals that accounts for the ten entries a non-root run has.
    EXPECT_EQ(report, (WorkDirectorySweepReport{2, 3, refused, 3}));
    EXPECT_FALSE(fs::exists(freeLock));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(heldLock / "owner.lock"));
    EXPECT_TRUE(fs::exists(young));
    // What could be removed was; the non-empty subfolder and the link stay, so does the folder.
    EXPECT_EQ(entriesOf(unexpected), (std::set<std::string>{"link", "sub"}));
    ::close(holder);

    ASSERT_EQ(sink_->events.size(), 1u);
    const auto& event = sink_->events[0];
    EXPECT_EQ(event.category, DocumentWorkspace::diagnosticCategory());
    EXPECT_EQ(event.severity, TeskDiagnosticSeverity::info);
    // The stage comes first and the four counts follow in the order of the report, so fields 1 and
    // 4 carry its first and last number.
    ASSERT_EQ(event.fields.size(), 5u);
    EXPECT_EQ(event.fields[0], TeskDiagnosticField("stage", TeskDiagnosticValue::code(
                                                                TeskDiagnosticCode(TeskErrorDomain::io, "work-root-swept"))));
    EXPECT_EQ(event.fields[1], TeskDiagnosticField("removed-work-directories", TeskDiagnosticValue::count(2)));
    EXPECT_EQ(event.fields[4], TeskDiagnosticField("ignored-work-root-entries", TeskDiagnosticValue::count(3)));
}

TEST_F(WorkspaceTest, SweepRefusesAnOverfullRootAsAWhole) {
    const auto workspace = open();
    // With the workspace's own folder this makes 4097 entries, one more than a sweep accepts. The
    // report is then a single refusal, and not even the own folder is counted.
    for (int i = 0; i < 4096; ++i) {
        writeFile(root() / ("entry-" + std::to_string(i)), {});
    }
    EXPECT_EQ(workspace->sweepStaleWorkDirectories(60), (WorkDirectorySweepReport{0, 0, 1, 0}));
    fs::remove(root() / "entry-0");
    // One entry fewer brings the root to 4096, which is still swept: one live folder and 4095
    // ignored files.
    EXPECT_EQ(workspace->sweepStaleWorkDirectories(60), (WorkDirectorySweepReport{0, 1, 0, 4095}));
}

TEST_F(WorkspaceTest, CloseRemovesTheFolderAndRemembersItsResult) {
    const auto workspace = open();
    writeFile(directory_ / "doc.pdf", patternBytes(10));
    const auto snapshot = workspace->importSnapshot(directory_ / "doc.pdf");
    workspace->stage(patternBytes(4), "doc signed.pdf");
    // The folder holds a snapshot and a staged file besides its lock, so close has to remove all
    // three before the folder.
    EXPECT_TRUE(workspace->close());
    EXPECT_FALSE(fs::exists(workspace->directoryUrl()));
    // The folder no longer exists, so this true is the remembered result of the first call.
    EXPECT_TRUE(workspace->close());

    EXPECT_EQ(importReasonOf([&] { workspace->importSnapshot(directory_ / "doc.pdf"); }), ImportReason::workspaceClosed);
    EXPECT_EQ(publicationReasonOf([&] { workspace->stage(patternBytes(4), "doc signed.pdf"); }),
              PublicationReason::stagedDocumentUnusable);
    // The snapshot went with the folder; discarding it reports false and does not throw.
    EXPECT_FALSE(workspace->discardSnapshot(snapshot));
    // The sweep still works after close.
    EXPECT_EQ(workspace->sweepStaleWorkDirectories(60), (WorkDirectorySweepReport{}));

    // A folder that could not be removed is reported every time, not only the first.
    // Its lock is held while anything stays in it, whatever order the folder lists its entries
    // in: a sweep would otherwise take it for an ended process's.
    const auto blocked = open();
    for (const char* name : {"sub", "a", "k", "m", "q9", "x1", "z", "0"}) {
        // The inner folder makes each subfolder non-empty, which is what stops its removal.
        fs::create_directories(blocked->directoryUrl() / name / "deeper");
    }
    EXPECT_FALSE(blocked->close());
    EXPECT_FALSE(blocked->close());
    EXPECT_TRUE(fs::exists(blocked->directoryUrl() / "sub"));
    EXPECT_TRUE(lockIsHeldElsewhere(blocked->directoryUrl() / "owner.lock")) << "the lock was let go while folders stay";
    // What held it goes (as a hidden name goes once its file's last reader has closed it): the
    // removal tried again takes the folder.
    EXPECT_FALSE(blocked->removeWhatCloseLeft(std::chrono::milliseconds(0)));
    for (const char* name : {"sub", "a", "k", "m", "q9", "x1", "z", "0"}) {
        // Removing the inner folders is enough; the subfolders, now empty, are left for the
        // workspace to remove.
        fs::remove(blocked->directoryUrl() / name / "deeper");
    }
    EXPECT_TRUE(blocked->removeWhatCloseLeft(std::chrono::milliseconds(1000)));
    EXPECT_FALSE(fs::exists(blocked->directoryUrl()));
    // Nothing is removed before the close.
    const auto running = open();
    // False here means refused, not failed: the workspace is still open and keeps its folder and
    // lock.
    EXPECT_FALSE(running->removeWhatCloseLeft(std::chrono::milliseconds(0)));
    EXPECT_TRUE(fs::exists(running->directoryUrl() / "owner.lock"));
}

// Each test starts with an open workspace whose folder holds nothing but its lock file, so
// comparing with onlyLock_ afterwards shows whether anything was left behind.
class ImportTest : public WorkspaceTest {
protected:
    // The limit is 3145733 bytes: three chunks of 1048576 and 5 bytes more. A file of exactly that
    // size is still accepted, one byte more is refused.
    void SetUp() override { workspace_ = open(TeskInputLimits{.maximumTotalBytes = 3 * 1048576 + 5}); }
    std::set<std::string> workFiles() const { return entriesOf(workspace_->directoryUrl()); }
    const std::set<std::string> onlyLock_{"owner.lock"};
    std::unique_ptr<DocumentWorkspace> workspace_;
};

TEST_F(ImportTest, SnapshotIsAProvenPrivateCopy) {
    // The empty file, the smallest one with content, and one exactly at the limit, which also ends
    // in a partial chunk of 5 bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1048576 + 5}}) {
        SCOPED_TRACE(size);
        const auto source = directory_ / ("Contract " + std::to_string(size) + ".pdf");
        writeFile(source, patternBytes(size));
        sink_->events.clear();
        const auto snapshot = workspace_->importSnapshot(source);

        EXPECT_EQ(hex(snapshot.fingerprint.rawBytes()), sha256sum(source));
        EXPECT_EQ(readFile(snapshot.url), patternBytes(size));
        EXPECT_EQ(snapshot.byteCount, ByteLength(static_cast<std::int64_t>(size)));
        EXPECT_EQ(snapshot.sourceFileName, source.filename().string());
        struct stat info {};
        ASSERT_EQ(::stat(source.c_str(), &info), 0);
        // The identity is compared with a stat made after the import, so the import must not have
        // altered the source's own metadata.
        EXPECT_EQ(snapshot.sourceIdentity, DocumentFileIdentity::of(info));
        EXPECT_EQ(snapshot.importedAt, clock_->instant);
        EXPECT_EQ(snapshot.url.parent_path(), workspace_->directoryUrl());
        EXPECT_TRUE(isGeneratedName(snapshot.url.filename().string(), "snapshot-", ".pdf"));
        EXPECT_EQ(modeOf(snapshot.url), 0600u);
        EXPECT_EQ(snapshot.makeByteSource(TeskInputLimits::standard).byteCount(), snapshot.byteCount);

        ASSERT_EQ(sink_->events.size(), 1u);
        EXPECT_EQ(sink_->events[0].severity, TeskDiagnosticSeverity::info);
        // The event carries a size bucket, not the exact byte count.
        EXPECT_EQ(sink_->events[0].fields.back(),
                  TeskDiagnosticField("snapshot-size", TeskDiagnosticValue::size(teskSizeBucket(static_cast<std::int64_t>(size)))));
        // Discarding in every round is what lets the check after the loop expect only the lock
        // file.
        EXPECT_TRUE(workspace_->discardSnapshot(snapshot));
    }
    EXPECT_EQ(workFiles(), onlyLock_);
}

TEST_F(ImportTest, RefusesSourcesItCannotCopyWithoutBlocking) {
    // One byte above the fixture's limit.
    writeFile(directory_ / "large.pdf", patternBytes(3 * 1048576 + 6));
    // Nobody ever writes to this pipe. A plain blocking open for reading would wait for a writer
    // and hang the test.
    ASSERT_EQ(::mkfifo((directory_ / "pipe.pdf").c_str(), 0600), 0);
    fs::create_directory(directory_ / "folder.pdf");
    // Cleared after the workspace was opened, so that the final check covers the refused imports
    // only.
    faults_->performed.clear();
    const struct {
        fs::path source;
        ImportReason reason;
    } cases[] = {
        {directory_ / "large.pdf", ImportReason::sourceTooLarge},
        {directory_ / "pipe.pdf", ImportReason::sourceNotRegularFile},
        {directory_ / "folder.pdf", ImportReason::sourceNotRegularFile},
        {"/dev/null", ImportReason::sourceNotRegularFile},
        {directory_ / "missing.pdf", ImportReason::sourceUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        sink_->events.clear();
        EXPECT_EQ(importReasonOf([&] { workspace_->importSnapshot(c.source); }), c.reason);
        EXPECT_EQ(workFiles(), onlyLock_);
        ASSERT_EQ(sink_->events.size(), 1u);
        EXPECT_EQ(sink_->events[0].severity, TeskDiagnosticSeverity::fault);
        EXPECT_EQ(sink_->events[0].fields[0],
                  TeskDiagnosticField("code", TeskDiagnosticValue::code(DocumentImportError(c.reason).diagnosticCode())));
    }
    EXPECT_TRUE(faults_->performed.empty()); // refused before anything was created
}

// The user's file is changed while the second chunk is about to be read.
TEST_F(ImportTest, SourceChangedDuringTheCopyLeavesNoSnapshot) {
    const auto source = directory_ / "doc.pdf";
    // The cases change length, modification time or mode. The last two leave the bytes as they
    // were, so comparing the amount copied would not reveal them. Cutting the file to 1048576
    // bytes makes the second read meet the end at once; 1048576 + 10 leaves it a short read of 10
    // bytes.
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"appended", [&] { fs::resize_file(source, 3 * 1048576 + 1); }},
        {"truncated", [&] { fs::resize_file(source, 1048576 + 10); }},
        {"truncated to the chunk", [&] { fs::resize_file(source, 1048576); }},
        {"touched", [&] { setModified(source, instant); }},
        {"permissions changed", [&] { fs::permissions(source, fs::perms::owner_read); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three full chunks, so at the second read one chunk is already in the snapshot and the
        // change falls in the middle of the copy.
        writeFile(source, patternBytes(3 * 1048576));
        // Without this reset the counts would run on from the previous case and passage 2 would
        // not come again.
        faults_->passages.clear();
        faults_->before = [&](Op operation, int passage) {
            if (operation == Op::readSourceChunk && passage == 2) {
                c.change();
            }
        };
        // A copy loop that missed the shrinking file would never end.
        EXPECT_EQ(finishWithin(std::chrono::seconds(30), "the import of a changing file",
                               [&] { return importReasonOf([&] { workspace_->importSnapshot(source); }); }),
                  ImportReason::sourceChangedDuringImport);
        EXPECT_EQ(workFiles(), onlyLock_);
        fs::remove(source);
    }
}

// The window's close stops an import at its next chunk instead of waiting for the whole copy.
TEST_F(ImportTest, StoppedImportsEndAtTheNextChunkAndLeaveNoSnapshot) {
    const auto source = directory_ / "doc.pdf";
    writeFile(source, patternBytes(3 * 1048576));
    faults_->before = [&](Op operation, int passage) {
        if (operation == Op::readSourceChunk && passage == 2) {
            // Called from the hook, inside the import it stops, so stopImports must not wait for
            // running imports to finish.
            workspace_->stopImports();
        }
    };
    EXPECT_EQ(importReasonOf([&] { workspace_->importSnapshot(source); }), ImportReason::workspaceClosed);
    // The stop came just before the second read was carried out, and no third one was begun.
    EXPECT_EQ(faults_->passages[Op::readSourceChunk], 2);
    EXPECT_EQ(workFiles(), onlyLock_);

    faults_->before = nullptr;
    writeFile(directory_ / "empty.pdf", {});
    // The stop is lasting and does not depend on there being data to copy: even an empty file is
    // refused afterwards.
    EXPECT_EQ(importReasonOf([&] { workspace_->importSnapshot(directory_ / "empty.pdf"); }),
              ImportReason::workspaceClosed);
    // Stopping imports is not closing; the folder is still there and close removes it.
    EXPECT_TRUE(workspace_->close());
}

TEST_F(ImportTest, EveryInjectedFaultLeavesNoSnapshot) {
    const auto source = directory_ / "doc.pdf";
    writeFile(source, patternBytes(2 * 1048576));
    // An injection holds an errno and, where given, the passage it hits. The source has two
    // chunks, so read passages 1 and 2 bring data and passage 3 looks for the end; write passage 2
    // is the last chunk.
    const struct {
        Op operation;
        ScriptedFaults::Injection injection;
        ImportReason reason;
    } cases[] = {
        {Op::createSnapshotFile, {EACCES}, ImportReason::workDirectoryUnusable},
        {Op::readSourceChunk, {EIO, 1}, ImportReason::sourceUnreadable},
        {Op::readSourceChunk, {EIO, 3}, ImportReason::sourceUnreadable}, // the look beyond the end
        {Op::writeSnapshotChunk, {ENOSPC, 2}, ImportReason::snapshotWriteFailed},
        {Op::syncSnapshot, {EIO}, ImportReason::snapshotWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.operation));
        // Replaces the whole map, so the fault of the previous case is gone.
        faults_->errnos = {{c.operation, c.injection}};
        faults_->passages.clear();
        // Written out instead of using importReasonOf because the error number is checked along
        // with the reason.
        try {
            workspace_->importSnapshot(source);
            ADD_FAILURE() << "imported";
        } catch (const DocumentImportError& error) {
            EXPECT_EQ(error.reason, c.reason);
            EXPECT_EQ(error.errorNumber, c.injection.errorNumber) << "the system's reason goes with it";
        }
        EXPECT_EQ(workFiles(), onlyLock_);
    }
    EXPECT_EQ(readFile(source), patternBytes(2 * 1048576)); // only ever read
}

TEST_F(ImportTest, StagingWritesAndProvesTheSignedBytes) {
    // An empty document, and one of two full chunks with a rest of 7 bytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{2 * 1048576 + 7}}) {
        SCOPED_TRACE(size);
        const auto bytes = patternBytes(size);
        const auto staged = workspace_->stage(bytes, "Contract signed.pdf");
        EXPECT_EQ(readFile(staged.url), bytes);
        EXPECT_EQ(staged.fingerprint, Sha256Fingerprint::digest(bytes));
        EXPECT_EQ(staged.byteCount, ByteLength(static_cast<std::int64_t>(size)));
        // The name is only remembered for later; the file on disk gets a generated name.
        EXPECT_EQ(staged.suggestedFileName, "Contract signed.pdf");
        EXPECT_TRUE(isGeneratedName(staged.url.filename().string(), "staged-", ".pdf"));
        EXPECT_EQ(modeOf(staged.url), 0600u);
        EXPECT_EQ(staged.sizeDiagnosticField()[0].name, "staged-size");
        EXPECT_TRUE(workspace_->discardStagedDocument(staged));
        // The file is already gone, so a second discard has nothing to remove and says so.
        EXPECT_FALSE(workspace_->discardStagedDocument(staged));
    }
}

TEST_F(ImportTest, StagingFailuresLeaveNoStagedFile) {
    // A full disk and an exhausted quota both count as out of space, while other system errors
    // make the staged document unusable. Rows without a fault test names that are refused: 252
    // letters and ".pdf" give 256 bytes, one more than the 255 Linux file systems commonly allow
    // for a name.
    const struct {
        const char* label;
        std::string name;
        std::optional<std::pair<Op, ScriptedFaults::Injection>> fault;
        PublicationReason reason;
    } cases[] = {
        {"no space while writing", "a.pdf", {{Op::writeStagedChunk, {ENOSPC, 2}}}, PublicationReason::destinationOutOfSpace},
        {"I/O error while writing", "a.pdf", {{Op::writeStagedChunk, {EIO}}}, PublicationReason::stagedDocumentUnusable},
        {"quota at sync", "a.pdf", {{Op::syncStagedFile, {EDQUOT}}}, PublicationReason::destinationOutOfSpace},
        {"cannot create", "a.pdf", {{Op::createStagedFile, {EACCES}}}, PublicationReason::stagedDocumentUnusable},
        {"slash", "a/b.pdf", std::nullopt, PublicationReason::destinationNameUnsafe},
        {"dot dot", "..", std::nullopt, PublicationReason::destinationNameUnsafe},
        {"empty", "", std::nullopt, PublicationReason::destinationNameUnsafe},
        {"256 bytes", std::string(252, 'a') + ".pdf", std::nullopt, PublicationReason::destinationNameUnsafe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        faults_->errnos.clear();
        faults_->passages.clear();
        faults_->performed.clear();
        if (c.fault) {
            faults_->errnos[c.fault->first] = c.fault->second;
        }
        sink_->events.clear();
        // Two chunks long, so the fault at write passage 2 strikes when part of the file is
        // already written.
        EXPECT_EQ(publicationReasonOf([&] { workspace_->stage(patternBytes(2 * 1048576), c.name); }), c.reason);
        EXPECT_EQ(workFiles(), onlyLock_);
        ASSERT_EQ(sink_->events.size(), 1u);
        EXPECT_EQ(sink_->events[0].severity, TeskDiagnosticSeverity::fault);
        if (!c.fault) {
            EXPECT_TRUE(faults_->performed.empty()); // refused before anything was written
        }
    }
}

// Flips one byte of the only work file whose name starts with `prefix`, as a disk that
// returns other bytes than were written would.
void corruptWorkFile(const fs::path& folder, std::string_view prefix) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::uint8_t byte = 0;
            // Offset 1000 requires a file longer than that; on a shorter one the read returns 0
            // and the assertion fails.
            ASSERT_EQ(::pread(fd, &byte, 1, 1000), 1);
            // Flipping every bit guarantees a different value, whatever the byte was. The length
            // stays the same, so only a look at the contents can reveal the change.
            byte ^= 0xFF;
            ASSERT_EQ(::pwrite(fd, &byte, 1, 1000), 1);
            ::close(fd);
            return;
        }
    }
    // Reached only when no name matched. Like the assertions above, it ends this helper but not
    // the calling test.
    FAIL() << "no " << prefix << " file";
}

// What the read-back proves, and what an error of no storage kind becomes: the reason with
// its fault event, and nothing left behind.
TEST_F(ImportTest, ReadBackMismatchesAndForeignErrorsLeaveNothing) {
    const auto source = directory_ / "doc.pdf";
    writeFile(source, patternBytes(2 * 1048576));
    const auto folder = workspace_->directoryUrl();
    const struct {
        const char* label;
        // At a sync the file is completely written but not yet read back, so damage done there is
        // what the read-back has to find.
        Op at;
        std::function<void()> act;
        bool staging;
        // Held as an int because the two enums are different types; the staging flag says which
        // one is meant.
        int reason; // an ImportReason or a PublicationReason
    } cases[] = {
        {"snapshot corrupted before its read-back", Op::syncSnapshot, [&] { corruptWorkFile(folder, "snapshot-"); },
         false, static_cast<int>(ImportReason::snapshotReadbackMismatch)},
        {"staged file corrupted before its read-back", Op::syncStagedFile, [&] { corruptWorkFile(folder, "staged-"); },
         true, static_cast<int>(PublicationReason::stagedDocumentUnusable)},
        {"out of memory while importing", Op::readSourceChunk, [] { throw std::bad_alloc(); }, false,
         static_cast<int>(ImportReason::sourceUnreadable)},
        {"out of memory while staging", Op::writeStagedChunk, [] { throw std::bad_alloc(); }, true,
         static_cast<int>(PublicationReason::stagedDocumentUnusable)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        faults_->passages.clear();
        faults_->before = [&](Op operation, int passage) {
            // Chunk operations act at the second passage, when a partly written file exists that
            // must be cleaned up. The syncs act at their first.
            if (operation == c.at && passage == (c.at == Op::readSourceChunk || c.at == Op::writeStagedChunk ? 2 : 1)) {
                c.act();
            }
        };
        sink_->events.clear();
        std::string code;
        if (c.staging) {
            const auto reason = publicationReasonOf([&] { workspace_->stage(patternBytes(2 * 1048576), "a.pdf"); });
            ASSERT_TRUE(reason.has_value());
            EXPECT_EQ(static_cast<int>(*reason), c.reason);
            code = std::string(rawValue(*reason));
        } else {
            const auto reason = importReasonOf([&] { workspace_->importSnapshot(source); });
            ASSERT_TRUE(reason.has_value());
            EXPECT_EQ(static_cast<int>(*reason), c.reason);
            code = std::string(rawValue(*reason));
        }
        EXPECT_EQ(workFiles(), onlyLock_);
        ASSERT_EQ(sink_->events.size(), 1u);
        EXPECT_EQ(sink_->events[0].severity, TeskDiagnosticSeverity::fault);
        // The event names the same reason as the thrown error, also where the cause was a
        // std::bad_alloc.
        EXPECT_EQ(sink_->events[0].fields[0].value, TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::io, code)));
    }
    faults_->before = nullptr;
    EXPECT_EQ(readFile(source), patternBytes(2 * 1048576));
}

TEST_F(ImportTest, DiscardRemovesOnlyItsOwnFiles) {
    writeFile(directory_ / "doc.pdf", patternBytes(10));
    const auto snapshot = workspace_->importSnapshot(directory_ / "doc.pdf");
    // The altered copies keep every other field of a valid snapshot, so only the path can lead to
    // a refusal.
    auto outside = snapshot;
    // Same generated file name but another folder: a matching name alone must not be enough.
    outside.url = directory_ / snapshot.url.filename();
    writeFile(outside.url, patternBytes(1));
    auto lock = snapshot;
    // The right folder but not a snapshot's name. Removing this file would take away what marks
    // the folder as in use.
    lock.url = workspace_->directoryUrl() / "owner.lock";
    auto dotted = snapshot;
    dotted.url = workspace_->directoryUrl() / "." / snapshot.url.filename();

    EXPECT_FALSE(workspace_->discardSnapshot(outside));
    EXPECT_TRUE(fs::exists(outside.url));
    EXPECT_FALSE(workspace_->discardSnapshot(lock));
    EXPECT_TRUE(workspace_->discardSnapshot(dotted)); // the same folder, spelled differently
    // The call before removed the very file this one names, hence false.
    EXPECT_FALSE(workspace_->discardSnapshot(snapshot));
    EXPECT_EQ(workFiles(), onlyLock_);
}

TEST(DocumentWorkspace, DefaultWorkRootFollowsTheDataHome) {
    // Also puts each case's values in place; a null pointer unsets the variable, which is
    // different from setting it to an empty string.
    const auto restore = [](const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    // Copied into strings before anything is set, because a later setenv may invalidate the
    // pointer getenv returned.
    const std::optional<std::string> dataHome = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    const std::optional<std::string> home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    const struct {
        const char* dataHome;
        const char* home;
        fs::path expected;
    } cases[] = {
        {"/data", "/home/u", "/data/Tesk/Work"},
        {nullptr, "/home/u", "/home/u/.local/share/Tesk/Work"},
        {"relative", "/home/u", "/home/u/.local/share/Tesk/Work"}, // only an absolute data home counts
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        restore("XDG_DATA_HOME", c.dataHome);
        restore("HOME", c.home);
        // With neither variable set the result is an empty path, which the workspace constructor
        // refuses as an unusable root.
        EXPECT_EQ(DocumentWorkspace::defaultWorkRoot(), c.expected);
    }
    // The environment belongs to the whole process, so later tests would otherwise see the last
    // case's values.
    restore("XDG_DATA_HOME", dataHome ? dataHome->c_str() : nullptr);
    restore("HOME", home ? home->c_str() : nullptr);
}

TEST(DocumentImportError, ReasonsCodesAndMessages) {
    // The messages are localized, so the language is fixed for the comparison and reset at the
    // end.
    teskSetPreferredLanguages({"en"});
    using R = DocumentImportError::Reason;
    const std::string noWorkFolder =
        "Tesk could not prepare its private working folder, so the document was not opened.";
    const std::string noCopy = "Tesk could not make its own copy of this file, so the document was not opened.";
    // Rows must stand in the order of the enum's cases, because the loop pairs them by index.
    const struct {
        const char* code;
        std::string message;
    } rows[] = {
        {"work-root-unusable", noWorkFolder},
        {"work-directory-unusable", noWorkFolder},
        {"source-unreadable", "Tesk could not read this file."},
        {"source-not-a-regular-file", "This is not a file Tesk can open."},
        {"source-too-large", "This file is larger than Tesk will process."},
        {"source-changed-during-import", "The file changed while Tesk was copying it. Nothing was opened or signed."},
        {"snapshot-write-failed", noCopy},
        {"snapshot-readback-mismatch", noCopy},
        {"workspace-closed", noWorkFolder},
    };
    // An assertion and not an expectation: with unequal sizes the loop could read past the end of
    // the cases. It also fails when a reason is added without a row here.
    ASSERT_EQ(allCases<R>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].code);
        const DocumentImportError error(allCases<R>()[i]);
        EXPECT_EQ(error.diagnosticCode().description(), std::string("io.") + rows[i].code);
        EXPECT_EQ(fromRawValue<R>(rows[i].code), allCases<R>()[i]);
        EXPECT_EQ(error.userMessage(), rows[i].message);
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    // A near miss of "source-not-a-regular-file": raw values have to match exactly.
    EXPECT_EQ(fromRawValue<R>("source-not-regular-file"), std::nullopt);
    teskSetPreferredLanguages({});
}

TEST(DocumentStorageOperation, RawValues) {
    const auto cases = allCases<DocumentStorageOperation>();
    // The count and the first and last names pin the list's extent; the loop then shows that every
    // raw value leads back to its own case, so no two can share one.
    ASSERT_EQ(cases.size(), 12u);
    EXPECT_EQ(rawValue(cases.front()), "create-work-directory");
    EXPECT_EQ(rawValue(cases.back()), "sync-destination-file");
    for (const auto operation : cases) {
        EXPECT_EQ(fromRawValue<DocumentStorageOperation>(rawValue(operation)), operation);
    }
    // Differs from a plausible raw value only in its capital letter, so matching is
    // case-sensitive.
    EXPECT_EQ(fromRawValue<DocumentStorageOperation>("Sync-snapshot"), std::nullopt);
}

} // namespace
} // namespace tesk
