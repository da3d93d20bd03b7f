// What only the system calls themselves show: files reach the disk before they get their final
// name, a copy takes its name without replacing anything on every road, and a file changed in
// the middle of a read is noticed.

#include "support/DocumentPublisher.hpp"
#include "support/DocumentWorkspace.hpp"
#include "support/FileByteSource.hpp"

#include "support/tests/ByteSourceTestSupport.hpp"
#include "support/tests/StorageTestSupport.hpp"
#include "support/tests/SystemCallShim.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace tesk {
namespace {

using namespace testing_support;
using Op = DocumentStorageOperation;
namespace fs = std::filesystem;

// The shim records resolved paths, so expected texts need the same form, or a temporary folder
// reached through a symbolic link would not match. The weak variant also accepts a path that no
// longer exists, which the moved test needs for a staged file that publishing has already renamed
// away.
std::string canonicalText(const fs::path& path) { return fs::weakly_canonical(path).string(); }

// The position of the first recorded call, or the end.
std::ptrdiff_t positionOf(const std::vector<std::string>& calls, const std::string& call) {
    // A call that was not recorded gives calls.size(), which is greater than the position of a
    // recorded one. A check that A comes before B would therefore pass when B is missing, so tests
    // first make sure that B was recorded.
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

// The recorded calls that begin with `prefix`.
std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> found;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [&](const std::string& call) { return call.starts_with(prefix); });
    return found;
}

// The member order matters: directory_ comes first because folder_ and workspace_ are built from
// it, and it is destroyed last, so the tree is removed after the objects that use it. The scripted
// faults go to the publisher alone; the workspace gets the variant without faults, so a hook or
// error set in faults_ does not touch importing or staging.
class StorageSystemCallTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_); }

    TemporaryDirectory directory_;
    fs::path folder_ = directory_ / "Documents";
    std::shared_ptr<ScriptedFaults> faults_ = std::make_shared<ScriptedFaults>();
    DocumentWorkspace workspace_{directory_ / "Work", std::make_shared<SystemUtcClock>(), TeskInputLimits::standard,
                                 std::make_shared<NoDocumentStorageFaults>()};
    DocumentPublisher publisher_{faults_};
};

TEST_F(StorageSystemCallTest, SnapshotAndStagedFilesAreSyncedBeforeTheyAreHandedOut) {
    const auto source = folder_ / "Contract.pdf";
    // The sizes, 2097155 bytes here and 1048577 for the staged file, lie just past whole
    // mebibytes, so neither ends on such a boundary.
    writeFile(source, patternBytes(2 * 1048576 + 3));
    // The list of calls belongs to the whole test program, so what earlier tests left in it has to
    // go first.
    clearRecordedFileSystemCalls();
    const auto snapshot = workspace_.importSnapshot(source);
    const auto staged = workspace_.stage(patternBytes(1048576 + 1), "Contract signed.pdf");
    const auto calls = recordedFileSystemCalls();
    // The shim looks up the path of the descriptor at the moment of the fsync. A match therefore
    // shows that the file already had the path that is handed out, and a count of 1 rules out both
    // a missing and a repeated sync.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync " + canonicalText(snapshot.url)), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync " + canonicalText(staged.url)), 1);
    EXPECT_LT(positionOf(calls, "fsync " + canonicalText(snapshot.url)), positionOf(calls, "fsync " + canonicalText(staged.url)));
}

