/*
 * Checks how a staged file gets into a chosen folder under a chosen name, and that a refusal or
 * failure leaves that folder as it was. The fixture writes an original document, stages new bytes
 * in a work folder and hands them to a publisher whose storage steps can be made to fail by script
 * and whose events are recorded. Most tests list the folder before and after publishing and
 * compare the two. Publishing first tries a rename and falls back to a copy across file systems,
 * so several tests run on both roads. Some tests fork processes or change owners and need root for
 * it.
 */
#include "support/DocumentPublisher.hpp"

#include "support/tests/StorageTestSupport.hpp"
#include "platform/TeskLocalization.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesk {
namespace {

using namespace testing_support;
using Reason = DocumentPublicationError::Reason;
using Policy = DocumentNamingPolicy;
using Op = DocumentStorageOperation;
namespace fs = std::filesystem;

// What a folder holds: each name with its kind and, for files, its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    // The map is sorted by name, so two listings compare equal whatever order the file system
    // returns. It does not descend into folders: a change inside one does not show here.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        // Links must be asked about first, because is_directory follows them: a link to a folder
        // would pass for a folder, and a dangling one would be opened as a file.
        if (entry.is_symlink()) {
            contents[name] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            contents[name] = "folder";
        } else {
            const auto bytes = readFile(entry.path());
            contents[name] = "file:" + std::string(bytes.begin(), bytes.end());
        }
    }
    return contents;
}

// Looks at the entry itself, not at what a link points to. When the call fails the answer is
// 0xffff, which no real mode can equal because a mode is cut to 07777 (0xfff).
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xffff;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class PublisherTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        writeFile(input_, bytesOf("the original"));
        struct stat info {};
        ASSERT_EQ(::stat(input_.c_str(), &info), 0);
        // The identity is taken from the file on disk, so the original has to be written first.
        // Publishing compares against it to notice a destination that is the opened document under
        // another name.
        inputIdentity_ = DocumentFileIdentity::of(info);
        // The umask belongs to the whole process, so the earlier one is kept and put back in
        // TearDown. A fixed 002 lets the tests expect 0664 on any machine.
        previousMask_ = ::umask(002);
    }
    void TearDown() override { ::umask(previousMask_); }

    // Each call makes a new staged file. A successful publish uses it up, while after a refusal
    // the same one can be published again, and several tests rely on that.
    StagedDocument stage(std::string_view text = "signed bytes") { return workspace_.stage(bytesOf(text), "x signed.pdf"); }

    // Really publishes, and turns the outcome into a value: nothing when the file was saved, else
    // the reason. Only publication errors are caught, so a cancellation or an unexpected exception
    // leaves this helper and fails the test.
    std::optional<Reason> reasonOf(const StagedDocument& staged, const DocumentPublicationDestination& destination) {
        try {
            publisher_.publish(staged, destination, inputIdentity_);
        } catch (const DocumentPublicationError& error) {
            return error.reason;
        }
        return std::nullopt;
    }

    // Declared first because the paths and the workspace below are built from it. Being first it
    // is also destroyed last, after the workspace and the publisher that work inside it.
    TemporaryDirectory directory_;
    fs::path folder_ = directory_ / "Documents";
    fs::path input_ = folder_ / "Contract.pdf";
    DocumentFileIdentity inputIdentity_;
    // A usual default, for the case that SetUp stops at its assertion before the real mask is
    // read: TearDown still runs then and sets this value.
    mode_t previousMask_ = 022;
    std::shared_ptr<ScriptedFaults> faults_ = std::make_shared<ScriptedFaults>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    // Staging gets a fault source that does nothing, separate from faults_, so the errors a test
    // scripts hit the publisher only and never the preparation of the staged file.
    DocumentWorkspace workspace_{directory_ / "Work", std::make_shared<SystemUtcClock>(), TeskInputLimits::standard,
                                 std::make_shared<NoDocumentStorageFaults>()};
    DocumentPublisher publisher_{faults_, sink_};
};

TEST_F(PublisherTest, MovesTheStagedFileUnderTheChosenName) {
    const auto staged = stage();
    const auto published = publisher_.publish(staged, DocumentPublicationDestination{folder_, "x signed.pdf", Policy::exactNameOnly},
                                              inputIdentity_);
    EXPECT_EQ(published, (PublishedDocument{folder_ / "x signed.pdf", "x signed.pdf", staged.byteCount, staged.fingerprint, false}));
    EXPECT_EQ(readFile(published.url), bytesOf("signed bytes"));
    EXPECT_EQ(modeOf(published.url), 0664u); // 0666 less the umask 002, not a forced 0644
    EXPECT_FALSE(fs::exists(staged.url));
    // A single rename and no copy steps: on one file system the bytes are not written a second
    // time.
    EXPECT_EQ(faults_->performed, std::vector<Op>{Op::renameIntoDestination});
    ASSERT_EQ(sink_->events.size(), 1u);
    EXPECT_EQ(sink_->events[0].category, DocumentPublisher::diagnosticCategory());
    // The recorded event carries the same fields as the returned value, so the log and the caller
    // tell one story.
    EXPECT_EQ(sink_->events[0].fields, published.diagnosticFields());
}

