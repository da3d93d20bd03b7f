/*
 * Drives the settings store through real files below a fresh temporary folder and checks both what
 * the store returns and what the disk then holds. The fixture names a settings folder that does
 * not exist yet; a test plants a file in it or lets the first write make it, then builds stores on
 * the same path. What was written is mostly read back by a plain JSON parse or by Python, so a
 * mistake shared by the store's own writing and reading still shows. The sweep of temporary files
 * is tried with planted leftovers and with a lock held against it. Some checks depend on whether
 * the tests run as root, whom permission bits do not stop.
 */
#include "platform/defaults/PlatformUserDefaults.hpp"
#include "platform/defaults/tests/ReadOnlyFolder.hpp"

#include "platform/tests/support/BoundedWait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <sstream>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PlatformUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal: mkdtemp writes the name it chose over the X's
        // in place.
        char pattern[] = "/tmp/tesk-defaults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "config" / "Tesk";
    }
    void TearDown() override {
        // A test may have taken away the owner's write permission, and without it remove_all could
        // not delete the entries inside. The bits are added, root first, because the inner folder
        // is reached through it.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(folder_)) {
            fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(root_);
    }

    fs::path file() const { return folder_ / "teskapp.Tesk.json"; }
    // Makes the folder with the process's umask, not with the store's 0700, and replaces what an
    // earlier plant wrote. The stream is a temporary, so it is flushed and closed before the store
    // opens the file.
    void plant(const std::string& bytes) {
        fs::create_directories(folder_);
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string contents() const {
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Read by another JSON reader than ours.
    std::string readByPython(const std::string& expression) const {
        // The expression stands between the shell's single quotes, so it may hold double quotes
        // but no single one. The path is not quoted at all, which works as long as the temporary
        // folder's name has no spaces.
        const std::string command = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" + expression +
                                    ")' " + file().string();
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        // pclose gives the command's exit status, so a file Python cannot parse or a key it does
        // not find fails here, not merely as a differing text.
        EXPECT_EQ(pipe != nullptr ? ::pclose(pipe) : -1, 0);
        return out;
    }
    // Hidden names are listed too, so a leftover temporary file, which starts with a dot, would be
    // seen. The order is unspecified: a caller that expects several names sorts them first.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_;
    fs::path folder_;
};

TEST_F(PlatformUserDefaultsTest, FirstWriteMakesAPrivateFolderAndFileThatOtherReadersRead) {
    PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
    EXPECT_FALSE(defaults.value("a"));
    EXPECT_FALSE(defaults.persistentDomain("teskapp.Tesk"));

    ASSERT_TRUE(defaults.setValue("teskapp.settings.schema-version", json(2)));
    ASSERT_TRUE(defaults.setValue("teskapp.settings.reason-presets", json::array({"Schváleno", "b"})));
    ASSERT_TRUE(defaults.setValue("flag", json(true)));

    struct stat status {};
    ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
    // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
    // sticky, so a stray special bit would fail the comparison too.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((root_ / "config").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"teskapp.Tesk.json"}) << "no temporary file is left";

    EXPECT_EQ(readByPython(R"(d["teskapp.settings.schema-version"], d["teskapp.settings.reason-presets"][0], d["flag"])"),
              "2 Schváleno True\n");
    EXPECT_EQ(defaults.value("teskapp.settings.reason-presets"), json::array({"Schváleno", "b"}));
    EXPECT_EQ(defaults.persistentDomain("teskapp.Tesk")->size(), 3u);

    // A folder found open to others (made so by hand) is made private again by the next write.
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    // The write repairs the mode before it touches the file: makeFolder finds 0755 & 077 = 055,
    // which is not zero, and sets 0700.
    ASSERT_TRUE(defaults.setValue("flag", json(false)));
    ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u) << "a folder found open to others left open";

    ASSERT_TRUE(defaults.removeValue("flag"));
    EXPECT_FALSE(defaults.value("flag"));
    EXPECT_EQ(readByPython("sorted(d)"), "['teskapp.settings.reason-presets', 'teskapp.settings.schema-version']\n");
}