TEST_F(StorageSystemCallTest, PublishedFilesAreSyncedBeforeTheRenameThatNamesThem) {
    // Moved: the staged file was synced when it was staged, before the rename.
    {
        // Cleared before staging, unlike in the two blocks below, because here the sync made by
        // stage() is itself part of what is checked.
        clearRecordedFileSystemCalls();
        const auto staged = workspace_.stage(patternBytes(100), "a.pdf");
        const auto published = publisher_.publish(staged, DocumentPublicationDestination{folder_, "a.pdf"}, {});
        const auto calls = recordedFileSystemCalls();
        const auto rename = positionOf(calls, "rename " + canonicalText(staged.url) + " " + canonicalText(published.url));
        // Without a recorded rename the position would equal the size of the list, and the
        // comparison after this one would pass for nothing.
        ASSERT_LT(rename, static_cast<std::ptrdiff_t>(calls.size()));
        EXPECT_LT(positionOf(calls, "fsync " + canonicalText(staged.url)), rename);
    }
    // Copied over a confirmed replacement: the temporary copy is synced, then renamed.
    {
        // The 7 bytes give the confirmed replacement something to replace; reading back 100 bytes
        // then shows that the new content took the name.
        writeFile(folder_ / "b.pdf", patternBytes(7));
        const auto staged = workspace_.stage(patternBytes(100), "b.pdf");
        // The passage stays at its default 0, so each attempt to rename the staged file into the
        // destination reports EXDEV, as between two file systems, and the publisher has to copy
        // instead.
        faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}};
        // Cleared after staging, so the sync of the staged file is not in the list and what
        // remains comes from publish().
        clearRecordedFileSystemCalls();
        const auto published = publisher_.publish(
            staged, DocumentPublicationDestination{folder_, "b.pdf", DocumentNamingPolicy::replaceConfirmedByUser}, {});
        EXPECT_EQ(readFile(published.url), patternBytes(100));
        const auto calls = recordedFileSystemCalls();
        const auto renames = callsStartingWith(calls, "rename ");
        ASSERT_EQ(renames.size(), 1U);
        // "rename " is 7 characters long, so the first path starts at index 7 and ends before the
        // next space. In "rename /t/.tesk-1 /t/b.pdf" that space is at 17, and substr(7, 10) gives
        // "/t/.tesk-1". This relies on the temporary path holding no space.
        const auto temporary = renames[0].substr(7, renames[0].find(' ', 7) - 7);
        EXPECT_TRUE(fs::path(temporary).filename().string().starts_with(".tesk-"));
        EXPECT_EQ(renames[0], "rename " + temporary + " " + canonicalText(published.url));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync " + temporary), 1);
        EXPECT_LT(positionOf(calls, "fsync " + temporary), positionOf(calls, renames[0]));
    }
    // Copied under a new name: likewise the temporary copy is synced, then renamed; the name never
    // holds a partial file.
    {
        const auto staged = workspace_.stage(patternBytes(100), "c.pdf");
        faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}};
        clearRecordedFileSystemCalls();
        const auto published = publisher_.publish(staged, DocumentPublicationDestination{folder_, "c.pdf"}, {});
        EXPECT_EQ(readFile(published.url), patternBytes(100));
        const auto calls = recordedFileSystemCalls();
        const auto renames = callsStartingWith(calls, "rename ");
        // The injected EXDEV stands in for the direct move, so the single recorded rename is the
        // one that gives the finished copy its name.
        ASSERT_EQ(renames.size(), 1U);
        const auto temporary = renames[0].substr(7, renames[0].find(' ', 7) - 7);
        EXPECT_TRUE(fs::path(temporary).filename().string().starts_with(".tesk-"));
        EXPECT_EQ(renames[0], "rename " + temporary + " " + canonicalText(published.url));
        EXPECT_LT(positionOf(calls, "fsync " + temporary), positionOf(calls, renames[0]));
    }
}

// What a folder holds: each name with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Hidden names are listed too, so a leftover ".tesk-" copy would appear as an extra key and
    // break the comparison with the expected map. The map sorts by name, so the order of the
    // directory does not matter.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto bytes = readFile(entry.path());
        files[entry.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    return files;
}