TEST_F(PublisherTest, NamingPolicies) {
    // A folder of its own, emptied for each case (the opened document stays where it is, so
    // no new file can take over its inode number).
    const fs::path out = directory_ / "Out";
    const auto make = [&](const std::string& name) { writeFile(out / name, bytesOf("old " + name)); };
    const struct {
        const char* label;
        std::function<void()> prepare;
        Policy policy;
        // When a name is given, the reason column is not read and stays at its default.
        std::optional<std::string> usedName; // nothing: refused
        Reason reason;
    } cases[] = {
        {"exact name taken", [&] { make("x.pdf"); }, Policy::exactNameOnly, std::nullopt, Reason::destinationAlreadyExists},
        {"third variant", [&] { make("x.pdf"); make("x 2.pdf"); }, Policy::collisionFreeVariant, "x 3.pdf", {}},
        {"no variant left",
         [&] {
             make("x.pdf");
             // Takes 2 to 1000, which with "x.pdf" itself is every name the publisher tries. This
             // fixes the upper end of the search: past it the save is refused.
             for (int i = 2; i <= 1000; ++i) make("x " + std::to_string(i) + ".pdf");
         },
         Policy::collisionFreeVariant, std::nullopt, Reason::destinationNameUnavailable},
        {"confirmed replacement", [&] { make("x.pdf"); }, Policy::replaceConfirmedByUser, "x.pdf", {}},
        {"a folder is never replaced", [&] { fs::create_directory(out / "x.pdf"); }, Policy::replaceConfirmedByUser,
         std::nullopt, Reason::destinationAlreadyExists},
        {"a link is never replaced", [&] { make("other.pdf"); fs::create_symlink("other.pdf", out / "x.pdf"); },
         Policy::replaceConfirmedByUser, std::nullopt, Reason::destinationAlreadyExists},
        {"a dangling link is never replaced", [&] { fs::create_symlink("gone.pdf", out / "x.pdf"); },
         Policy::exactNameOnly, std::nullopt, Reason::destinationAlreadyExists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        fs::create_directories(out);
        c.prepare();
        // Listed after prepare, so that the files a case planted count as what the folder held.
        const auto before = contentsOf(out);
        const auto staged = stage();
        if (c.usedName) {
            const auto published =
                publisher_.publish(staged, DocumentPublicationDestination{out, "x.pdf", c.policy}, inputIdentity_);
            EXPECT_EQ(published.fileName, *c.usedName);
            // The flag must say whether a number was added. It stays false for a replacement,
            // which also lands on a taken name but on the one that was asked for.
            EXPECT_EQ(published.usedCollisionFreeName, *c.usedName != "x.pdf");
            auto expected = before;
            // One assignment covers both outcomes: it adds a new entry for a variant and
            // overwrites the old bytes for a replacement. All other entries, the old "x.pdf"
            // beside "x 3.pdf" for one, must be unchanged.
            expected[*c.usedName] = "file:signed bytes";
            EXPECT_EQ(contentsOf(out), expected);
        } else {
            EXPECT_EQ(reasonOf(staged, DocumentPublicationDestination{out, "x.pdf", c.policy}), c.reason);
            EXPECT_EQ(contentsOf(out), before);
            // A refusal keeps the staged file, so the user can choose another name without signing
            // again.
            EXPECT_TRUE(fs::exists(staged.url));
        }
    }
}

// The name a save dialog is offered in a folder is one that names nothing there yet, numbered
// as the collision-free variants are.
TEST_F(PublisherTest, TheFreeNameIsTheFirstThatNamesNothingInTheFolder) {
    const fs::path out = directory_ / "Out";
    const auto make = [&](const std::string& name) { writeFile(out / name, bytesOf("old " + name)); };
    const struct {
        const char* label;
        std::function<void()> prepare;
        std::string expected;
    } cases[] = {
        {"nothing there", [] {}, "x.pdf"},
        {"only a variant there", [&] { make("x 2.pdf"); }, "x.pdf"},
        {"the name taken", [&] { make("x.pdf"); }, "x 2.pdf"},
        {"the name and its second taken", [&] { make("x.pdf"); make("x 2.pdf"); }, "x 3.pdf"},
        {"a folder of that name", [&] { fs::create_directory(out / "x.pdf"); }, "x 2.pdf"},
        {"a dangling link of that name", [&] { fs::create_symlink("gone.pdf", out / "x.pdf"); }, "x 2.pdf"},
        {"every variant taken",
         [&] {
             make("x.pdf");
             for (int i = 2; i <= 1000; ++i) make("x " + std::to_string(i) + ".pdf");
         },
         "x.pdf"},
        {"no folder", [&] { fs::remove_all(out); }, "x.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        fs::create_directories(out);
        // Runs after the empty folder is made, because one case removes that folder again.
        c.prepare();
        EXPECT_EQ(DocumentPublisher::freeFileName(out, "x.pdf"), c.expected);
    }
}

TEST_F(PublisherTest, NeverWritesOverTheOpenedDocument) {
    // A hard link shares the device and inode of the original, and a symbolic link leads to them.
    // Comparing paths would miss both.
    fs::create_hard_link(input_, folder_ / "Hard link.pdf");
    fs::create_symlink("Contract.pdf", folder_ / "Symbolic link.pdf");
    const auto before = contentsOf(folder_);
    const struct {
        const char* name;
        Policy policy;
    } cases[] = {
        {"Contract.pdf", Policy::replaceConfirmedByUser},
        {"Contract.pdf", Policy::collisionFreeVariant}, // no variant is tried either
        {"Contract.pdf", Policy::exactNameOnly},
        {"Hard link.pdf", Policy::replaceConfirmedByUser},
        {"Symbolic link.pdf", Policy::replaceConfirmedByUser},
        {"Symbolic link.pdf", Policy::collisionFreeVariant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::string(rawValue(c.policy)));
        const auto staged = stage();
        // The reason is the same under every policy and comes before the question of whether the
        // name is taken: "Contract.pdf" with exactNameOnly would otherwise report that the name
        // already exists.
        EXPECT_EQ(reasonOf(staged, DocumentPublicationDestination{folder_, c.name, c.policy}), Reason::destinationIsTheInput);
        EXPECT_EQ(contentsOf(folder_), before);
    }
}

TEST_F(PublisherTest, RefusalsBeforeAnythingIsWritten) {
    const auto staged = stage();
    try {
        // No destination stands for a person who closed the dialog. That is reported as a
        // cancellation by the user, not as a publication error, and still leaves one event.
        publisher_.publish(staged, std::nullopt, inputIdentity_);
        ADD_FAILURE() << "no cancellation";
    } catch (const TeskCancellationError& error) {
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::user);
    }
    ASSERT_EQ(sink_->events.size(), 1u);
    EXPECT_EQ(sink_->events[0].fields[0].value, TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::cancellation, "user")));

    // Only the description is changed, here and for the size below. The staged file itself stays
    // intact, so the check at the end can show that no refusal consumed it.
    auto missing = staged;
    missing.url = staged.url.parent_path() / "staged-missing.pdf";
    auto resized = staged;
    // One byte more than the file holds. The size on disk is compared with the recorded one, so a
    // staged file that was cut short or changed is not published.
    resized.byteCount = ByteLength(staged.byteCount.rawValue() + 1);
    const auto before = contentsOf(folder_);
    const struct {
        const char* label;
        StagedDocument staged;
        DocumentPublicationDestination destination;
        Reason reason;
    } cases[] = {
        {"dot", staged, {folder_, ".", Policy::exactNameOnly}, Reason::destinationNameUnsafe},
        {"256 bytes", staged, {folder_, std::string(256, 'a'), Policy::exactNameOnly}, Reason::destinationNameUnsafe},
        {"slash", staged, {folder_, "../x.pdf", Policy::exactNameOnly}, Reason::destinationNameUnsafe},
        {"no folder", staged, {folder_ / "missing", "x.pdf", Policy::exactNameOnly}, Reason::destinationDirectoryUnusable},
        {"a file as folder", staged, {input_, "x.pdf", Policy::exactNameOnly}, Reason::destinationDirectoryUnusable},
        {"staged file gone", missing, {folder_, "x.pdf", Policy::exactNameOnly}, Reason::stagedDocumentUnusable},
        {"staged size differs", resized, {folder_, "x.pdf", Policy::exactNameOnly}, Reason::stagedDocumentUnusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each case, so that the count below means one event for each refusal.
        sink_->events.clear();
        EXPECT_EQ(reasonOf(c.staged, c.destination), c.reason);
        EXPECT_EQ(contentsOf(folder_), before);
        ASSERT_EQ(sink_->events.size(), 1u);
        EXPECT_EQ(sink_->events[0].fields[0].value, TeskDiagnosticValue::code(DocumentPublicationError(c.reason).diagnosticCode()));
    }
    // No scripted storage step was reached in any of the cases: the checks all come before the
    // first attempt to rename.
    EXPECT_TRUE(faults_->performed.empty());
    EXPECT_TRUE(fs::exists(staged.url));
}