TEST_F(PlatformUserDefaultsTest, WritingOneKeyKeepsWhatAnotherWriterStoredMeanwhile) {
    plant(R"({"unknown.key": {"nested": [1, 2]}, "x": 1})");
    PlatformUserDefaults first(folder_, "teskapp.Tesk");
    PlatformUserDefaults second(folder_, "teskapp.Tesk");
    EXPECT_EQ(first.value("x"), json(1)); // read (and cached) before the other write
    ASSERT_TRUE(second.setValue("y", json("two")));
    // This store's cache still lacks "y". The key survives because setValues ignores the cache and
    // reads the file again under the folder's lock before it applies its change.
    ASSERT_TRUE(first.setValue("z", json(false)));

    EXPECT_EQ(json::parse(contents()),
              json::parse(R"({"unknown.key": {"nested": [1, 2]}, "x": 1, "y": "two", "z": false})"));
    // The cached object came from a file with another identity (inode, size, modification time),
    // so current() reads again. No message passes between the two stores.
    EXPECT_EQ(first.value("y"), json("two")) << "a reader sees the file as it is now";
}

TEST_F(PlatformUserDefaultsTest, SeveralKeysGoInOneRewriteInTheirOrder) {
    plant(R"({"kept": true, "gone": 1, "twice": 0})");
    struct stat old {}; // each rewrite is a new file renamed over the old one
    ASSERT_EQ(::stat(file().c_str(), &old), 0);
    PlatformUserDefaults store(folder_, "teskapp.Tesk");
    // "twice" goes from 0 to 1 to 2, so the later change wins, and an absent value removes "gone".
    // "kept" is not named and must come through untouched.
    ASSERT_TRUE(store.setValues({{"a", json(1)}, {"gone", std::nullopt}, {"twice", json(1)}, {"twice", json(2)}, {"b", json("x")}}));
    EXPECT_EQ(json::parse(contents()), json::parse(R"({"kept": true, "a": 1, "twice": 2, "b": "x"})"));
    struct stat now {};
    ASSERT_EQ(::stat(file().c_str(), &now), 0);
    // The old file is still in place when the new one is created, so the two cannot share an inode
    // number; writing in place would have kept it.
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"teskapp.Tesk.json"}) << "no temporary file is left";
}

TEST_F(PlatformUserDefaultsTest, AFileThatIsNotAnObjectHoldsNothingAndIsReplacedOnWrite) {
    const struct {
        const char* name;
        // A std::string built with its length, so the binary case keeps its leading zero byte: 3
        // bytes and the 7 of {"a":1} make 10. As a C string it would end at once and repeat the
        // empty case.
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not json", "teskapp.settings.schema-version = 2"},
        {"truncated", R"({"teskapp.settings.schema-version": 2, "x": [)"},
        {"array", R"([1, 2, 3])"},
        {"string", R"("text")"},
        {"binary", std::string("\x00\xff\xfe{\"a\":1}", 10)},
        {"deep nesting", std::string(100000, '[')},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        plant(testCase.bytes);
        PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
        EXPECT_FALSE(defaults.value("teskapp.settings.schema-version"));
        EXPECT_FALSE(defaults.persistentDomain("teskapp.Tesk"));
        // These bytes can be read but give no object, so the write starts from an empty one and
        // "k" is all the new file holds. A file that cannot be read takes the other road and makes
        // setValue fail.
        ASSERT_TRUE(defaults.setValue("k", json(1)));
        EXPECT_EQ(json::parse(contents()), json::parse(R"({"k": 1})"));
    }
}

TEST_F(PlatformUserDefaultsTest, AFileThatCannotBeReadIsNeverReplaced) {
    // A folder where the file should be: unreadable as a file, even for root.
    fs::create_directories(file() / "inside");
    PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
    EXPECT_FALSE(defaults.value("k"));
    // Opening a folder for reading succeeds; it is the check for a regular file that makes it
    // unreadable. setValues then returns before it creates a temporary file, so the listing below
    // shows one entry.
    EXPECT_FALSE(defaults.setValue("k", json(1)));
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"teskapp.Tesk.json"});
}

