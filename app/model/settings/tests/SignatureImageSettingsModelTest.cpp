/*
 * Tests how a chosen picture file ends up stored, shown and named in the preferences, and what is
 * left when a step fails. Helpers build PNG files in memory, and the fixture gives its tests a
 * temporary root with a config folder for preferences and a data folder for pictures. A test
 * writes a file, passes its path to the model, then compares the refusal sentence, the model's
 * picture, the digest preference and the folder's content, which have to agree. A second model
 * built on the same settings and folder shows what was really kept.
 */
#include "app/model/settings/SignatureImageSettingsModel.hpp"
#include "app/model/settings/StoredSignatureImage.hpp"
#include "pdf/appearance/SignatureImageSanitizer.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/defaults/tests/ReadOnlyFolder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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
using Bytes = std::vector<std::uint8_t>;

// Appends one PNG chunk: a big-endian length, the four type letters, the data and a big-endian
// CRC. The length counts the data alone, so an empty IEND still takes 12 bytes.
void appendChunk(Bytes& out, const char* type, const Bytes& data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    // Shifts of 24, 16, 8 and 0 put the high byte first, and the cast keeps the low eight bits of
    // each result. A length of 13 becomes 0, 0, 0, 13.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    // Type and data are joined first because the CRC covers both but not the length. `type` must
    // have at least four characters.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    const std::uint32_t crc = SignatureImageSanitizer::chunkCrc(typed);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
}

// An 8-bit RGB or RGBA PNG with every pixel `pixel` (3 or 4 samples).
Bytes png(std::uint32_t width, std::uint32_t height, const Bytes& pixel) {
    // The fixed eight-byte signature that opens a PNG; a decoder rejects the file without it.
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    // IHDR wants the width before the height, four big-endian bytes for each.
    for (const auto side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<std::uint8_t>(side >> shift));
        }
    }
    // Bit depth 8, then colour type 6 (RGB with alpha) for a four-sample pixel or 2 (RGB)
    // otherwise. The three zeros select the standard compression and filter methods and no
    // interlacing.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(pixel.size() == 4 ? 6 : 2), 0, 0, 0});
    appendChunk(out, "IHDR", header);
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means the samples follow unchanged. A 40 by 20
        // RGB picture therefore has 20 * (1 + 40 * 3) = 2420 raw bytes.
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.insert(raw.end(), pixel.begin(), pixel.end());
        }
    }
    // compressBound gives the worst-case size for the buffer. compress then overwrites `size` with
    // the length it really used, and the resize below drops the unused tail, which would otherwise
    // end up inside the IDAT chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(size);
    EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(size);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    return out;
}

// Returns the permission bits with the set-id and sticky bits, without the file type: 0100600
// becomes 0600. lstat looks at a link itself, so a link put in place of a file would not pass for
// its target.
unsigned mode(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Takes the digest from the sha256sum tool, so the expected name does not come from the code under
// test. The tool prints 64 hexadecimal digits before the file name; if it cannot be run or prints
// nothing, the result is empty and the comparison fails.
std::string sha256sum(const fs::path& file) {
    std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[200] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe) {
        ::pclose(pipe);
    }
    return read ? std::string(line).substr(0, 64) : "";
}

// The error code overload makes a missing folder an empty list instead of an exception, so
// "nothing stored" holds whether or not the folder was ever made. Names are sorted because
// directory order is unspecified.
std::vector<std::string> storedFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps preferences and pictures under one temporary root but in separate folders, so a test can
// block writes to the one while the other still works.
class SignatureImageSettingsModelTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tesk-picture-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        defaults_ = std::make_shared<PlatformUserDefaults>(root_ / "config", TeskSettings::applicationDomain);
        settings_ = std::make_unique<TeskSettings>(defaults_, TeskLanguageStore(defaults_, TeskSettings::applicationDomain),
                                                   std::vector<std::string>{"en", "cs"});
        // The tests compare whole English sentences, so the language is fixed here and the empty
        // list is set again in TearDown.
        teskSetPreferredLanguages({"en"});
    }
    void TearDown() override {
        fs::remove_all(root_);
        teskSetPreferredLanguages({});
    }
    // The stream is a temporary that is flushed and closed at the end of its statement, so the
    // file is complete when the path is returned. An existing file of that name is overwritten.
    fs::path write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                            static_cast<std::streamsize>(bytes.size()));
        return root_ / name;
    }
    // SetUp does not create this folder; the model has to do so when it first stores a picture.
    fs::path folder() const { return root_ / "data" / "Tesk" / "SignatureImages"; }

    fs::path root_;
    std::shared_ptr<PlatformUserDefaults> defaults_;
    std::unique_ptr<TeskSettings> settings_;
};

