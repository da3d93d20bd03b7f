/*
 * Checks which folder the application keeps its data in, with which permissions it is made and
 * when it is refused, and then the helpers for hex text and PDF addresses. The fixture points
 * XDG_DATA_HOME into a fresh temporary folder, since the folder is found through the environment,
 * and puts the environment back afterwards. The folder tests therefore depend on process-wide
 * state and must not run side by side in one process.
 */
#include "app/model/kit/ApplicationFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::app {
namespace {

class ApplicationFolderTest : public ::testing::Test {
protected:
    // The old values are kept before the data home is changed; the other order would save the
    // test's own path and restore that. The data folder itself is not made here, so the code under
    // test has to make it.
    void SetUp() override {
        std::random_device random;
        root = std::filesystem::temp_directory_path() / ("tesk-folder-" + std::to_string(random()));
        std::filesystem::create_directories(root);
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // A variable that was not set is kept as nullopt, which differs from one set to an
            // empty text.
            kept.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    void TearDown() override {
        // The next tests of the program find the environment as it was, not a home since removed.
        for (const auto& [name, value] : kept) {
            // A variable absent before is removed again, since setting it to an empty text would
            // leave it defined.
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
};

TEST_F(ApplicationFolderTest, MadePrivateUnderTheDataHome) {
    const auto folder = applicationSupportFolder();
    EXPECT_EQ(folder, root / "data" / "Tesk");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the nine permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(applicationSupportFolder(), folder) << "an existing folder of the user is taken";
    // Found open to others (made so by hand): made the person's own again.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(applicationSupportFolder(), folder);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a folder found open to others left open";

    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("HOME", root.c_str(), 1);
    // A relative XDG_DATA_HOME is passed over, not resolved against the working folder, and the
    // path under HOME is used. HOME is set to the test's root first, so the person's own home
    // stays out of it.
    EXPECT_EQ(applicationSupportFolder(), root / ".local" / "share" / "Tesk");
}

TEST_F(ApplicationFolderTest, RefusedWhenNotAFolderOfTheUser) {
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "elsewhere");
    // The link leads to a real folder of the same user, so only its being a link can be the reason
    // for the refusal.
    std::filesystem::create_symlink(root / "elsewhere", root / "data" / "Tesk");
    EXPECT_THROW(applicationSupportFolder(), std::filesystem::filesystem_error) << "a symbolic link";
    std::filesystem::remove(root / "data" / "Tesk");
    std::ofstream(root / "data" / "Tesk") << "file";
    EXPECT_THROW(applicationSupportFolder(), std::filesystem::filesystem_error) << "a file";
    std::filesystem::remove(root / "data" / "Tesk");
    // Only root can count on being allowed to give a folder to another owner; for other users the
    // test ends after the two cases above.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(root / "data" / "Tesk");
        ASSERT_EQ(::chown((root / "data" / "Tesk").c_str(), 65534, 65534), 0);
        EXPECT_THROW(applicationSupportFolder(), std::filesystem::filesystem_error) << "another user's folder";
    }
}

TEST(SharedWindowFunctionsTest, HexAndFirstPdf) {
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x0F};
    EXPECT_EQ(lowercaseHexOfBytes(bytes), "00ab0f");
    EXPECT_EQ(lowercaseHexOfBytes({}), "");

    const std::vector<QUrl> urls{QUrl("https://example.org/w.pdf"), QUrl::fromLocalFile("/d/x.txt"),
                                 QUrl::fromLocalFile("/d/y.pdf"), QUrl::fromLocalFile("/d/z.pdf")};
    // The web address is passed over though it ends in .pdf, the text file for its extension, and
    // y.pdf wins over z.pdf by coming first.
    EXPECT_EQ(firstPdfFileUrl(urls), QUrl::fromLocalFile("/d/y.pdf"));
    EXPECT_EQ(firstPdfFileUrl({}), std::nullopt);
    EXPECT_EQ(firstPdfFileUrl({QUrl::fromLocalFile("/d/pdf"), QUrl::fromLocalFile("/d/Y.PDF")}), QUrl::fromLocalFile("/d/Y.PDF"))
        << "no extension is never taken; the name's case does not matter";
    // Only the last extension counts, here gz.
    EXPECT_FALSE(isPdfFileUrl(QUrl::fromLocalFile("/d/archive.pdf.gz")));
}

} // namespace
} // namespace tesk::app
