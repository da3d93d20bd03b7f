// Signature pictures: the stored form, and the sanitizer over PNGs written by Pillow and by a
// chunk-level script, with pngcheck as a second opinion on structure.

#include "pdf/appearance/SignatureImageSanitizer.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "TeskBuildPaths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tesk {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// Colour bytes count up in sevens modulo 256, so neighbouring samples differ and a shifted or
// reordered copy would not compare equal. The alpha plane, when asked for, is a constant 90, below
// full opacity.
SanitizedSignatureImage picture(std::int64_t width, std::int64_t height, bool alpha) {
    Bytes color(static_cast<std::size_t>(3 * width * height));
    for (std::size_t i = 0; i < color.size(); ++i) {
        color[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::optional<Bytes> plane;
    if (alpha) {
        plane = Bytes(static_cast<std::size_t>(width * height), 90);
    }
    return SanitizedSignatureImage::initValidated(width, height, color, plane);
}

// The stored form is a 24-byte header followed by the colour plane and then, if the flag is 1, the
// alpha plane: 24 + 192 = 216 bytes for 8 x 8 opaque, and 64 more with alpha. As the patches below
// show, the header numbers are big-endian, with the low bytes of version, width, height and alpha
// flag at 11, 15, 19 and 23.
TEST(SignatureImageTest, StoredFormRoundTripsAndRefusesEveryDeviation) {
    const auto opaque = picture(8, 8, false);
    const auto stored = opaque.serializedData();
    ASSERT_EQ(stored.size(), 216u);
    EXPECT_EQ(stored[23], 0);
    const auto translucent = picture(8, 8, true);
    EXPECT_EQ(translucent.serializedData().size(), 280u);
    EXPECT_EQ(translucent.serializedData()[23], 1);
    EXPECT_EQ(SanitizedSignatureImage::initSerialized(stored), opaque);
    EXPECT_EQ(SanitizedSignatureImage::initSerialized(translucent.serializedData()), translucent);
    // The fingerprint depends on the content and not on the object: two pictures built separately
    // from the same samples agree, and adding an alpha plane changes it.
    EXPECT_EQ(opaque.storedFormFingerprint(), picture(8, 8, false).storedFormFingerprint());
    EXPECT_NE(opaque, translucent);
    EXPECT_NE(opaque.storedFormFingerprint(), translucent.storedFormFingerprint());
    EXPECT_EQ(translucent.description(), "SanitizedSignatureImage(8x8, alpha: true)");
    // The aspect limit binds only the sanitizer.
    EXPECT_EQ(SanitizedSignatureImage::initSerialized(picture(8, 4096, false).serializedData()).height(), 4096);

    // Copies the valid form and changes one byte, so each case departs from an accepted input in a
    // single known place.
    const auto patched = [&](std::size_t at, std::uint8_t value) {
        auto bytes = stored;
        bytes[at] = value;
        return bytes;
    };
    // The length has to match exactly what the header implies, so one byte too many is refused
    // just like one too few.
    auto longer = stored;
    longer.push_back(0);
    auto shorter = stored;
    shorter.pop_back();
    auto flagTwo = patched(23, 2);
    // The order of the checks shows in the reasons: a width of 7 together with a wrong length is
    // reported as a dimension error, so the range is tested before the length. Height 4097 is
    // 0x1001, hence 0x10 at offset 18 and 1 at 19. The 23-byte case stops one byte short of a full
    // header.
    const std::vector<std::tuple<std::string, Bytes, std::string>> cases = {
        {"23 bytes", Bytes(stored.begin(), stored.begin() + 23), "sanitized-image-malformed"},
        {"magic ending in 1", patched(7, 1), "sanitized-image-malformed"},
        {"version 2", patched(11, 2), "sanitized-image-malformed"},
        {"width 7", patched(15, 7), "image-dimensions-out-of-range"},
        {"height 4097", [&] { auto b = patched(18, 0x10); b[19] = 1; return b; }(), "image-dimensions-out-of-range"},
        {"width 7 and a wrong length", [&] { auto b = patched(15, 7); b.pop_back(); return b; }(),
         "image-dimensions-out-of-range"},
        {"a trailing byte", longer, "sanitized-image-malformed"},
        {"a missing byte", shorter, "sanitized-image-malformed"},
        // Nothing is repaired: an alpha flag of 2 is not read as "no alpha plane".
        {"alpha flag 2", flagTwo, "sanitized-image-malformed"},
    };
    for (const auto& [name, bytes, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome([&] { SanitizedSignatureImage::initSerialized(bytes); }), expected);
    }
    // With a width of 0 the empty colour plane has the matching length, so the size itself must be
    // refused. The next two fail on plane lengths: two alpha bytes for one pixel, and five colour
    // bytes where two pixels need six.
    EXPECT_EQ(outcome([&] { SanitizedSignatureImage::initValidated(0, 1, {}, std::nullopt); }),
              "sanitized-image-malformed");
    EXPECT_EQ(outcome([&] { SanitizedSignatureImage::initValidated(1, 1, Bytes(3), Bytes(2)); }),
              "sanitized-image-malformed");
    EXPECT_EQ(outcome([&] { SanitizedSignatureImage::initValidated(2, 1, Bytes(5), std::nullopt); }),
              "sanitized-image-malformed");
}

// The PNGs are generated once for the whole suite into a private directory, and the tests read
// them from there by name.
class SignatureImageSanitizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array,
        // and dir_ can be set only after the call.
        char pattern[] = "/tmp/tesk-png-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Starts as a failure value, so a command that sets no status is not taken for a success.
        // If the script fails, its output becomes the assertion message.
        int status = -1;
        const auto output =
            runCommand("/usr/bin/python3 " TESK_SOURCE_DIR "/pdf/tests/make_signature_pngs.py " + dir_, &status);
        ASSERT_EQ(status, 0) << output;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // Reads the file again on each call, so a test may change the bytes it gets without affecting
    // another one.
    static Bytes fixture(const std::string& name) { return fileBytes(dir_ + "/" + name); }
    // Turns a run into one string, "ok" or the reason code, which lets accepted and refused inputs
    // share a table.
    static std::string sanitizeOutcome(const Bytes& bytes) {
        return outcome([&] { SignatureImageSanitizer::sanitize(bytes); });
    }
    // pngcheck's verdict on the bytes: true when it finds no error.
    static bool pngcheckAccepts(const Bytes& bytes) {
        // The same file name is overwritten for each check. That works because the tests of a
        // process run one after another and each process has its own directory.
        writeFile(dir_ + "/checked.png", bytes);
        int status = -1;
        runCommand("pngcheck -q " + dir_ + "/checked.png", &status);
        return status == 0;
    }

    static std::string dir_;
};

// A static data member that is not inline needs this one definition outside the class; it stays
// empty until SetUpTestSuite fills it.
std::string SignatureImageSanitizerTest::dir_;

// Holds neither length nor CRC. fileOf works both out again, so a test can edit type or data and
// still get a file whose framing is consistent.
struct Chunk {
    std::string type;
    Bytes data;
};

// Expects a complete PNG, since the stored length is used as it stands. The walk starts behind the
// 8-byte signature and stops when fewer than 12 bytes remain, the size of a chunk without data.
// For the 13-byte IHDR at 8, the data covers 16 to 28 and the next chunk starts at 8 + 12 + 13 =
// 33.
std::vector<Chunk> chunksOf(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = AppearanceFont::readUInt32(file, at);
        chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                                      file.begin() + static_cast<std::ptrdiff_t>(at) + 8),
                          Bytes(file.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                                file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

// A file of these chunks, each with a correct CRC.
Bytes fileOf(const std::vector<Chunk>& chunks) {
    Bytes file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks) {
        appendU32(file, static_cast<std::uint32_t>(c.data.size()));
        // A PNG chunk's CRC covers type and data but not the length, so the length is written
        // separately, before this buffer.
        Bytes covered(c.type.begin(), c.type.end());
        covered.insert(covered.end(), c.data.begin(), c.data.end());
        file.insert(file.end(), covered.begin(), covered.end());
        // The CRC comes from the class under test. pngcheck's acceptance of the file with the
        // added text chunk is the independent evidence that it is right.
        appendU32(file, SignatureImageSanitizer::chunkCrc(covered));
    }
    return file;
}

// Pixels are stored row by row from the top, three colour bytes each: in a 16-pixel-wide picture
// (3, 7) is pixel 7 * 16 + 3 = 115, with its colour from byte 345. A picture without an alpha
// plane reads as 255, so opaque and translucent results compare the same way. The caller keeps x
// and y in range.
std::array<int, 4> pixelAt(const SanitizedSignatureImage& image, std::int64_t x, std::int64_t y) {
    const auto p = static_cast<std::size_t>(y * image.width() + x);
    return {image.colorSamples()[3 * p], image.colorSamples()[3 * p + 1], image.colorSamples()[3 * p + 2],
            image.hasAlpha() ? image.alphaSamples()[p] : 255};
}

// Whatever the PNG stores, the result is 8-bit RGB plus an alpha plane that exists only if some
// pixel is not fully opaque.
TEST_F(SignatureImageSanitizerTest, EveryColourTypeBecomesPlainSrgbPlanes) {
    const auto rgb = SignatureImageSanitizer::sanitize(fixture("rgb.png"));
    EXPECT_EQ(rgb.description(), "SanitizedSignatureImage(16x12, alpha: false)");
    EXPECT_EQ(pixelAt(rgb, 3, 7), (std::array<int, 4>{48, 140, 40, 255}));

    // Transparent pixels lose their colour; 128 of red at alpha 128 survives the premultiplied
    // bitmap as 255; one pixel at 254 keeps the whole alpha plane.
    const auto rgba = SignatureImageSanitizer::sanitize(fixture("rgba.png"));
    // Must come first: without a plane pixelAt reports 255, and the alpha checks below would fail
    // without showing why.
    ASSERT_TRUE(rgba.hasAlpha());
    EXPECT_EQ(pixelAt(rgba, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(rgba, 1, 0), (std::array<int, 4>{255, 0, 0, 128}));
    EXPECT_EQ(pixelAt(rgba, 2, 0)[3], 254);
    EXPECT_EQ(pixelAt(rgba, 5, 5), (std::array<int, 4>{10, 20, 30, 255}));

    // Transparency given per palette entry ends up in the same alpha plane, and as with RGBA a
    // fully transparent pixel has its colour set to zero.
    const auto palette = SignatureImageSanitizer::sanitize(fixture("palette-trns.png"));
    EXPECT_EQ(pixelAt(palette, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(palette, 2, 3), (std::array<int, 4>{0, 0, 255, 255}));

    // Grey is spread over three equal channels, since the stored form has no grey variant.
    const auto grey = SignatureImageSanitizer::sanitize(fixture("grey.png"));
    EXPECT_FALSE(grey.hasAlpha());
    const auto g = pixelAt(grey, 0, 9);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    EXPECT_EQ(pixelAt(SignatureImageSanitizer::sanitize(fixture("grey-alpha.png")), 0, 0)[3], 100);
    EXPECT_EQ(pixelAt(SignatureImageSanitizer::sanitize(fixture("grey-16.png")), 4, 4),
              (std::array<int, 4>{128, 128, 128, 255}));

    // 16-bit samples are scaled with rounding.
    const auto deep = SignatureImageSanitizer::sanitize(fixture("rgba-16.png"));
    // Going from 16 to 8 bits divides by 257. A sample of 200, for example, gives 0.78 and rounds
    // to 1, where keeping just the high byte would give 0.
    EXPECT_EQ(pixelAt(deep, 3, 0), (std::array<int, 4>{255, 128, 1, 255}));
    EXPECT_EQ(pixelAt(deep, 0, 0)[3], 128);

    // Interlaced storage decodes to the same picture.
    EXPECT_EQ(SignatureImageSanitizer::sanitize(fixture("interlaced-11x9.png")),
              SignatureImageSanitizer::sanitize(fixture("plain-11x9.png")));
}

TEST_F(SignatureImageSanitizerTest, EmbeddedColourInformationIsConvertedToSrgb) {
    // Colour conversion may round differently by a step or two, so converted samples are compared
    // with a tolerance. Exact comparison is kept for the two cases whose samples are already taken
    // as sRGB. The 188 below comes from the sRGB curve: 1.055 * 0.5^(1/2.4) - 0.055 is about
    // 0.735, times 255.
    const auto near = [](int value, int expected, int tolerance) { return std::abs(value - expected) <= tolerance; };
    // An embedded sRGB profile changes nothing of note.
    const auto plain = SignatureImageSanitizer::sanitize(fixture("rgb.png"));
    const auto profiled = SignatureImageSanitizer::sanitize(fixture("srgb-iccp.png"));
    for (std::size_t i = 0; i < plain.colorSamples().size(); ++i) {
        ASSERT_TRUE(near(profiled.colorSamples()[i], plain.colorSamples()[i], 1)) << i;
    }
    // Linear samples (gAMA 1.0): 50 % light is sRGB 188.
    EXPECT_TRUE(near(pixelAt(SignatureImageSanitizer::sanitize(fixture("gamma-linear.png")), 1, 1)[0], 188, 1));
    // Gamma 2.2 with sRGB's primaries is nearly sRGB.
    EXPECT_TRUE(near(pixelAt(SignatureImageSanitizer::sanitize(fixture("gamma-22-chrm.png")), 1, 1)[1], 129, 2));
    // An sRGB chunk outranks gAMA.
    EXPECT_EQ(pixelAt(SignatureImageSanitizer::sanitize(fixture("srgb-chunk.png")), 1, 1),
              (std::array<int, 4>{128, 128, 128, 255}));
    // libpng drops a profile that cannot describe the image's samples (here Lab on RGB), so the
    // samples are taken as sRGB.
    EXPECT_EQ(SignatureImageSanitizer::sanitize(fixture("lab-iccp.png")), plain);
}

TEST_F(SignatureImageSanitizerTest, StructureAndLimitsAsATable) {
    const auto rgb = fixture("rgb.png");
    const auto chunks = chunksOf(rgb);
    ASSERT_EQ(chunks.front().type, "IHDR");
    // Drops every chunk of the type, so an image whose data is split over several IDAT chunks
    // would lose all of it.
    const auto without = [&](const std::string& type) {
        std::vector<Chunk> kept;
        for (const auto& c : chunks) {
            if (c.type != type) {
                kept.push_back(c);
            }
        }
        return fileOf(kept);
    };
    // IHDR is 13 bytes long by the standard. At 12 its last byte is cut off and at 14 a zero is
    // added; length and CRC are recomputed, so the header size is the one thing wrong.
    const auto withHeaderLength = [&](std::size_t length) {
        auto changed = chunks;
        changed.front().data.resize(length);
        return fileOf(changed);
    };
    // Offsets count within the IHDR data: 3 is the low byte of the big-endian width, so 0 there
    // turns 16 into 0, and 8 is the bit depth.
    const auto withHeaderByte = [&](std::size_t at, std::uint8_t value) {
        auto changed = chunks;
        changed.front().data[at] = value;
        return fileOf(changed);
    };
    auto headerSecond = chunks;
    std::swap(headerSecond[0], headerSecond[1]);
    // The chunk is well framed and has a correct CRC, so it can be refused only for the digit in
    // its type. The text chunk below goes in at the same place and passes.
    auto digitType = chunks;
    digitType.insert(digitType.begin() + 1, Chunk{"ab1c", {1, 2}});
    auto textChunk = chunks;
    textChunk.insert(textChunk.begin() + 1, Chunk{"tEXt", {'k', 0, 'v'}});
    // The CRC is recomputed after the damage, so the structure walk succeeds and the fault appears
    // in the decoder. That is why this case expects image-decode-failed, while the flipped bits at
    // the end expect image-unreadable.
    auto brokenData = chunks;
    for (auto& c : brokenData) {
        if (c.type == "IDAT") {
            c.data[c.data.size() / 2] ^= 0xFF;
        }
    }
    auto afterEnd = rgb;
    afterEnd.insert(afterEnd.end(), {1, 2, 3});
    // The zero padding makes this long enough to be judged by its signature; an empty input is
    // reported as unreadable and not as an unsupported format.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    jpeg.resize(40);
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    gif.resize(40);

    // The pairs sit on both sides of each limit: 4194304 bytes, 4096 chunks, 20 to 1 in aspect
    // (160 / 8), sides of 8 to 4096, and 2048 * 2048 pixels in total. The first case is all zeros
    // and still reported as too large, so size is tested before the signature. 4097 x 100 also
    // breaks the aspect limit but is reported for its dimensions, which are tested first. Where
    // pngcheck accepts what is refused here, the rule is Tesk's own and not PNG's.
    const std::vector<std::tuple<std::string, Bytes, std::string, std::optional<bool>>> cases = {
        // name, bytes, our outcome, pngcheck's acceptance where it judges the same structure
        {"4194305 bytes", Bytes(4194305, 0), "image-too-large", std::nullopt},
        {"empty", {}, "image-unreadable", std::nullopt},
        {"33 bytes", Bytes(rgb.begin(), rgb.begin() + 33), "image-unreadable", false},
        {"JPEG", jpeg, "unsupported-image-format", false},
        {"GIF", gif, "unsupported-image-format", false},
        {"no IEND", Bytes(rgb.begin(), rgb.end() - 12), "image-unreadable", false},
        {"no IDAT", without("IDAT"), "image-unreadable", false},
        {"IHDR second", fileOf(headerSecond), "image-unreadable", false},
        {"IHDR of 12 bytes", withHeaderLength(12), "image-unreadable", false},
        {"IHDR of 14 bytes", withHeaderLength(14), "image-unreadable", false},
        {"type with a digit", fileOf(digitType), "image-unreadable", false},
        {"a text chunk passed over", fileOf(textChunk), "ok", true},
        {"bytes after IEND", afterEnd, "ok", std::nullopt},
        {"width 0", withHeaderByte(3, 0), "image-dimensions-out-of-range", false},
        {"bit depth 3, CRC fixed", withHeaderByte(8, 3), "image-decode-failed", false},
        {"IDAT data broken, CRC fixed", fileOf(brokenData), "image-decode-failed", std::nullopt},
        {"animated", fixture("animated.png"), "animated-image", true},
        {"4096 chunks", fixture("chunks-4096.png"), "ok", true},
        {"4097 chunks", fixture("chunks-4097.png"), "image-unreadable", true},
        {"8 x 160", fixture("size-8x160.png"), "ok", true},
        {"8 x 161", fixture("size-8x161.png"), "image-aspect-ratio-out-of-range", true},
        {"2048 x 2048", fixture("size-2048x2048.png"), "ok", true},
        {"2048 x 2049", fixture("size-2048x2049.png"), "image-dimensions-out-of-range", true},
        {"7 x 100", fixture("size-7x100.png"), "image-dimensions-out-of-range", true},
        {"4097 x 100", fixture("size-4097x100.png"), "image-dimensions-out-of-range", true},
    };
    for (const auto& [name, bytes, expected, checked] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sanitizeOutcome(bytes), expected);
        // No value means pngcheck is not asked, which differs from expecting it to refuse.
        if (checked) {
            EXPECT_EQ(pngcheckAccepts(bytes), *checked);
        }
    }

    // One flipped bit anywhere after the signature, in data, type, length or CRC, breaks a CRC
    // or the walk; pngcheck finds every one of them too.
    for (std::size_t at = 8; at < rgb.size(); ++at) {
        auto flipped = rgb;
        // fileOf is not used here, so the old CRC stays in place. In the first length byte, the
        // flip turns 0 into 0x10 and claims over 268 million bytes, which runs off the end of the
        // file.
        flipped[at] ^= 0x10;
        ASSERT_EQ(sanitizeOutcome(flipped), "image-unreadable") << at;
        // Each check starts a process, so pngcheck looks at every seventh offset only, while the
        // sanitizer is tried at all of them.
        if (at % 7 == 0) {
            EXPECT_FALSE(pngcheckAccepts(flipped)) << at;
        }
    }
}

TEST_F(SignatureImageSanitizerTest, CancellationAndTheRedrawRule) {
    const auto rgb = fixture("rgb.png");
    // A test that is true at once stops before the structure is looked at.
    EXPECT_EQ(outcome([] { SignatureImageSanitizer::sanitize(Bytes(40, 0), {}, [] { return true; }); }), "image-cancelled");
    // The test answers true on one call and false on later ones, so the sanitizer has to act on
    // that very answer. Trying 1 to 4 shows that it stops at each of its four points.
    for (int stopAt = 1; stopAt <= 4; ++stopAt) {
        int asked = 0;
        EXPECT_EQ(outcome([&] { SignatureImageSanitizer::sanitize(rgb, {}, [&] { return ++asked == stopAt; }); }),
                  "image-cancelled")
            << stopAt;
    }
    // Would cancel on a fifth call, so finishing with a count of 4 fixes the number of points
    // exactly. Adding or removing one means changing this number and the loop above.
    int asked = 0;
    SignatureImageSanitizer::sanitize(rgb, {}, [&] { return ++asked > 4; });
    EXPECT_EQ(asked, 4);

    // Four premultiplied RGBA pixels. Redraw divides the alpha back out: 128 * 255 / 128 = 255,
    // and 1 * 255 / 2 = 127.5, rounded to 128. Alpha 0 has nothing to divide by, so its colour
    // becomes 0 whatever was stored, and the opaque pixel stays as it is.
    const Bytes premultiplied = {128, 0, 0, 128, 7, 7, 7, 0, 10, 20, 30, 255, 1, 1, 1, 2};
    const auto image = SignatureImageSanitizer::redraw(premultiplied, 2, 2);
    EXPECT_EQ(image.colorSamples(), (Bytes{255, 0, 0, 0, 0, 0, 10, 20, 30, 128, 128, 128}));
    EXPECT_EQ(image.alphaSamples(), (Bytes{128, 0, 255, 2}));
    // One opaque pixel: when all alpha values are 255, the plane is left out.
    EXPECT_FALSE(SignatureImageSanitizer::redraw(Bytes{1, 2, 3, 255}, 1, 1).hasAlpha());
}

TEST(SignatureImageTest, EveryReasonHasItsMessage) {
    using R = SignatureImageErrorReason;
    // Two reasons share this text. A broken structure and a failed decode stay separate codes but
    // read the same to the user.
    const std::string unreadable = "Tesk could not read that image.";
    expectUserMessages<SignatureImageError>({
        {R::imageTooLarge, "That image file is too large for a signature picture."},
        {R::imageUnreadable, unreadable},
        {R::unsupportedImageFormat, "A signature picture has to be a PNG file."},
        {R::animatedImage, "That PNG is animated. A signature picture is a single still image."},
        {R::imageDimensionsOutOfRange, "That image's dimensions are outside what Tesk will place in a signature."},
        {R::imageAspectRatioOutOfRange, "That image is too long and thin to place in a signature."},
        {R::imageDecodeFailed, unreadable},
        {R::imageCancelled, "Reading the image was cancelled."},
        {R::sanitizedImageMalformed, "Tesk's stored copy of that signature picture is unusable. Choose the image again."},
    });
}

} // namespace
} // namespace tesk