TEST_F(PlatformUserDefaultsTest, AFileTooLargeOrFailingToReadIsNeverReplaced) {
    // Well-formed preferences, a byte over the size read.
    const std::string padding(4 * 1024 * 1024, 'a');
    // The padding alone is 4 * 1024 * 1024 = 4194304 bytes, exactly the limit; the 23 bytes of
    // JSON around it take the file over, and the size check refuses it before anything is read.
    plant(R"({"x": 1, "padding": ")" + padding + R"("})");
    const auto oversized = contents();
    PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
    EXPECT_FALSE(defaults.value("x"));
    EXPECT_FALSE(defaults.setValue("k", json(1)));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each over 4 MiB, on a
    // failure.
    EXPECT_TRUE(contents() == oversized) << "an oversized file is left as it was";

    // A file whose read fails: the kernel's view of this process's memory, read at address 0.
    fs::remove(file());
    // The link leads to something that counts as a regular file of size 0, so it passes the type
    // and size checks and fails only in read itself. That reaches the error branch of the reading
    // loop.
    fs::create_symlink("/proc/self/mem", file());
    EXPECT_FALSE(defaults.value("x"));
    EXPECT_FALSE(defaults.setValue("k", json(1)));
    EXPECT_TRUE(fs::is_symlink(file())) << "a file that fails to read is left in place";
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"teskapp.Tesk.json"});
}

TEST_F(PlatformUserDefaultsTest, DeepNestingIsDroppedWithItsKeyOnlyAndNeverWrittenIndented) {
    // The file's own object is depth 0, so a value of n arrays opens depths 1 to n. With the limit
    // at 16, 15 arrays end at depth 15 and stay; 16 arrays reach depth 16 and the key is refused.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](std::size_t depth) {
        std::string value;
        for (std::size_t i = 0; i < depth; ++i) {
            value += R"({"k":)";
        }
        return value + "1" + std::string(depth, '}');
    };
    const struct {
        const char* name;
        std::string value;
        bool kept;
    } cases[] = {
        {"a preference", R"(["a", "b"])", true},
        {"at the limit", nested(PlatformUserDefaults::maximumNesting - 1), true},
        {"one level more", nested(PlatformUserDefaults::maximumNesting), false},
        {"3,000 levels", nested(3000), false},
        {"100,000 levels", nested(100000), false},
        {"100,000 objects", objects(100000), false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string& value = testCase.value;
        // "deep" stands between two other keys, so the test shows that neither the key before it
        // nor the one after it is lost along with it.
        plant(R"({"AppleLanguages": ["cs"], "deep": )" + value + R"(, "x": 1})");
        PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
        EXPECT_EQ(defaults.value("x"), json(1));
        EXPECT_EQ(defaults.value("deep").has_value(), testCase.kept);
        const auto domain = defaults.persistentDomain("teskapp.Tesk");
        ASSERT_TRUE(domain) << "the language's own road keeps the rest too";
        EXPECT_EQ(domain->value("AppleLanguages", json()), json::array({"cs"}));
        EXPECT_EQ(domain->contains("deep"), testCase.kept);

        ASSERT_TRUE(defaults.setValue("y", json(2)));
        const std::string written = contents();
        // Beside the value, the other keys, the punctuation and the final newline take 46 bytes,
        // so 100 leaves room for compact text but not for a line break and indentation at 15
        // levels.
        EXPECT_LT(written.size(), value.size() + 100) << "written without indentation";
        EXPECT_EQ(written.find('\n'), written.size() - 1);
        const json reread = json::parse(written);
        EXPECT_EQ(reread.value("AppleLanguages", json()), json::array({"cs"}));
        EXPECT_EQ(reread.value("x", json()), json(1));
        // A refused value is gone from the file after any write, not merely hidden from readers,
        // since the file is rewritten from the object as parsed.
        EXPECT_EQ(reread.contains("deep"), testCase.kept);
    }
}

TEST_F(PlatformUserDefaultsTest, TemporaryFilesOfInterruptedWritesAreSwept) {
    plant(R"({"x": 1})");
    const std::vector<std::string> stale{".teskapp.Tesk.json.0123456789ab.tmp", ".other.json.ffffffffffff.tmp"};
    // Each name misses the pattern in its own way: a wrong ending, no leading dot, or, with XYZ,
    // twelve characters before ".tmp" ("esk.json.XYZ") that are not all hexadecimal.
    const std::vector<std::string> kept{".teskapp.Tesk.json.0123456789ab.tmp.keep", "notes.tmp", ".teskapp.Tesk.json.XYZ.tmp",
                                        "other.json", "teskapp.Tesk.json"};
    for (const auto& name : stale) {
        std::ofstream(folder_ / name) << R"({"half)";
    }
    for (const auto& name : kept) {
        if (name != "teskapp.Tesk.json") {
            std::ofstream(folder_ / name) << "{}";
        }
    }
    PlatformUserDefaults(folder_, "teskapp.Tesk").removeStaleTemporaryFiles();
    auto entries = folderEntries();
    std::sort(entries.begin(), entries.end());
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(json::parse(contents()), json::parse(R"({"x": 1})"));

    PlatformUserDefaults(root_ / "missing", "teskapp.Tesk").removeStaleTemporaryFiles();
    EXPECT_FALSE(fs::exists(root_ / "missing")) << "sweeping makes no folder";
}