TEST_F(SignatureImageSettingsModelTest, ChosenFilesAreStoredUnderTheirDigestOrRefusedWithTheSanitizersSentence) {
    // Cutting 20 bytes removes the 12-byte IEND chunk, the CRC of IDAT and the last four bytes of
    // its compressed data, so the signature and header are still intact.
    Bytes truncated = png(40, 20, {10, 20, 30});
    truncated.resize(truncated.size() - 20);
    // An empty `refused` marks a picture that must be accepted, and `alpha` is looked at only for
    // those. The 168 by 8 case gives the ratio 168 / 8 = 21. The 5 MB case is no PNG either, yet
    // must be refused for its size.
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<SignatureImageErrorReason> refused;
        bool alpha;
    } cases[] = {
        {"rgb", png(40, 20, {10, 20, 30}), std::nullopt, false},
        {"rgba with alpha 0", png(40, 20, {200, 100, 50, 0}), std::nullopt, true},
        {"4097 wide", png(4097, 300, {1, 2, 3}), SignatureImageErrorReason::imageDimensionsOutOfRange, false},
        {"21 to 1", png(168, 8, {1, 2, 3}), SignatureImageErrorReason::imageAspectRatioOutOfRange, false},
        {"7 pixels", png(7, 7, {1, 2, 3}), SignatureImageErrorReason::imageDimensionsOutOfRange, false},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         SignatureImageErrorReason::imageUnreadable, false},
        {"truncated", truncated, SignatureImageErrorReason::imageUnreadable, false},
        {"5 MB", Bytes(5 * 1024 * 1024, 0x89), SignatureImageErrorReason::imageTooLarge, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Files and preference from the previous case go before the model is built, since its
        // constructor loads the current picture. The change count is read after that, so clearing
        // the key does not count towards the case.
        fs::remove_all(root_ / "data");
        settings_->setValue(std::nullopt, TeskSettings::Key::signatureImageDigest);
        SignatureImageSettingsModel model(*settings_, folder());
        const auto count = *settings_->changeCount;
        model.usePicture(write("chosen.png", testCase.bytes));
        if (testCase.refused) {
            EXPECT_EQ(model.refusal.get(), SignatureImageError(*testCase.refused).userMessage());
            EXPECT_EQ(model.picture.get(), std::nullopt);
            EXPECT_EQ(settings_->signatureImageDigest(), std::nullopt);
            // An unchanged count shows that a refusal writes no preference at all, not even the
            // old value again.
            EXPECT_EQ(*settings_->changeCount, count);
            EXPECT_TRUE(storedFiles(folder()).empty());
            continue;
        }
        EXPECT_EQ(model.refusal.get(), std::nullopt);
        ASSERT_TRUE(model.picture.get());
        EXPECT_EQ(model.picture->value().hasAlpha(), testCase.alpha);
        EXPECT_EQ(model.pictureSizeText(), "40 × 20 pixels");
        EXPECT_EQ(*settings_->changeCount, count + 1);
        const auto digest = settings_->signatureImageDigest();
        ASSERT_TRUE(digest);
        const fs::path file = folder() / (*digest + ".zudedoz");
        EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{*digest + ".zudedoz"});
        EXPECT_EQ(sha256sum(file), *digest) << "the name is the digest of the stored bytes";
        EXPECT_EQ(mode(file), 0600U);
        EXPECT_EQ(mode(folder()), 0700U);
        // A fresh model has only the preference and the folder to go by, so equality proves that
        // the stored file reads back to the same picture.
        SignatureImageSettingsModel reloaded(*settings_, folder());
        EXPECT_EQ(reloaded.picture.get(), model.picture.get());
    }
}

