/*
 * Tests the storage of signature pictures on disk, where a file is named by the SHA-256 of its own
 * bytes and a preference holds that digest. Storing, reading and removing all take the folder as
 * an argument, so the tests point them at a temporary one and then inspect names, bytes and
 * permission bits directly. Much of the work is in hostile or broken surroundings: linked or
 * foreign folders, spoiled files and digests that are really paths. The last test checks how the
 * default folder follows the environment.
 */
#include "app/model/settings/StoredSignatureImage.hpp"
#include "app/model/kit/TeskSettings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::app {
namespace {

namespace fs = std::filesystem;

// Builds an 8 by 10 picture with 240 equal colour samples and, if asked, 80 alpha samples of 200.
// Another shade gives other bytes and so another file name, which lets a test tell pictures apart
// by one number.
SigningSignatureImage picture(std::uint8_t shade, bool alpha = true) {
    std::vector<std::uint8_t> colour(8 * 10 * 3, shade);
    std::optional<std::vector<std::uint8_t>> alphaSamples;
    if (alpha) {
        alphaSamples = std::vector<std::uint8_t>(8 * 10, 200);
    }
    return SigningSignatureImage(SanitizedSignatureImage::initValidated(8, 10, std::move(colour), std::move(alphaSamples)));
}

// Masks off the file type and keeps the permission, set-id and sticky bits. lstat does not follow
// a link, so the result belongs to the entry itself.
unsigned mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Stream buffer iterators copy raw bytes; formatted reading would skip those that look like white
// space.
std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content and closes the file at the end of the statement, so a read that
// follows sees the new bytes. The parent folder must already exist.
void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Asks the sha256sum tool, so the digest is checked independently of the code under test. The
// first 64 characters of its line are the digits; a failed run gives an empty string.
std::string sha256sum(const fs::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return read ? std::string(line, 64) : std::string();
}

// Throws if the folder is missing, and returns names in no fixed order, so callers compare the
// count or a single entry.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

// Provides a temporary root, a picture folder path that is not created yet, and a known umask. The
// umask belongs to the whole process, so the old one is kept and put back.
class StoredSignatureImageTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tesk-pictures-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "data" / "Tesk" / "SignatureImages";
        // Under 022 a plain file would typically become 0644 and a folder 0755, so the private
        // modes expected below have to be set by the store itself.
        previousMask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previousMask_);
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path folder_;
    mode_t previousMask_ = 0;
};

TEST_F(StoredSignatureImageTest, StoresUnderTheDigestOfItsBytesPrivatelyAndOnce) {
    const auto image = picture(40);
    const auto stored = StoredSignatureImage::store(image, folder_);

    EXPECT_EQ(stored.url, folder_ / (stored.fingerprintHexadecimal + ".zudedoz"));
    EXPECT_EQ(sha256sum(stored.url), stored.fingerprintHexadecimal) << "the name is the SHA-256 of the content";
    EXPECT_EQ(bytesOf(stored.url), image.serializedData());
    // The explicit length 8 keeps the closing zero byte in the comparison; a plain C string would
    // end before it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytesOf(stored.url).data()), 8), std::string("ZUDEDOZ\0", 8));
    EXPECT_EQ(stored.image, image);
    // Under umask 022 the folder, its new parents and the file are still the owner's alone.
    EXPECT_EQ(mode(folder_), 0700u);
    EXPECT_EQ(mode(folder_.parent_path()), 0700u);
    EXPECT_EQ(mode(stored.url), 0600u);

    // Equal bytes have an equal digest, so the second store arrives at the same name and the
    // folder still holds one entry.
    const auto again = StoredSignatureImage::store(image, folder_);
    EXPECT_EQ(again, stored);
    EXPECT_EQ(entries(folder_).size(), 1u) << "no temporary file is left behind";

    const auto other = StoredSignatureImage::store(picture(41, false), folder_);
    EXPECT_NE(other.fingerprintHexadecimal, stored.fingerprintHexadecimal);
    EXPECT_EQ(entries(folder_).size(), 2u) << "an earlier picture is kept until removed";
}