// The sweep removes only the account's own temporary files from the account's own folder: not a
// file another account put there, nor anything through a folder that is a link, another account's
// or one others may write.
TEST_F(PlatformUserDefaultsTest, TheSweepTakesOnlyTheAccountsOwnFilesFromItsOwnFolder) {
    constexpr uid_t nobody = 65534;
    const std::string stale = ".teskapp.Tesk.json.0123456789ab.tmp";
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas may capture nothing; nobody can be used in them
        // because it is constexpr. Giving a file or folder to another account needs root.
        void (*plant)(const fs::path& folder, const fs::path& file);
        bool linked;
    } cases[] = {
        {"the account's own", [](const fs::path&, const fs::path&) {}, false},
        {"a file another account owns", [](const fs::path&, const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0); }, false},
        {"a folder another account owns", [](const fs::path& folder, const fs::path&) { ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0); }, false},
        {"a folder others may write", [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::all); }, false},
        {"a folder that is a link", [](const fs::path&, const fs::path&) {}, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root_ / ("case-" + std::to_string(++number));
        fs::create_directories(folder);
        // Sets exactly 0700, whatever the umask: a folder left writable by the group would be
        // refused, and the first case would fail for the wrong reason.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder / stale) << R"({"half)";
        c.plant(folder, folder / stale);
        // The sweep gets the link's path while the check below looks in the real folder, so a
        // sweep that followed the link would be noticed.
        const fs::path swept = c.linked ? root_ / ("link-" + std::to_string(number)) : folder;
        if (c.linked) {
            fs::create_directory_symlink(folder, swept);
        }
        PlatformUserDefaults(swept, "teskapp.Tesk").removeStaleTemporaryFiles();
        // Only the first case may lose its file. The counter is raised before use, so that case is
        // number 1 and has to stay first in the table.
        EXPECT_EQ(fs::exists(folder / stale), number != 1);
    }
}

// The file dialogs keep Qt's state in a folder of their own inside the store's folder (with Qt's
// lock file beside it): writes, reads and the sweep of the store pass it by and leave it whole.
TEST_F(PlatformUserDefaultsTest, TheFileDialogsFolderInsideIsLeftAsItIs) {
    fs::create_directories(folder_ / "file-dialogs");
    std::ofstream(folder_ / "file-dialogs" / "QtProject.conf") << "[FileDialog]\nviewMode=Detail\n";
    std::ofstream(folder_ / "file-dialogs" / "QtProject.conf.lock");
    PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
    ASSERT_TRUE(defaults.setValue("x", json(1)));
    defaults.removeStaleTemporaryFiles();
    EXPECT_EQ(defaults.value("x"), json(1));
    auto entries = folderEntries();
    std::sort(entries.begin(), entries.end());
    // The folder's name does not have the form of a temporary file, and the sweep lists one level
    // only, so it does not see the files inside.
    EXPECT_EQ(entries, (std::vector<std::string>{"file-dialogs", "teskapp.Tesk.json"}));
    std::ifstream kept(folder_ / "file-dialogs" / "QtProject.conf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[FileDialog]\nviewMode=Detail\n");
    EXPECT_TRUE(fs::exists(folder_ / "file-dialogs" / "QtProject.conf.lock"));
}