TEST_F(SignatureImageSettingsModelTest, AHugeFileIsRefusedBySizeBeforeAnythingIsRead) {
    // 1 TiB without a block on disk: reading it whole would never end or fail for want of memory.
    const fs::path huge = root_ / "huge.png";
    { std::ofstream(huge) << ""; }
    // truncate extends the file without writing data. The shift is done in off_t because 1 << 40
    // does not fit a 32-bit int.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
    SignatureImageSettingsModel model(*settings_, folder());
    model.usePicture(huge);
    EXPECT_EQ(model.refusal.get(), SignatureImageError(SignatureImageErrorReason::imageTooLarge).userMessage());

    // Exactly the limit is read; one byte more is refused by the reader itself.
    const auto limit = SignatureImageLimits::standard.maximumEncodedBytes;
    // The content is 1 throughout and no image, which shows that readPictureFile checks size but
    // does not decode.
    EXPECT_EQ(SignatureImageSettingsModel::readPictureFile(write("at-limit.png", Bytes(static_cast<std::size_t>(limit), 1)), limit).size(),
              static_cast<std::size_t>(limit));
    EXPECT_THROW(SignatureImageSettingsModel::readPictureFile(write("over.png", Bytes(static_cast<std::size_t>(limit) + 1, 1)), limit),
                 SignatureImageError);
    // Not a regular file, or no file: the general sentence.
    model.usePicture(root_);
    // A folder and a missing path give the same sentence, so the message does not tell the two
    // causes apart.
    EXPECT_EQ(model.refusal.get(), "Tesk could not use that file as a signature picture.");
    model.usePicture(root_ / "missing.png");
    EXPECT_EQ(model.refusal.get(), "Tesk could not use that file as a signature picture.");
}

TEST_F(SignatureImageSettingsModelTest, ANewPictureReplacesTheOldFileAndTheSamePictureKeepsIt) {
    SignatureImageSettingsModel model(*settings_, folder());
    const auto first = write("first.png", png(40, 20, {10, 20, 30}));
    const auto second = write("second.png", png(30, 30, {0, 0, 0, 90}));

    model.usePicture(first);
    const auto firstDigest = settings_->signatureImageDigest().value();
    int told = 0;
    const auto subscription = model.picture.observe([&] { ++told; });
    // Taken after the first picture is stored, so the difference below belongs to the repeated
    // choice alone.
    const auto count = *settings_->changeCount;
    model.usePicture(first);
    EXPECT_EQ(settings_->signatureImageDigest(), firstDigest);
    EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{firstDigest + ".zudedoz"}) << "the same picture keeps its file";
    // Choosing the same picture writes the preference once more, but observers are not told
    // because the picture's value is equal to the old one.
    EXPECT_EQ(*settings_->changeCount, count + 1);
    EXPECT_EQ(told, 0);

    model.usePicture(second);
    const auto secondDigest = settings_->signatureImageDigest().value();
    EXPECT_NE(secondDigest, firstDigest);
    EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{secondDigest + ".zudedoz"}) << "the replaced picture's file goes";
    EXPECT_EQ(told, 1);

    // A refused file leaves the picture, its file and the preference alone.
    model.usePicture(write("bad.png", Bytes{'n', 'o'}));
    EXPECT_TRUE(model.refusal.get());
    EXPECT_EQ(settings_->signatureImageDigest(), secondDigest);
    EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{secondDigest + ".zudedoz"});
    EXPECT_TRUE(model.picture.get());

    // Removal also clears the refusal left by bad.png, besides the picture, its file and the
    // digest.
    model.removePicture();
    EXPECT_EQ(model.refusal.get(), std::nullopt);
    EXPECT_EQ(model.picture.get(), std::nullopt);
    EXPECT_EQ(model.pictureSizeText(), std::nullopt);
    EXPECT_TRUE(storedFiles(folder()).empty());
    EXPECT_EQ(settings_->signatureImageDigest(), std::nullopt);
    const auto before = *settings_->changeCount;
    model.removePicture();
    EXPECT_EQ(*settings_->changeCount, before + 1) << "removing with nothing set still deletes the key";
}

