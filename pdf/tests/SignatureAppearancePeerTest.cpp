// Visible signatures staged by the field append with the real appearance writer, on pages
// turned by /Rotate 0, 90, 180 and 270, with and without a picture: qpdf checks each file and
// poppler's pdftoppm renders it; the pixels show the picture and the text upright inside the
// widget's rectangle as displayed. Set TESK_KEEP_RENDERINGS to keep the pictures for a look.

#include "pdf/appearance/AppearanceFontAsset.hpp"
#include "pdf/appearance/SignatureAppearanceWriter.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tesk {
namespace {

using namespace testing;

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    std::array<int, 3> at(double x, double y) const {
        const auto px = static_cast<std::size_t>(x);
        const auto py = static_cast<std::size_t>(y);
        const auto i = 3 * (py * static_cast<std::size_t>(width) + px);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// A binary PPM (P6) as pdftoppm writes it.
Raster readPpm(const std::string& path) {
    const auto bytes = fileBytes(path);
    std::string header(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    std::istringstream in(header);
    std::string magic;
    int maxValue = 0;
    Raster raster;
    in >> magic >> raster.width >> raster.height >> maxValue;
    const auto start = static_cast<std::size_t>(in.tellg()) + 1;
    raster.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    return raster;
}

bool isRed(const std::array<int, 3>& p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool isBlue(const std::array<int, 3>& p) { return p[0] < 60 && p[1] < 60 && p[2] > 200; }
bool isInk(const std::array<int, 3>& p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; }
bool isWhite(const std::array<int, 3>& p) { return p[0] > 250 && p[1] > 250 && p[2] > 250; }

// 32 x 32, the upper half red and the lower half blue, fully opaque.
SanitizedSignatureImage redOverBlue() {
    std::vector<std::uint8_t> color;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool top = y < 16;
            color.insert(color.end(), {static_cast<std::uint8_t>(top ? 230 : 0), 0, static_cast<std::uint8_t>(top ? 0 : 230)});
        }
    }
    return SanitizedSignatureImage::initValidated(32, 32, color, std::nullopt);
}

class SignatureAppearancePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tesk-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    static void TearDownTestSuite() {
        if (std::getenv("TESK_KEEP_RENDERINGS") == nullptr) {
            std::filesystem::remove_all(dir_);
        }
    }
    static std::string dir_;
};

std::string SignatureAppearancePeerTest::dir_;

TEST_F(SignatureAppearancePeerTest, TextAndPictureStandUprightOnEveryRotation) {
    const auto font = AppearanceFontAsset::openShippedFont();
    const PdfRectangle page{0, 0, 612, 792};
    for (const auto rotation : pdfPageRotationAllCases) {
        for (const bool withPicture : {false, true}) {
            const auto degrees = static_cast<int>(rotation);
            const auto name = "rotate-" + std::to_string(degrees) + (withPicture ? "-picture" : "-text");
            SCOPED_TRACE(name);
            const bool quarter = rotation == PdfPageRotation::clockwise90 || rotation == PdfPageRotation::clockwise270;
            // The box is 240 x 100 as displayed.
            const PdfRectangle rectangle = quarter ? PdfRectangle{150, 300, 250, 540} : PdfRectangle{150, 300, 390, 400};
            SignatureAppearanceContent content{"Jan Nov\u00e1k", std::nullopt, "Digit\u00e1ln\u011b podeps\u00e1no",
                                               "2026-12-12 18:00 UTC", std::string("Souhlas"), std::nullopt};
            if (withPicture) {
                content.image = redOverBlue();
            }
            const auto pdf = simpleDocument(1, "", "/Rotate " + std::to_string(degrees)).build();
            const auto append = PdfSignatureFieldAppend::init(
                {.name = fieldName(),
                 .appearance = SignatureAppearanceWriter::request(content, rectangle, font),
                 .claimedSigningInstant = claimedInstant(),
                 .contentsCapacityBytes = 8192},
                DataByteSource(bytesOf(pdf), TeskInputLimits::standard));
            ASSERT_TRUE(append.appearance.has_value());
            EXPECT_EQ(append.appearance->hasImage, withPicture);
            const auto path = dir_ + "/" + name;
            writeFile(path + ".pdf", append.update.outputBytes());

            int status = -1;
            const auto check = runCommand("qpdf --check " + path + ".pdf", &status);
            EXPECT_EQ(status, 0) << check;
            ASSERT_EQ(std::system(("pdftoppm -r 72 -singlefile " + path + ".pdf " + path + " && pdftoppm -r 72 -png "
                                   "-singlefile " + path + ".pdf " + path + " >/dev/null 2>&1").c_str()),
                      0);
            const auto raster = readPpm(path + ".ppm");
            const PdfPageTransform transform{page, rotation};
            ASSERT_EQ(raster.width, static_cast<int>(transform.uiWidth()));
            const auto shown = *transform.uiRectangle(rectangle);
            // Box coordinates (origin bottom left, as laid out) as displayed when upright.
            const auto pixel = [&](double bx, double by) { return raster.at(shown.minX + bx, shown.maxY - by); };

            // Nothing is drawn outside the widget.
            for (int y = 0; y < raster.height; ++y) {
                for (int x = 0; x < raster.width; ++x) {
                    const bool inside = x >= shown.minX - 1 && x <= shown.maxX + 1 && y >= shown.minY - 1 &&
                                        y <= shown.maxY + 1;
                    if (!inside) {
                        ASSERT_TRUE(isWhite(raster.at(x, y))) << x << "," << y;
                    }
                }
            }
            double textLeft = 4;
            if (withPicture) {
                // The picture fills 94.4 points square at the top left of the inner box, red above blue.
                EXPECT_TRUE(isRed(pixel(49, 85)));
                EXPECT_TRUE(isRed(pixel(10, 95)));
                EXPECT_TRUE(isBlue(pixel(49, 15)));
                EXPECT_TRUE(isBlue(pixel(90, 6)));
                textLeft = 100;
            }
            // The first line (the name) is ink near the top left of the text; the bottom right
            // corner of the box stays empty, as it would not if the text were turned.
            int topInk = 0;
            for (double bx = textLeft; bx < textLeft + 40; bx += 0.5) {
                for (double by = 86; by < 97; by += 0.5) {
                    topInk += isInk(pixel(bx, by));
                }
            }
            EXPECT_GT(topInk, 20);
            for (double bx = 150; bx < 238; bx += 1) {
                for (double by = 3; by < 40; by += 1) {
                    ASSERT_TRUE(isWhite(pixel(bx, by))) << bx << "," << by;
                }
            }
        }
    }
}

TEST_F(SignatureAppearancePeerTest, RectangleOnThePageEdgeWithinTheToleranceIsAccepted) {
    const auto font = AppearanceFontAsset::openShippedFont();
    SignatureAppearanceContent content{"Jan", std::nullopt, "Signed", "today", std::nullopt, std::nullopt};
    const auto pdf = simpleDocument().build();
    const auto append = [&](const PdfRectangle& r) {
        return outcome([&] {
            PdfSignatureFieldAppend::init({.name = fieldName(),
                                           .appearance = SignatureAppearanceWriter::request(content, r, font),
                                           .claimedSigningInstant = claimedInstant(),
                                           .contentsCapacityBytes = 8192},
                                          DataByteSource(bytesOf(pdf), TeskInputLimits::standard));
        });
    };
    EXPECT_EQ(append({512, 100, 612.0005, 150}), "ok");
    EXPECT_EQ(append({512, 100, 612.002, 150}), "appearance-rectangle-outside-page");
}

} // namespace
} // namespace tesk