TEST_F(PublisherTest, NothingIsPublishedInsideTheWorkRoot) {
    // The work root's contents are removed at close and by the next sweep: a document saved
    // there would be lost. Found by device and inode, so a link to it is refused as well.
    const auto staged = stage();
    const auto inside = workspace_.directoryUrl() / "nested";
    fs::create_directories(inside);
    fs::create_directory_symlink(workspace_.workRootUrl(), folder_ / "Shortcut");
    // Listed after "nested" is made, since that folder is part of the state to be kept.
    const auto workFolderBefore = contentsOf(workspace_.directoryUrl());
    const struct {
        const char* label;
        fs::path folder;
    } cases[] = {
        {"the work root", workspace_.workRootUrl()},
        {"the work folder", workspace_.directoryUrl()},
        {"a folder inside it", inside},
        {"a link to the work root", folder_ / "Shortcut"},
        {"a path through the link", folder_ / "Shortcut" / workspace_.directoryUrl().filename()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The last row passes through a link in the middle of the path, so the refusal cannot rest
        // on the text of the path or on its last component alone.
        EXPECT_EQ(reasonOf(staged, {c.folder, "x.pdf", Policy::exactNameOnly}), Reason::destinationDirectoryUnusable);
        EXPECT_EQ(contentsOf(workspace_.directoryUrl()), workFolderBefore);
    }
    EXPECT_TRUE(fs::exists(staged.url));
    // Beside the work root is fine.
    EXPECT_EQ(reasonOf(staged, {directory_.path(), "x.pdf", Policy::exactNameOnly}), std::nullopt);
}

// The same table is used twice: on the mapping itself and on a whole publish whose rename fails
// with that error. One staged file serves all rows because a failed move leaves it where it was.
TEST_F(PublisherTest, FailedMovesAreJudgedByTheirErrno) {
    const struct {
        int error;
        Reason reason;
    } cases[] = {
        {EACCES, Reason::destinationNotWritable}, {EPERM, Reason::destinationNotWritable},
        {EROFS, Reason::destinationNotWritable},  {ENOENT, Reason::destinationDirectoryUnusable},
        {ENOTDIR, Reason::destinationDirectoryUnusable}, {EEXIST, Reason::destinationAlreadyExists},
        {EISDIR, Reason::destinationAlreadyExists}, {ENOTEMPTY, Reason::destinationAlreadyExists},
        {EFBIG, Reason::destinationOutOfSpace},   {ENOSPC, Reason::destinationOutOfSpace},
        {EDQUOT, Reason::destinationOutOfSpace},  {EIO, Reason::publicationFailed},
    };
    const auto staged = stage();
    const auto before = contentsOf(folder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(DocumentPublicationError::reasonForErrno(c.error), c.reason);
        // Assigning the whole map replaces the error of the row before. An injection without a
        // number applies to each rename, not only to the first.
        faults_->errnos = {{Op::renameIntoDestination, {c.error}}};
        EXPECT_EQ(reasonOf(staged, DocumentPublicationDestination{folder_, "x.pdf", Policy::exactNameOnly}), c.reason);
        EXPECT_EQ(contentsOf(folder_), before);
    }
    // Kept out of the table because a rename that fails with EXDEV does not end the publish: it
    // makes the publisher copy instead. The mapping alone knows no special reason for it.
    EXPECT_EQ(DocumentPublicationError::reasonForErrno(EXDEV), Reason::publicationFailed);
    EXPECT_TRUE(fs::exists(staged.url));
}

// A file system that refuses the no-replace flag: a hard link takes the name just as
// exclusively.
TEST_F(PublisherTest, WithoutTheNoReplaceFlagTheNameIsStillTakenExclusively) {
    // Stays in force for the whole test, so both the first refusal and the numbered save below
    // have to go through the hard link.
    faults_->errnos = {{Op::renameIntoDestination, {EINVAL}}};
    writeFile(folder_ / "x.pdf", bytesOf("old"));
    const auto staged = stage();
    EXPECT_EQ(reasonOf(staged, DocumentPublicationDestination{folder_, "x.pdf", Policy::exactNameOnly}),
              Reason::destinationAlreadyExists);
    // The staged file refused above is used again. The link to "x.pdf" fails because the name is
    // taken, the next try is "x 2.pdf", and once that holds the bytes the staged name is removed.
    // No input identity is given, so there is no original to compare with.
    const auto published = publisher_.publish(staged, DocumentPublicationDestination{folder_, "x.pdf", Policy::collisionFreeVariant}, {});
    EXPECT_EQ(published.fileName, "x 2.pdf");
    EXPECT_EQ(readFile(folder_ / "x 2.pdf"), bytesOf("signed bytes"));
    EXPECT_EQ(readFile(folder_ / "x.pdf"), bytesOf("old"));
    EXPECT_FALSE(fs::exists(staged.url));
    // With a replacement the plain rename is used, which needs no flag; an EINVAL there is a failure.
    const auto second = stage();
    EXPECT_EQ(reasonOf(second, DocumentPublicationDestination{folder_, "x.pdf", Policy::replaceConfirmedByUser}),
              Reason::publicationFailed);
    EXPECT_EQ(readFile(folder_ / "x.pdf"), bytesOf("old"));
}

// Both errors mean that the rename cannot work between these places, and both lead to a copy. The
// fault makes this happen inside one folder, so no second file system is needed.
TEST_F(PublisherTest, CopiesWhenTheFolderIsOnAnotherFileSystem) {
    for (const int error : {EXDEV, ENOTSUP}) {
        SCOPED_TRACE(error);
        faults_->errnos = {{Op::renameIntoDestination, {error}}};
        // The operations are counted anew for each error; left in place, the second round would
        // count eight chunk writes instead of four.
        faults_->performed.clear();
        // The second round would otherwise find the name taken by the first. Removing a file that
        // is not there is no error.
        fs::remove(folder_ / "x.pdf");
        // Three whole chunks of 1048576 bytes and one of 5: the extra bytes check that a short
        // last chunk is written too, which gives the 4 writes counted below.
        const auto staged = stage(std::string(3 * 1048576 + 5, 's'));
        const auto published = publisher_.publish(staged, DocumentPublicationDestination{folder_, "x.pdf", Policy::exactNameOnly}, {});
        EXPECT_EQ(Sha256Fingerprint::digest(readFile(published.url)), staged.fingerprint);
        EXPECT_EQ(modeOf(published.url), 0664u);
        EXPECT_FALSE(fs::exists(staged.url));
        EXPECT_EQ(std::count(faults_->performed.begin(), faults_->performed.end(), Op::writeDestinationChunk), 4);
    }
}

TEST_F(PublisherTest, CopiesAcrossARealFileSystemBoundary) {
    struct stat here {};
    struct stat shm {};
    // The test means something only when the two places have different device numbers; otherwise
    // the rename would succeed and no copy would be made.
    if (::stat(directory_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system";
    }
    std::string pattern = "/dev/shm/tesk-publish-XXXXXX";
    // mkdtemp replaces the six X in the string itself, so the text must be writable and is read as
    // the folder's path only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path other = pattern;
    writeFile(other / "x.pdf", bytesOf("old"));
    const auto staged = stage();
    const auto published = publisher_.publish(staged, DocumentPublicationDestination{other, "x.pdf", Policy::replaceConfirmedByUser}, {});
    // The whole folder is compared, which also shows that no temporary file stayed beside the
    // replaced one.
    EXPECT_EQ(contentsOf(other), (std::map<std::string, std::string>{{"x.pdf", "file:signed bytes"}}));
    EXPECT_EQ(modeOf(published.url), 0664u);
    EXPECT_FALSE(fs::exists(staged.url));
    // This folder lies outside the fixture's temporary directory, so it has to be removed by hand.
    fs::remove_all(other);
}

// A small file system of its own, mounted in a private mount namespace so that nothing outside
// the test sees it; unmounted at the end. Needs the right to mount (root here).
class PrivateTmpfs {
public:
    // The order matters. The process gets its own mount namespace first, then every mount in it is
    // made private, and only then is the tmpfs mounted; without the middle step the new mount
    // could spread to the namespace it was copied from. A failure is kept as text instead of
    // thrown, so that the test can skip.
    PrivateTmpfs(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
        if (::unshare(CLONE_NEWNS) != 0) {
            failure_ = std::string("no private mount namespace: ") + std::strerror(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   ::mount("tesk-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) != 0) {
            failure_ = std::string("no tmpfs could be mounted: ") + std::strerror(errno);
        }
    }
    // Unmounts only what was mounted. MNT_DETACH takes the mount out of the tree at once, even if
    // something still has a file open on it. A test's local object goes before the fixture, so the
    // directory is free of mounts when it is removed.
    ~PrivateTmpfs() {
        if (failure_.empty()) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    // Empty when mounted; else why not.
    const std::string& failure() const noexcept { return failure_; }

private:
    fs::path at_;
    std::string failure_;
};

// On another file system the copy is written under a temporary name and renamed only when it is
// complete and synced: while it is written, the chosen name does not exist, and a full disk
// leaves nothing behind.
TEST_F(PublisherTest, ACopyToAnotherFileSystemTakesItsNameOnlyWhenComplete) {
    const fs::path other = directory_ / "Other";
    // Large enough for one file of 3 MiB and 5 bytes but not for two: less than 1 MiB is left
    // after the first, so the second copy runs out of space under way without a scripted error.
    const PrivateTmpfs tmpfs(other, "4m");
    if (!tmpfs.failure().empty()) {
        GTEST_SKIP() << tmpfs.failure();
    }
    struct stat here {};
    struct stat there {};
    ASSERT_EQ(::stat(folder_.c_str(), &here), 0);
    ASSERT_EQ(::stat(other.c_str(), &there), 0);
    // Guards the premise. No rename error is scripted here, so the copy happens only because the
    // devices really differ.
    ASSERT_NE(here.st_dev, there.st_dev);

    std::vector<bool> nameSeenWhileWriting;
    // Runs ahead of each storage step. The look at the folder uses symlink_status, so even a link
    // at the chosen name would count as present.
    faults_->before = [&](Op operation, int) {
        if (operation == Op::writeDestinationChunk || operation == Op::syncDestinationFile) {
            nameSeenWhileWriting.push_back(fs::exists(fs::symlink_status(other / "x.pdf")));
        }
    };
    const std::string content(3 * 1048576 + 5, 's');
    const auto staged = stage(content);
    const auto published = publisher_.publish(staged, DocumentPublicationDestination{other, "x.pdf", Policy::exactNameOnly}, {});
    // Five looks: four chunk writes (three full and one of 5 bytes) and one sync. The exact count
    // also proves that the callback was called at all.
    EXPECT_EQ(nameSeenWhileWriting, std::vector<bool>(5, false));
    EXPECT_EQ(contentsOf(other), (std::map<std::string, std::string>{{"x.pdf", "file:" + content}}));
    EXPECT_FALSE(fs::exists(staged.url));

    // The disk fills up during the second copy: the folder holds what it held.
    faults_->before = nullptr;
    const auto second = stage(content);
    EXPECT_EQ(reasonOf(second, DocumentPublicationDestination{other, "y.pdf", Policy::exactNameOnly}),
              Reason::destinationOutOfSpace);
    EXPECT_EQ(contentsOf(other), (std::map<std::string, std::string>{{"x.pdf", "file:" + content}}));
    EXPECT_TRUE(fs::exists(second.url));
}

// The signed file can be read by whoever could read the original, and by no one else; never
// more than a file the user saves gets. Its owner always reads and writes it, even when the
// original was read-only or readable only through its group.
TEST_F(PublisherTest, ThePublishedFileTakesTheOriginalsPermissionsWithinTheUmask) {
    const struct {
        std::optional<mode_t> original;
        mode_t mask;
        unsigned published;
    } cases[] = {
        {0644, 002, 0644}, {0600, 002, 0600}, {0666, 002, 0664}, {0664, 022, 0644},
        {0444, 002, 0644}, {0755, 002, 0644}, {std::nullopt, 002, 0664}, {std::nullopt, 077, 0600},
        {0040, 002, 0640}, {0004, 022, 0604}, {0664, 0277, 0600},
    };
    // A rename keeps the staged file's inode and a copy creates a new one, so the permissions have
    // to come out the same on two different roads.
    for (const bool copied : {false, true}) {
        for (const auto& c : cases) {
            // The mode is printed in decimal: 0644 shows as 420, and a row without an original
            // shows as 0.
            SCOPED_TRACE(std::to_string(c.original.value_or(0)) + (copied ? " copied" : " moved"));
            ::umask(c.mask);
            faults_->errnos.clear();
            if (copied) {
                faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}};
            }
            fs::remove(folder_ / "x.pdf");
            std::optional<DocumentAccess> original;
            if (c.original) {
                // The original's group is the process's own, which it may always give, so the rule
                // for foreign groups does not affect these rows.
                original = DocumentAccess{*c.original, ::getegid()};
            }
            const auto published = publisher_.publish(
                stage(), DocumentPublicationDestination{folder_, "x.pdf", Policy::exactNameOnly}, inputIdentity_, original);
            EXPECT_EQ(modeOf(published.url), c.published);
        }
    }
}

// A copy left behind in the person's folder (its process ended mid-write, as one whose write
// stalls on a share does) is removed by the next start's sweep, and only such a copy: the sweep
// never takes the note of a process still running, and removes nothing through what another
// account could have put in its way (a note of its own, one it may write or has linked, a `Copies`
// that is a link or is another account's) nor a file that is not the copy (one put at its name since, or a name no copy is
// given). The copies are made by processes of their own, through the publisher itself.
TEST_F(PublisherTest, TheCopiesSweepRemovesOnlyTheCopiesTheAccountsEndedProcessesLeft) {
    constexpr uid_t nobody = 65534;
    // One staged file serves all the cases: the children end during the copy, before the step that
    // would remove it.
    const auto staged = stage("a signed document of some length");
    // A process that notes its copies in `notes` and copies into `saved`, stopped in its first
    // write: it ends there, or stays until killed. Its process id.
    const auto copyStoppedIn = [&](const fs::path& notes, const fs::path& saved, bool staysRunning) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            noteCopiesUnderWayIn(notes);
            auto faults = std::make_shared<ScriptedFaults>();
            // Forces the copy road; a plain rename would finish at once and leave nothing for the
            // sweep.
            faults->errnos = {{Op::renameIntoDestination, {EXDEV}}};
            faults->before = [&](Op operation, int) {
                if (operation == Op::writeDestinationChunk) {
                    // _exit ends the child without running destructors, so the clean-up of an
                    // interrupted copy does not happen. That is the state a killed program leaves.
                    if (!staysRunning) {
                        ::_exit(0);
                    }
                    (void)::write(ready[1], "x", 1);
                    while (true) {
                        ::pause();
                    }
                }
            };
            // Reached past the callback only if the publish returned or threw without writing a
            // chunk. The child then exits with 3, which the parent tells from the intended 0.
            try {
                DocumentPublisher(faults, nullptr).publish(staged, DocumentPublicationDestination{saved, "x.pdf", Policy::exactNameOnly}, {});
            } catch (...) {
            }
            ::_exit(3);
        }
        ::close(ready[1]);
        // A running child sends one byte from inside its first write, and the parent waits for it,
        // so the sweep cannot start before the copy exists. The parent has closed its own write
        // end, so a child that dies early ends the read instead of blocking it for ever.
        if (staysRunning) {
            char byte = 0;
            EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        } else {
            int status = -1;
            ::waitpid(child, &status, 0);
            EXPECT_EQ(status, 0) << "the copy never began";
        }
        ::close(ready[0]);
        return child;
    };
    // Names the entries with the prefix that the publisher's temporary files carry, so a saved
    // document or a person's file under another name is not counted.
    const auto copiesIn = [](const fs::path& saved) {
        std::vector<std::string> copies;
        for (const auto& entry : fs::directory_iterator(saved)) {
            if (entry.path().filename().string().starts_with(".tesk-")) {
                copies.push_back(entry.path().filename().string());
            }
        }
        return copies;
    };
    const auto notesIn = [](const fs::path& notes) { return std::distance(fs::directory_iterator(notes), fs::directory_iterator()); };

    struct Case {
        const char* name;
        // Puts the attack in place after the copy was left; the copies' folder the sweep is given.
        std::function<fs::path(const fs::path& notes, const fs::path& saved, const std::string& copy)> plant;
        bool removed;
    };
    // Only the first row leaves everything as the ended process made it and expects a removal.
    // Each other row changes one thing about the note, its folder or the copy, so a failure points
    // to the single check that let it through. Giving files to another account needs root.
    const Case cases[] = {
        {"a copy its ended process left", [](const fs::path& notes, const fs::path&, const std::string&) { return notes; }, true},
        {"a note another account owns",
         [](const fs::path& notes, const fs::path&, const std::string&) {
             for (const auto& note : fs::directory_iterator(notes)) {
                 // Only the owner changes; the text of the note is still correct and still names a
                 // real copy.
                 EXPECT_EQ(::chown(note.path().c_str(), nobody, nobody), 0);
             }
             return notes;
         },
         false},
        {"a note others may write",
         [](const fs::path& notes, const fs::path&, const std::string&) {
             for (const auto& note : fs::directory_iterator(notes)) {
                 // 0622 lets the group and everyone else write, so the content could come from
                 // somebody other than the owner.
                 EXPECT_EQ(::chmod(note.path().c_str(), 0622), 0);
             }
             return notes;
         },
         false},
        {"a note hard-linked elsewhere",
         [](const fs::path& notes, const fs::path&, const std::string&) {
             for (const auto& note : fs::directory_iterator(notes)) {
                 // The second name is put beside the notes folder, not in it, so the folder still
                 // holds one note and only its link count has changed.
                 fs::create_hard_link(note.path(), notes.parent_path() / "elsewhere.note");
             }
             return notes;
         },
         false},
        {"a Copies that is a link",
         [](const fs::path& notes, const fs::path&, const std::string&) {
             const fs::path linked = notes.parent_path() / "Linked";
             fs::create_directory_symlink(notes, linked);
             // The sweep is given the link and not the folder behind it, which is itself in order.
             return linked;
         },
         false},
        {"a Copies another account owns",
         [](const fs::path& notes, const fs::path&, const std::string&) {
             EXPECT_EQ(::chown(notes.c_str(), nobody, nobody), 0);
             return notes;
         },
         false},
        {"a file put at the copy's name since",
         [](const fs::path& notes, const fs::path& saved, const std::string& copy) {
             // Made while the copy still exists (another inode), then put at its name.
             writeFile(saved / "own", bytesOf("the person's own"));
             fs::rename(saved / "own", saved / copy);
             return notes;
         },
         false},
        {"a name no copy is given",
         [](const fs::path& notes, const fs::path& saved, const std::string& copy) {
             // The same file under a shorter name of the same kind, noted as such.
             const std::string other = ".tesk-abc.partial";
             fs::rename(saved / copy, saved / other);
             for (const auto& note : fs::directory_iterator(notes)) {
                 const auto bytes = readFile(note.path());
                 std::string text(bytes.begin(), bytes.end());
                 text.replace(text.find(copy), copy.size(), other);
                 writeFile(note.path(), bytesOf(text));
             }
             return notes;
         },
         false},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = directory_ / ("sweep-" + std::to_string(++number));
        const fs::path notes = base / "Tesk" / "Copies";
        const fs::path saved = base / "Saved";
        fs::create_directories(saved);
        // Only the parent is made here; the Copies folder itself comes from the process that notes
        // its copy in it.
        fs::create_directories(notes.parent_path());
        copyStoppedIn(notes, saved, false);
        const auto left = copiesIn(saved);
        // An assertion that stops the test, because the next line uses the first element.
        ASSERT_EQ(left.size(), 1u);
        const fs::path swept = c.plant(notes, saved, left[0]);
        // Listed after the planting, which in one case renames the copy. The sweep must leave the
        // folder as it is at this moment.
        const auto before = copiesIn(saved);
        sweepCopiesLeftBehind(swept);
        if (c.removed) {
            EXPECT_EQ(copiesIn(saved), std::vector<std::string>{});
            // The note goes together with its copy, so a later sweep does not look for the file
            // again.
            EXPECT_EQ(notesIn(notes), 0);
        } else {
            EXPECT_EQ(copiesIn(saved), before);
        }
    }

    // The note of a process still copying is its own; once it has ended, its copy goes.
    const fs::path notes = directory_ / "running" / "Tesk" / "Copies";
    const fs::path saved = directory_ / "running" / "Saved";
    fs::create_directories(saved);
    fs::create_directories(notes.parent_path());
    const pid_t running = copyStoppedIn(notes, saved, true);
    ASSERT_EQ(copiesIn(saved).size(), 1u);
    sweepCopiesLeftBehind(notes);
    // The same state as in the first case but for the living process, so this alone is what holds
    // the sweep back.
    EXPECT_EQ(copiesIn(saved).size(), 1u) << "the sweep removed the copy of a running process";
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    // The child was killed, so it could not clean up, and was waited for, so it is surely gone
    // when the sweep looks again.
    sweepCopiesLeftBehind(notes);
    EXPECT_EQ(copiesIn(saved), std::vector<std::string>{});
}

// The original's group bits are for the original's group. The saved file takes that group where
// the saver may give it (a member of it; root may give any); where not, it keeps the saver's own
// group, which then gets no more than everyone else. Saved by an unprivileged user with
// supplementary groups (a child process with those ids), on both roads, and by root.
TEST_F(PublisherTest, TheSavedFileTakesTheOriginalsGroupOrGivesItsGroupNoMore) {
    constexpr uid_t saver = 47100;
    constexpr gid_t saversGroup = 47101;
    constexpr gid_t memberOf = 47102;
    constexpr gid_t foreign = 47103;
    const fs::path shared = directory_ / "Saver";
    fs::create_directories(shared);
    // The saver is neither root nor the owner of the temporary directory, and needs to pass
    // through it to reach the folder below.
    ASSERT_EQ(::chmod(directory_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), saver, saversGroup), 0);
    // Publishes as the saver (or as root) and answers the child's exit status: 0 when saved.
    const auto saveAs = [&](bool asRoot, const std::string& name, DocumentAccess original, bool copied) {
        const pid_t child = ::fork();
        if (child != 0) {
            int status = -1;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        }
        int status = 1;
        try {
            const gid_t groups[] = {memberOf};
            // The user id has to change last: once it is no longer root, the process may not set
            // its groups any more. Setting the list to one group also drops those inherited from
            // root.
            if (!asRoot && (::setgroups(1, groups) != 0 || ::setgid(saversGroup) != 0 || ::setuid(saver) != 0)) {
                ::_exit(2);
            }
            ::umask(002);
            // A work folder of the child's own, made after the change of ids, so that the staged
            // file belongs to the saver and not to root.
            DocumentWorkspace workspace(shared / ("Work " + name), std::make_shared<SystemUtcClock>(), TeskInputLimits::standard,
                                        std::make_shared<NoDocumentStorageFaults>());
            auto faults = std::make_shared<ScriptedFaults>();
            if (copied) {
                faults->errnos = {{Op::renameIntoDestination, {EXDEV}}};
            }
            const auto staged = workspace.stage(bytesOf("signed bytes"), "x signed.pdf");
            DocumentPublisher(faults).publish(staged, DocumentPublicationDestination{shared, name, Policy::exactNameOnly},
                                              std::nullopt, original);
            status = 0;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    };
    const struct {
        const char* label;
        bool asRoot;
        DocumentAccess original;
        gid_t group;
        unsigned mode;
    } cases[] = {
        {"the saver's own group", false, {0640, saversGroup}, saversGroup, 0640},
        {"a group the saver is a member of", false, {0640, memberOf}, memberOf, 0640},
        {"a group the saver may not give", false, {0640, foreign}, saversGroup, 0600},
        {"a foreign group, readable by everyone anyway", false, {0644, foreign}, saversGroup, 0644},
        {"a foreign group, group-writable, readable by everyone", false, {0664, foreign}, saversGroup, 0644},
        {"root gives any group", true, {0640, foreign}, foreign, 0640},
    };
    for (const bool copied : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (copied ? ", copied" : ", moved"));
            // Label and road together make a name that is used once, so exactNameOnly never meets
            // a file from another row in the shared folder.
            const std::string name = std::string(c.label) + (copied ? " copied.pdf" : " moved.pdf");
            ASSERT_EQ(saveAs(c.asRoot, name, c.original, copied), 0);
            struct stat info {};
            ASSERT_EQ(::lstat((shared / name).c_str(), &info), 0);
            EXPECT_EQ(info.st_gid, c.group);
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            EXPECT_EQ(info.st_uid, c.asRoot ? ::geteuid() : saver);
        }
    }
}