// A copy to another file system takes its name exclusively, whether the file system has the
// no-replace flag or only hard links: a file another program gave that name while the copy was
// written stays, and no temporary copy remains.
TEST_F(StorageSystemCallTest, ACopyTakesANewNameWithoutReplacingAndLeavesNoTemporary) {
    // With flagsRefused 0 the real renameat2 decides; with EINVAL its flags are refused and the
    // name has to be taken by another road. An empty reason means that publishing must succeed,
    // under "x 2.pdf" because "x.pdf" is taken by then.
    const struct {
        const char* label;
        int flagsRefused;
        DocumentNamingPolicy policy;
        std::optional<DocumentPublicationError::Reason> reason;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"no-replace flag, exact name", 0, DocumentNamingPolicy::exactNameOnly,
         DocumentPublicationError::Reason::destinationAlreadyExists, {{"x.pdf", "theirs"}}},
        {"no-replace flag, free variant", 0, DocumentNamingPolicy::collisionFreeVariant, std::nullopt,
         {{"x.pdf", "theirs"}, {"x 2.pdf", "signed"}}},
        {"hard link, exact name", EINVAL, DocumentNamingPolicy::exactNameOnly,
         DocumentPublicationError::Reason::destinationAlreadyExists, {{"x.pdf", "theirs"}}},
        {"hard link, free variant", EINVAL, DocumentNamingPolicy::collisionFreeVariant, std::nullopt,
         {{"x.pdf", "theirs"}, {"x 2.pdf", "signed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The files of the case before would otherwise count as collisions and show up in the
        // comparison.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}};
        // The hook runs just before a chunk of the copy is written, so "x.pdf" is still free when
        // publishing starts and taken when the copy wants its name. The exists check keeps later
        // chunks from writing it again. "theirs" and "signed" are both six bytes long, so the
        // content has to tell them apart, not the size.
        faults_->before = [&](Op operation, int) {
            if (operation == Op::writeDestinationChunk && !fs::exists(folder_ / "x.pdf")) {
                writeFile(folder_ / "x.pdf", std::vector<std::uint8_t>{'t', 'h', 'e', 'i', 'r', 's'});
            }
        };
        const auto staged = workspace_.stage(std::vector<std::uint8_t>{'s', 'i', 'g', 'n', 'e', 'd'}, "x.pdf");
        refuseRenameFlags(c.flagsRefused);
        // Stays empty when publish() returns normally, so one comparison covers both outcomes: an
        // unexpected refusal and an unexpected success each fail it.
        std::optional<DocumentPublicationError::Reason> reason;
        try {
            publisher_.publish(staged, DocumentPublicationDestination{folder_, "x.pdf", c.policy}, {});
        } catch (const DocumentPublicationError& error) {
            reason = error.reason;
        }
        // The refusal is a setting of the whole test program and would reach the next stage() and
        // later tests if it stayed.
        refuseRenameFlags(0);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(filesIn(folder_), c.files);
    }
}

TEST(FileByteSourceDuringARead, AChangeInTheMiddleOfAReadIsNoticed) {
    // None of the changes alters the ten bytes that are read. Appending grows the file from 100 to
    // 101 bytes, and the change of permissions leaves both size and modification time as they
    // were, so it shows in the mode and the status change time.
    const struct {
        const char* name;
        void (*change)(const fs::path&);
    } cases[] = {
        // The same size and bytes read as before; only the times tell.
        {"touched",
         [](const fs::path& p) {
             // UTIME_OMIT keeps the access time; the second entry sets the modification time to
             // 12345 seconds and 678 nanoseconds after the epoch.
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"appended", [](const fs::path& p) { fs::resize_file(p, 101); }},
        {"permissions changed", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const auto path = directory / "doc.pdf";
        writeFile(path, patternBytes(100));
        // Opened before the change is armed, so the state the source compares with is that of the
        // untouched file.
        const FileByteSource source(path, TeskInputLimits::standard);
        // The action runs inside the pread, after any check made ahead of it, so a check that
        // follows the read has to notice the change. The references it captures stay valid because
        // the read happens in this same round.
        beforeNextReadOf(path, [&] { c.change(path); });
        try {
            source.read(range(0, 10));
            ADD_FAILURE() << "a read across a change was accepted";
        } catch (const ByteSourceError& error) {
            EXPECT_EQ(error.reason, ByteSourceError::Reason::sourceChangedAfterOpen);
        }
    }
}

} // namespace
} // namespace tesk