TEST_F(StoredSignatureImageTest, AWriteThatFailsAfterItsTemporaryFileExistsLeavesNothingBehind) {
    // A folder under the picture's name: the temporary file is written whole, then cannot be
    // renamed over it.
    const auto image = picture(40);
    // The first store is made just to learn the name, which depends on the picture's bytes. The
    // file is then replaced by a folder that is not empty.
    const auto name = StoredSignatureImage::store(image, folder_).url.filename();
    fs::remove(folder_ / name);
    fs::create_directories(folder_ / name / "inside");
    EXPECT_THROW(StoredSignatureImage::store(image, folder_), std::system_error);
    // The blocking folder must be the sole entry: the temporary file was removed when the rename
    // failed.
    EXPECT_EQ(entries(folder_), std::vector<fs::path>{name});
    EXPECT_TRUE(fs::is_directory(folder_ / name / "inside"));
}

TEST_F(StoredSignatureImageTest, AnExistingFolderIsMadePrivateAndAForeignOrLinkedOneRefused) {
    fs::create_directories(folder_);
    // Group and others may read this folder at first; storing must tighten it and not merely
    // accept it.
    fs::permissions(folder_, fs::perms(0755));
    StoredSignatureImage::store(picture(1), folder_);
    EXPECT_EQ(mode(folder_), 0700u);

    const auto elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    const auto linked = root_ / "linked";
    // The target is an ordinary folder of the same user, so the link is the one thing left to
    // refuse.
    fs::create_directory_symlink(elsewhere, linked);
    EXPECT_THROW(StoredSignatureImage::store(picture(2), linked), std::system_error);
    EXPECT_TRUE(entries(elsewhere).empty()) << "nothing is written through a linked folder";

    // Giving a folder to another user normally needs root, so this part is left out for ordinary
    // users.
    if (::geteuid() == 0) {
        const auto foreign = root_ / "foreign";
        fs::create_directories(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        // A try block is used because the error code matters too: root could write here anyway, so
        // the refusal has to come from a check of the owner.
        try {
            StoredSignatureImage::store(picture(3), foreign);
            ADD_FAILURE() << "a folder of another user was used";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::operation_not_permitted);
        }
        EXPECT_TRUE(entries(foreign).empty());
    }
}

TEST_F(StoredSignatureImageTest, ReadsBackOnlyWhatANamedWholeFileHolds) {
    const auto stored = StoredSignatureImage::store(picture(90), folder_);
    const auto digest = stored.fingerprintHexadecimal;
    EXPECT_EQ(StoredSignatureImage::read(digest, folder_), picture(90));

    // Altered but still decodable: read back as it is now, its name never checked.
    auto altered = bytesOf(stored.url);
    // The first byte after the header is the first colour sample, so the file keeps its valid form
    // and length and just the picture changes.
    altered[SanitizedSignatureImage::headerLength] = 7;
    write(stored.url, altered);
    const auto alteredImage = StoredSignatureImage::read(digest, folder_);
    ASSERT_TRUE(alteredImage.has_value());
    EXPECT_EQ(alteredImage->colorSamples()[0], 7);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> content;
    };
    auto badMagic = altered;
    badMagic[0] = 'X';
    // The cases start from the decodable altered bytes, so magic or length is what makes them
    // unreadable. One byte too many is refused just like one too few.
    const Case spoiled[] = {
        {"bad magic", badMagic},
        {"truncated", std::vector<std::uint8_t>(altered.begin(), altered.end() - 1)},
        {"one byte more", [&] { auto longer = altered; longer.push_back(0); return longer; }()},
        {"empty", {}},
    };
    for (const auto& testCase : spoiled) {
        SCOPED_TRACE(testCase.name);
        write(stored.url, testCase.content);
        EXPECT_EQ(StoredSignatureImage::read(digest, folder_), std::nullopt);
    }
    // Puts decodable content back, so the failures below are due to names and links and not to a
    // spoiled file.
    write(stored.url, altered);

    // A digest from the preferences is outside text: only 64 lower-case digits name a file.
    write(folder_ / "../x.zudedoz", altered);
    write(folder_ / (std::string(63, 'a') + ".zudedoz"), altered);
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    write(folder_ / (upper + ".zudedoz"), altered);
    // The first three names have a decodable file waiting for them, so only the check of the name
    // can stop the read. The others are the empty text, 65 characters, and 64 characters ending in
    // g, which is no hexadecimal digit.
    for (const std::string& name : {std::string("../x"), std::string(63, 'a'), upper, std::string(), digest + "0",
                                   digest.substr(0, 63) + "g"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StoredSignatureImage::read(name, folder_), std::nullopt);
    }
    // This name is well formed, so the lookup really reaches the folder and finds nothing.
    EXPECT_EQ(StoredSignatureImage::read(std::string(64, 'b'), folder_), std::nullopt) << "no such file";

    // A linked file or a linked folder is not followed.
    const auto elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    // The genuine file moves away and a link takes its place under the right name, so following it
    // would give a valid picture.
    fs::rename(stored.url, elsewhere / stored.url.filename());
    fs::create_symlink(elsewhere / stored.url.filename(), stored.url);
    EXPECT_EQ(StoredSignatureImage::read(digest, folder_), std::nullopt);
    // Here the file itself is regular and correctly named; the folder is the linked part.
    fs::create_directory_symlink(elsewhere, root_ / "linked");
    EXPECT_EQ(StoredSignatureImage::read(digest, root_ / "linked"), std::nullopt);
}