TEST_F(SignatureImageSettingsModelTest, APreferenceThatCannotBeWrittenKeepsTheOldPicture) {
    SignatureImageSettingsModel model(*settings_, folder());
    model.usePicture(write("first.png", png(40, 20, {10, 20, 30})));
    const auto firstDigest = settings_->signatureImageDigest().value();
    const auto firstPicture = model.picture.get();

    // Only the config folder is blocked. The picture folder stays writable, so the new file can be
    // stored before the preference fails and then has to be taken away again.
    ReadOnlyFolder readOnly(root_ / "config");
    if (!readOnly.made()) {
        GTEST_SKIP() << "the settings folder cannot be made read-only here: " << readOnly.reason();
    }
    model.usePicture(write("second.png", png(30, 30, {0, 0, 0, 90})));
    EXPECT_EQ(model.refusal.get(), "Tesk could not save its settings, so the new picture was not kept.");
    EXPECT_EQ(model.picture.get(), firstPicture);
    EXPECT_EQ(settings_->signatureImageDigest(), firstDigest);
    EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{firstDigest + ".zudedoz"})
        << "the old picture's file stays and the new one goes";

    // The same picture again: the preference already names it, so nothing is lost or refused.
    model.usePicture(root_ / "first.png");
    EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{firstDigest + ".zudedoz"});
    EXPECT_EQ(model.refusal.get(), std::nullopt);

    // The key cannot be deleted, so the file must stay as well; otherwise the preference would
    // name a picture that is gone.
    model.removePicture();
    EXPECT_EQ(model.refusal.get(), "Tesk could not save its settings, so the picture was not removed.");
    EXPECT_EQ(model.picture.get(), firstPicture);
    EXPECT_EQ(storedFiles(folder()), std::vector<std::string>{firstDigest + ".zudedoz"}) << "the file the preference names stays";

    readOnly.writable();
    EXPECT_EQ(model.refusal.get(), "Tesk could not save its settings, so the picture was not removed.")
        << "no save has worked yet";
    // Any save that works again ends the message, not only the picture's own.
    settings_->setValue(true, TeskSettings::Key::defaultSignatureVisible);
    EXPECT_EQ(model.refusal.get(), std::nullopt);
    SignatureImageSettingsModel reopened(*settings_, folder());
    EXPECT_EQ(reopened.picture.get(), firstPicture);
}

TEST_F(SignatureImageSettingsModelTest, WithoutAFolderNothingIsStoredAndAMissingOrDamagedFileShowsNoPicture) {
    // A model without a folder must refuse before it touches the preference, or the digest would
    // name a file that was never stored.
    SignatureImageSettingsModel homeless(*settings_, std::nullopt);
    const auto count = *settings_->changeCount;
    homeless.usePicture(write("first.png", png(40, 20, {10, 20, 30})));
    EXPECT_EQ(homeless.refusal.get(), "Tesk has nowhere to keep a signature picture.");
    EXPECT_EQ(*settings_->changeCount, count);
    EXPECT_FALSE(fs::exists(folder()));

    SignatureImageSettingsModel model(*settings_, folder());
    model.usePicture(root_ / "first.png");
    const auto digest = settings_->signatureImageDigest().value();
    const fs::path file = folder() / (digest + ".zudedoz");
    const auto size = fs::file_size(file);
    // One byte less makes the stored length disagree with the picture's size, so the file must be
    // rejected whole and not shown in part.
    fs::resize_file(file, size - 1);
    // Set by hand so that the reload has a message it could wrongly clear.
    model.refusal.set("earlier");
    model.reload();
    EXPECT_EQ(model.picture.get(), std::nullopt);
    EXPECT_EQ(model.refusal.get(), "earlier") << "loading leaves the refusal alone";
    fs::remove(file);
    model.reload();
    EXPECT_EQ(model.picture.get(), std::nullopt);
    EXPECT_EQ(settings_->signatureImageDigest(), digest) << "the digest stays stored";
}

// previewPixels yields four bytes per pixel. Without alpha the fourth is 255 and colours stay as
// they are. With alpha each colour is scaled by alpha / 255: alpha 0 turns 200, 100, 50 into
// zeros, and alpha 128 turns 255 into 128.
TEST(SignatureImagePreviewTest, PixelsArePremultipliedAndOpaqueWithoutAlpha) {
    const SigningSignatureImage opaque(SanitizedSignatureImage::initValidated(1, 2, {10, 20, 30, 255, 0, 128}, std::nullopt));
    EXPECT_EQ(SignatureImageSettingsModel::previewPixels(opaque), (Bytes{10, 20, 30, 255, 255, 0, 128, 255}));
    const SigningSignatureImage translucent(
        SanitizedSignatureImage::initValidated(2, 1, {200, 100, 50, 255, 255, 255}, std::vector<std::uint8_t>{0, 128}));
    EXPECT_EQ(SignatureImageSettingsModel::previewPixels(translucent), (Bytes{0, 0, 0, 0, 128, 128, 128, 128}));
}

} // namespace
} // namespace tesk::app