// A copy to another file system stopped under way (the program ends) removes what it wrote: the
// folder holds what it held, the file the person confirmed replacing included.
TEST_F(PublisherTest, AStoppedCopyLeavesTheFolderAsItWas) {
    writeFile(folder_ / "x.pdf", bytesOf("old"));
    const auto before = contentsOf(folder_);
    std::stop_source stop;
    faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}};
    // The stop is only requested here, before the second of three chunks. One chunk is already on
    // disk by then, so there is something to clean up.
    faults_->before = [&](Op operation, int passage) {
        if (operation == Op::writeDestinationChunk && passage == 2) {
            stop.request_stop();
        }
    };
    const auto staged = stage(std::string(3 * 1048576, 's'));
    try {
        publisher_.publish(staged, DocumentPublicationDestination{folder_, "x.pdf", Policy::replaceConfirmedByUser},
                           inputIdentity_, std::nullopt, stop.get_token());
        ADD_FAILURE() << "the copy went on after the stop";
    } catch (const TeskCancellationError& error) {
        // The origin tells the end of the program apart from a person's own cancellation, which a
        // missing destination reports as user.
        EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
    }
    EXPECT_EQ(contentsOf(folder_), before);
    EXPECT_TRUE(fs::exists(staged.url));
    ASSERT_EQ(sink_->events.size(), 1u);
    EXPECT_EQ(sink_->events[0].fields[0].value,
              TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::cancellation, "system")));
}