TEST_F(StoredSignatureImageTest, TheCurrentPictureIsTheOneTheDigestPreferenceNames) {
    auto defaults = std::make_shared<PlatformUserDefaults>(root_ / "config", TeskSettings::applicationDomain);
    TeskSettings settings(defaults, TeskLanguageStore(defaults, TeskSettings::applicationDomain), {"en"});
    EXPECT_EQ(StoredSignatureImage::readCurrent(settings, folder_), std::nullopt) << "no preference";

    const auto stored = StoredSignatureImage::store(picture(5), folder_);
    // An empty preference is a value that is present, unlike the missing key above, but must give
    // no picture as well.
    settings.setValue(std::string(), TeskSettings::Key::signatureImageDigest);
    EXPECT_EQ(StoredSignatureImage::readCurrent(settings, folder_), std::nullopt) << "an empty preference";
    settings.setValue(stored.fingerprintHexadecimal, TeskSettings::Key::signatureImageDigest);
    EXPECT_EQ(StoredSignatureImage::readCurrent(settings, folder_), picture(5));
    // Seen from the picture folder, ../x leads exactly to this file. It holds a valid picture, so
    // a result of nothing proves that the path was not followed.
    write(root_ / "data" / "Tesk" / "x.zudedoz", picture(6).serializedData());
    settings.setValue(std::string("../x"), TeskSettings::Key::signatureImageDigest);
    EXPECT_EQ(StoredSignatureImage::readCurrent(settings, folder_), std::nullopt) << "a preference of ../x reads nothing";
}

TEST_F(StoredSignatureImageTest, RemoveDeletesOnlyANamedFileAndNeverReports) {
    const auto stored = StoredSignatureImage::store(picture(9), folder_);
    const auto outside = root_ / "data" / "Tesk" / "x.zudedoz";
    // The content does not matter here; the file must merely survive a remove that names it by
    // ../x.
    write(outside, {1, 2, 3});

    StoredSignatureImage::remove("../x", folder_);
    StoredSignatureImage::remove(std::string(64, 'A'), folder_);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(stored.url));

    StoredSignatureImage::remove(stored.fingerprintHexadecimal, folder_);
    EXPECT_FALSE(fs::exists(stored.url));
    // Neither a file already removed nor a missing folder may throw, so a caller can remove
    // without checking first.
    StoredSignatureImage::remove(stored.fingerprintHexadecimal, folder_); // already gone
    StoredSignatureImage::remove(stored.fingerprintHexadecimal, root_ / "missing");
    EXPECT_TRUE(fs::exists(outside));
}

TEST(StoredSignatureImageFolderTest, LivesUnderTheUsersDataFolder) {
    const char* data = std::getenv("XDG_DATA_HOME");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = data ? std::optional<std::string>(data) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/home/u/.data", 1);
    EXPECT_EQ(StoredSignatureImage::defaultFolder(), fs::path("/home/u/.data/Tesk/SignatureImages"));
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // A relative XDG_DATA_HOME must be ignored in favour of .local/share under the home folder.
    // That can be compared only when HOME is an absolute path.
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) {
        EXPECT_EQ(StoredSignatureImage::defaultFolder(), fs::path(home) / ".local/share/Tesk/SignatureImages");
    }
    // Restores the variable for later tests, and unsets it if it was not set before, since unset
    // and empty are different states.
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

} // namespace
} // namespace tesk::app