// A writer holds the folder's lock from before its temporary file exists until it has its name:
// the sweep waits for the writer instead of taking the file it is still writing.
TEST_F(PlatformUserDefaultsTest, TheSweepWaitsForAWriterInTheFolder) {
    plant(R"({"x": 1})");
    const fs::path writing = folder_ / ".teskapp.Tesk.json.0123456789ab.tmp";
    const int writer = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // An flock lock belongs to the open file description. The sweep opens the folder anew and so
    // has to wait for this one, though both are in the same process.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    std::ofstream(writing) << R"({"x": 2})";
    // The async policy makes a thread start at once; a deferred call would not run until get(),
    // and wait_for would report deferred instead of timeout.
    auto sweep = std::async(std::launch::async, [&] { PlatformUserDefaults(folder_, "teskapp.Tesk").removeStaleTemporaryFiles(); });
    EXPECT_EQ(sweep.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the sweep ran beside a writer";
    EXPECT_TRUE(fs::exists(writing));
    fs::remove(writing); // the writer gives it its name
    ::close(writer);
    // Closing the writer's descriptor released the lock, so the sweep can now go on and finish.
    tesk::waits::waitFor(sweep, "the sweep once the writer is done");
    sweep.get();
}

TEST_F(PlatformUserDefaultsTest, AFolderThatCannotBeWrittenLeavesTheFileAsItWas) {
    plant(R"({"x": 1})");
    // Mode 0500 has no bits for others, so makeFolder leaves it alone and the folder can still be
    // opened and locked; the write fails when the temporary file is to be created.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    PlatformUserDefaults readOnly(folder_, "teskapp.Tesk");
    if (::geteuid() != 0) { // root writes into a read-only folder all the same
        EXPECT_FALSE(readOnly.setValue("y", json(2)));
        EXPECT_EQ(readOnly.value("x"), json(1));
        EXPECT_EQ(json::parse(contents()), json::parse(R"({"x": 1})"));
    }
    fs::permissions(folder_, fs::perms::owner_all);
    if (::geteuid() == 0) { // but not into a read-only mount
        ReadOnlyFolder mounted(folder_);
        if (mounted.made()) {
            EXPECT_FALSE(readOnly.setValue("y", json(2)));
            EXPECT_EQ(readOnly.value("x"), json(1));
            EXPECT_EQ(json::parse(contents()), json::parse(R"({"x": 1})"));
            EXPECT_EQ(folderEntries(), std::vector<std::string>{"teskapp.Tesk.json"});
        }
    }

    // A settings folder that cannot exist (a file stands in its path).
    std::ofstream(root_ / "blocker") << "file";
    // mkdir on "blocker" reports that it exists, which makeFolder accepts; the next step fails
    // because a file cannot hold a folder.
    PlatformUserDefaults blocked(root_ / "blocker" / "Tesk", "teskapp.Tesk");
    EXPECT_FALSE(blocked.value("x"));
    EXPECT_FALSE(blocked.setValue("x", json(1)));
}

TEST_F(PlatformUserDefaultsTest, OtherDomainsAreReadFromTheirOwnFile) {
    plant(R"({"x": 1})");
    std::ofstream(folder_ / "other.json") << R"({"AppleLanguages": ["cs"]})";
    std::ofstream(folder_ / "broken.json") << R"(["cs"])";
    PlatformUserDefaults defaults(folder_, "teskapp.Tesk");
    EXPECT_EQ(defaults.persistentDomain("other"), json::parse(R"({"AppleLanguages": ["cs"]})"));
    EXPECT_FALSE(defaults.persistentDomain("broken"));
    EXPECT_FALSE(defaults.persistentDomain("missing"));
}

TEST_F(PlatformUserDefaultsTest, TheStandardFolderFollowsXdgConfigHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable changes, since setenv may invalidate the pointer getenv returned.
    // The pointer itself is still compared with null later, to tell an unset variable from an
    // empty one.
    const std::string saved = savedConfig ? savedConfig : "";
    const char* savedHomeText = std::getenv("HOME");
    const std::string savedHome = savedHomeText ? savedHomeText : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(PlatformUserDefaults::standardFolder(), fs::path("/somewhere/config/Tesk"));
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(PlatformUserDefaults::standardFolder(), fs::path("/home/someone/.config/Tesk"));
    // The environment is shared by the whole test process, so later tests would see the invented
    // folders. The checks above are EXPECT and not ASSERT, so a failing one still gets here.
    if (savedConfig) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    if (savedHomeText) {
        ::setenv("HOME", savedHome.c_str(), 1);
    }
}

} // namespace
} // namespace tesk