// A confirmed replacement on another file system keeps the old file until the new one is
// complete: a failed copy leaves the folder exactly as it was.
TEST_F(PublisherTest, FailedCopyLeavesTheFolderAsItWas) {
    writeFile(folder_ / "x.pdf", bytesOf("old"));
    const struct {
        const char* label;
        Policy policy;
        Op operation;
        // The second number picks the passage that fails, counted from 1: a file of 2 MiB has two
        // chunks, so 2 fails on the last one with half the file written.
        ScriptedFaults::Injection injection;
        Reason reason;
    } cases[] = {
        {"replace, disk full", Policy::replaceConfirmedByUser, Op::writeDestinationChunk, {ENOSPC, 2}, Reason::destinationOutOfSpace},
        {"replace, I/O error at sync", Policy::replaceConfirmedByUser, Op::syncDestinationFile, {EIO}, Reason::publicationFailed},
        {"replace, not writable", Policy::replaceConfirmedByUser, Op::createDestinationFile, {EACCES}, Reason::destinationNotWritable},
        {"new name, disk full", Policy::collisionFreeVariant, Op::writeDestinationChunk, {ENOSPC, 1}, Reason::destinationOutOfSpace},
        {"new name, quota at sync", Policy::collisionFreeVariant, Op::syncDestinationFile, {EDQUOT}, Reason::destinationOutOfSpace},
    };
    // Listed once for all rows, which holds because each of them has to leave the folder unchanged
    // for the next.
    const auto before = contentsOf(folder_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}, {c.operation, c.injection}};
        // Passages are counted across publishes, so without this a later row's numbered fault
        // would be compared with a count that already includes earlier copies.
        faults_->passages.clear();
        const auto staged = stage(std::string(2 * 1048576, 's'));
        EXPECT_EQ(reasonOf(staged, DocumentPublicationDestination{folder_, "x.pdf", c.policy}), c.reason);
        EXPECT_EQ(contentsOf(folder_), before);
        EXPECT_TRUE(fs::exists(staged.url));
    }
    // And a copy that succeeds replaces the old file.
    faults_->errnos = {{Op::renameIntoDestination, {EXDEV}}};
    const auto staged = stage();
    publisher_.publish(staged, DocumentPublicationDestination{folder_, "x.pdf", Policy::replaceConfirmedByUser}, inputIdentity_);
    auto expected = before;
    expected["x.pdf"] = "file:signed bytes";
    EXPECT_EQ(contentsOf(folder_), expected);
}

TEST(DocumentPublicationError, ReasonsCodesAndMessages) {
    // The messages depend on the language, so English is set for the comparison and the preference
    // is emptied again at the end; it is shared by the whole process.
    teskSetPreferredLanguages({"en"});
    using R = DocumentPublicationError::Reason;
    const struct {
        const char* code;
        const char* message;
    } rows[] = {
        {"staged-document-unusable", "Tesk's finished file is no longer available. Nothing was written."},
        {"destination-name-unsafe", "That file name cannot be used. Nothing was written."},
        {"destination-directory-unusable", "Tesk could not open the folder you chose. Nothing was written."},
        {"destination-already-exists", "A file with that name already exists. Tesk did not replace it."},
        {"destination-is-the-input", "That is the document you are signing. Tesk never writes over the original."},
        {"destination-name-unavailable", "Tesk could not find an unused name in that folder. Nothing was written."},
        {"destination-not-writable", "Tesk is not allowed to write to that folder. Nothing was written."},
        {"destination-out-of-space", "There is not enough free space to save the file. Nothing was written."},
        {"publication-failed", "Tesk could not save the file. Nothing was written."},
    };
    // Rows and reasons are paired by position, so a new reason needs its row at the same place.
    // The lengths are checked first because the loop indexes both.
    ASSERT_EQ(allCases<R>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].code);
        const DocumentPublicationError error(allCases<R>()[i]);
        EXPECT_EQ(error.diagnosticCode().description(), std::string("io.") + rows[i].code);
        // The code after "io." is also the raw value, so it must lead back to the same reason. The
        // match is exact: another case or an empty text gives nothing.
        EXPECT_EQ(fromRawValue<R>(rows[i].code), allCases<R>()[i]);
        EXPECT_EQ(error.userMessage(), rows[i].message);
        EXPECT_TRUE(error.diagnosticFields().empty());
    }
    EXPECT_EQ(fromRawValue<R>("Destination-already-exists"), std::nullopt);
    EXPECT_EQ(fromRawValue<R>(""), std::nullopt);
    teskSetPreferredLanguages({});
}

// At INT64_MAX there is no next revision and the result is empty, since adding one would overflow
// a signed number. Below that, sequences start at 0, grow by one and are ordered by number.
TEST(DocumentRevisionIdentifier, NextStopsAtTheLargestSequence) {
    EXPECT_EQ(DocumentRevisionIdentifier::initial.sequence, 0);
    EXPECT_EQ(DocumentRevisionIdentifier::initial.next(), DocumentRevisionIdentifier{1});
    EXPECT_EQ((DocumentRevisionIdentifier{INT64_MAX}.next()), std::nullopt);
    EXPECT_LT(DocumentRevisionIdentifier{1}, DocumentRevisionIdentifier{2});
}

} // namespace
} // namespace tesk
