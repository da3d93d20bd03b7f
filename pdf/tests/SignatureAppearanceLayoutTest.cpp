// Appearance layout and the appearance stream writer: the worked examples, the wrap rules on a
// font whose widths are chosen, the limits that could never end the size search, and the
// objects the writer stages.

#include "pdf/appearance/SignatureAppearanceWriter.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/tests/AppearanceFontTestSupport.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "pdf/write/PdfIncrementalWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tesk {
namespace {

using namespace testing;

// Glyphs: 1 a, 2 b, 3 space, 4 i, 5 M, 6 W, with the space's advance given (1000 units per em).
AppearanceTextPlanner measuredPlanner(std::uint16_t spaceAdvance = 500) {
    // Widths come from advances, indexed by glyph number, so that list has to keep one entry per
    // glyph, with glyph 0 first. At size 10 an a or b is 5 points wide, i 1, M 4 and W 50, which
    // is the arithmetic behind the expected line breaks below.
    SyntheticFont f;
    f.glyphs.assign(7, simpleGlyph(0, 0, 100, 100));
    // The space keeps its number and its advance but has no outline, so it takes up width without
    // drawing anything.
    f.glyphs[3].clear();
    f.advances = {500, 500, 500, spaceAdvance, 100, 400, 5000};
    f.characters = {{U'a', 1}, {U'b', 2}, {U' ', 3}, {U'i', 4}, {U'M', 5}, {U'W', 6}};
    return AppearanceTextPlanner(fontOf(f.build()));
}

// Built on the first call and then shared by reference for the rest of the run, so the shipped
// font is parsed once. measuredPlanner, in contrast, builds a new planner for each call because
// its space width varies.
const AppearanceTextPlanner& shippedPlanner() {
    static const AppearanceTextPlanner planner(fontOf(shippedFontBytes()));
    return planner;
}

// Sets the name and leaves the other fields at their defaults, which add no lines of their own:
// the layouts below show just the name's text.
SignatureAppearanceContent named(std::string name) {
    SignatureAppearanceContent content;
    content.signerName = std::move(name);
    return content;
}

// The sizes follow from 8 x 8 pixels: 192 colour bytes at three per pixel and, when alpha is
// wanted, 64 alpha bytes. An alpha of 200 is below 255, so the plane is really translucent.
SanitizedSignatureImage squarePicture(bool alpha) {
    std::optional<std::vector<std::uint8_t>> plane;
    if (alpha) {
        plane = std::vector<std::uint8_t>(64, 200);
    }
    return SanitizedSignatureImage::initValidated(8, 8, std::vector<std::uint8_t>(192, 90), plane);
}

// Narrows each scalar to one char, so it gives readable text for ASCII content only; use another
// comparison for accented names.
std::string textOfLine(const AppearanceLine& line) {
    std::string text;
    for (const auto& glyph : line.glyphs) {
        text.push_back(static_cast<char>(glyph.scalar));
    }
    return text;
}

std::vector<std::string> linesOf(const SignatureAppearanceLayout& layout) {
    std::vector<std::string> lines;
    for (const auto& line : layout.lines) {
        lines.push_back(textOfLine(line));
    }
    return lines;
}

// Pins the line order: name, statement, capacity, time, reason. The two empty strings are treated
// differently: an empty capacity that is present still takes a blank line, while an empty reason
// takes none. The "Reason: " prefix is added by lines(), not by the caller. The description gives
// the line count and whether there is an image, and none of the signer's text.
TEST(SignatureAppearanceLayoutTest, ContentLinesAndDescription) {
    SignatureAppearanceContent content{"Jan", std::string(), "Digitally signed", "2026-12-12", std::string(), std::nullopt};
    EXPECT_EQ(content.lines(), (std::vector<std::string>{"Jan", "Digitally signed", "", "2026-12-12"}));
    content.reason = "Approval";
    content.claimedCapacity = "Director";
    EXPECT_EQ(content.lines(),
              (std::vector<std::string>{"Jan", "Digitally signed", "Director", "2026-12-12", "Reason: Approval"}));
    EXPECT_EQ(content.description(), "SignatureAppearanceContent(lines: 5, image: false)");
    EXPECT_EQ(SignatureAppearanceContent::defaultSigningStatement(), "Digitally signed");
}

// The expected positions follow from a padding of 2 on each side, a first baseline one font size
// below the padded top, and 1.2 font sizes between baselines. The size search starts at 10 and
// goes down by 0.5 with the default limits.
TEST(SignatureAppearanceLayoutTest, WorkedExamples) {
    const auto planner = measuredPlanner();
    const SignatureAppearanceLimits limits;
    // A text width of exactly four glyphs at size 10 (5 points each).
    auto layout = SignatureAppearanceLayout::init(named("aaaa bbbb"), planner, limits, 24, 100);
    EXPECT_EQ(layout.fontSize, 10);
    // The text width is 24 - 2 * 2 = 20 points, which aaaa fills. The space would need 25, and so
    // would the space together with bbbb, so it can share a line with neither word and an empty
    // line is left where it was dropped.
    EXPECT_EQ(linesOf(layout), (std::vector<std::string>{"aaaa", "", "bbbb"}));
    EXPECT_EQ(layout.lines[0].originX, 2);
    // 100 - 2 - 10 = 88 for the first baseline, then 88 - 12 = 76 for the empty line, which takes
    // up its full height.
    EXPECT_EQ(layout.lines[0].originY, 88);
    EXPECT_EQ(layout.lines[1].originY, 76);
    // The space dropped at the break is drawn nowhere, so it is not required.
    EXPECT_EQ(layout.requiredGlyphIdentifiers, (std::vector<GlyphIdentifier>{0, 1, 2}));
    // i and space 1 point, M 4 points, text width 10: the break leaves MMM 12 points wide.
    layout = SignatureAppearanceLayout::init(named("i MMM"), measuredPlanner(100), limits, 14, 100);
    // i, the space and two Ms make exactly 10 points and still fit; the third M makes 14. The
    // break then goes back to the space, and the Ms carried over stay together although they
    // exceed the text width.
    EXPECT_EQ(linesOf(layout), (std::vector<std::string>{"i", "MMM"}));
    EXPECT_EQ(layout.lines[1].width(layout.fontSize, layout.unitsPerEm), 12);

    // 100 x 40 with a square picture.
    auto content = named("Jan");
    // The inner height is 40 - 2 * 2 = 36, so the square picture becomes 36 x 36 at (2, 2). Text
    // starts at 2 + 36 + 2 = 40, leaving another 2 points between picture and text.
    content.image = squarePicture(false);
    layout = SignatureAppearanceLayout::init(content, shippedPlanner(), limits, 100, 40);
    EXPECT_EQ(layout.imageFrame, (AppearanceImageFrame{2, 2, 36, 36}));
    EXPECT_EQ(layout.lines[0].originX, 40);

    // The last baseline may lie exactly on the floor (p + 0.2 s); lower is too low.
    EXPECT_EQ(SignatureAppearanceLayout::init(named("ab"), planner, limits, 50, 16).fontSize, 10);
    // At size 10 the baseline is 15.99 - 2 - 10 = 3.99, just under the floor of 2 + 0.2 * 10 = 4.
    // At 9.5 it is 4.49 against a floor of 3.9, so one step down is enough.
    EXPECT_EQ(SignatureAppearanceLayout::init(named("ab"), planner, limits, 50, 15.99).fontSize, 9.5);
    // A glyph wider than the text width stands alone; 33 such lines never fit.
    EXPECT_EQ(SignatureAppearanceLayout::init(named(std::string(32, 'W')), planner, limits, 12, 2000).lines.size(), 32u);
    EXPECT_EQ(outcome([&] { SignatureAppearanceLayout::init(named(std::string(33, 'W')), planner, limits, 12, 2000); }),
              "appearance-content-does-not-fit");
}

TEST(SignatureAppearanceLayoutTest, RefusalsInTheirOrder) {
    const auto planner = measuredPlanner();
    // Comparisons with NaN are false, so a check written as "smaller than the minimum" would let
    // it through; the cases below require it to be refused for the width and for the limits alike.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A picture alone does not count as content: with name and reason both empty the layout is
    // refused although there is an image to draw.
    auto empty = named("");
    empty.reason = "";
    empty.image = squarePicture(false);
    // Even across the full inner width of 96 points, a 100 x 8 picture is only 7.68 points high,
    // so it stays under the 8 points named in the case.
    auto tinyPicture = named("ab");
    tinyPicture.image = SanitizedSignatureImage::initValidated(100, 8, std::vector<std::uint8_t>(2400, 1), std::nullopt);
    // The measured font has no glyph for x, and the character sits in the time text rather than
    // the name, so the lookup has to cover more than the first line.
    auto unmapped = named("ab");
    unmapped.claimedTimeText = "x";
    // Forty Ws need forty lines, over the limit of 32 at any size tried, so those cases push the
    // search to its end. The NaN cases use a text that would fit at once, which shows that the
    // limits themselves are refused. Doubles near 1e20 are 16384 apart, so subtracting 1 changes
    // nothing and a loop that waits for the size to drop would run for ever. With padding 2 and
    // width 4 the side check passes, but no text width is left.
    const std::vector<std::tuple<std::string, SignatureAppearanceContent, SignatureAppearanceLimits, double, double,
                                 std::string>>
        cases = {
            {"12 x 12", named("a"), {}, 12, 12, "ok"},
            {"11.99 wide", named("a"), {}, 11.99, 12, "appearance-rectangle-too-small"},
            {"infinite", named("a"), {}, infinity, 12, "appearance-rectangle-too-small"},
            {"NaN", named("a"), {}, nan, 12, "appearance-rectangle-too-small"},
            {"all texts empty, with a picture", empty, {}, 100, 40, "appearance-content-empty"},
            {"picture below 8 points", tinyPicture, {}, 100, 40, "appearance-image-does-not-fit"},
            {"no room beside nothing", named("a"), {.padding = 2, .minimumSide = 4}, 4, 40, "appearance-rectangle-too-small"},
            {"unmapped character", unmapped, {}, 100, 40, "unmapped-scalar"},
            // Limits under which the size search could not end are refused, not run.
            {"size step 0", named(std::string(40, 'W')), {.fontSizeStep = 0}, 12, 100, "appearance-content-does-not-fit"},
            {"negative size step", named(std::string(40, 'W')), {.fontSizeStep = -0.5}, 12, 100,
             "appearance-content-does-not-fit"},
            {"NaN size step", named("a"), {.fontSizeStep = nan}, 100, 100, "appearance-content-does-not-fit"},
            {"NaN smallest size", named("a"), {.minimumFontSize = nan}, 100, 100, "appearance-content-does-not-fit"},
            {"a step too small to end", named(std::string(40, 'W')), {.fontSizeStep = 1e-300}, 12, 100,
             "appearance-content-does-not-fit"},
            // One step below the sizes' precision: each try must still count towards the end.
            {"a step lost in the size", named(std::string(40, 'W')),
             {.maximumFontSize = 1e20, .minimumFontSize = 1e20, .fontSizeStep = 1}, 12, 100,
             "appearance-content-does-not-fit"},
            {"steps lost over a range", named(std::string(40, 'W')),
             {.maximumFontSize = 1e20, .minimumFontSize = 1e20 - 65536, .fontSizeStep = 1}, 12, 100,
             "appearance-content-does-not-fit"},
        };
    for (const auto& [name, content, limits, width, height, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome([&] { SignatureAppearanceLayout::init(content, planner, limits, width, height); }), expected);
    }
}

// PDF numbers have no exponent form, so 1e20 is written out in full. Values are rounded to three
// decimals, trailing zeros are dropped, and a result of zero carries no minus sign.
TEST(SignatureAppearanceLayoutTest, NumbersMatricesAndBoxes) {
    const std::vector<std::pair<double, std::string>> numbers = {
        {10.0, "10"}, {9.5, "9.5"}, {2.25, "2.25"}, {0.1234, "0.123"}, {-0.0004, "0"}, {-0.0, "0"},
        {1e20, "100000000000000000000"}, {-12.3456, "-12.346"}, {0.0005, "0.001"}, {595.276, "595.276"},
    };
    for (const auto& [value, text] : numbers) {
        EXPECT_EQ(SignatureAppearanceWriter::formatNumber(value), text) << value;
    }
    // 200 wide and 50 high. A quarter turn swaps the two for the layout box, and the matrix turns
    // that box back onto 200 x 50 from the origin. For clockwise90, (x, y) goes to (200 - y, x),
    // so the box corner (50, 200) lands on (0, 50). The offsets 10 and 20 appear in neither
    // result.
    const PdfRectangle r{10, 20, 210, 70};
    using R = PdfPageRotation;
    EXPECT_EQ(SignatureAppearanceWriter::boxSize(R::clockwise90, r), (std::array<double, 2>{50, 200}));
    EXPECT_EQ(SignatureAppearanceWriter::boxSize(R::clockwise180, r), (std::array<double, 2>{200, 50}));
    EXPECT_EQ(SignatureAppearanceWriter::formMatrix(R::none, r), (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(SignatureAppearanceWriter::formMatrix(R::clockwise90, r), (std::array<double, 6>{0, 1, -1, 0, 200, 0}));
    EXPECT_EQ(SignatureAppearanceWriter::formMatrix(R::clockwise180, r), (std::array<double, 6>{-1, 0, 0, -1, 200, 50}));
    EXPECT_EQ(SignatureAppearanceWriter::formMatrix(R::clockwise270, r), (std::array<double, 6>{0, -1, 1, 0, 0, 50}));
}

// Opens the finished file with a new resolver, so the checks see what can be read back from the
// written bytes and not the writer's staged state. Only generation 0 is looked up.
std::string describeObject(const PdfBytes& file, std::int64_t number) {
    PdfObjectResolver resolver(DataByteSource(file, TeskInputLimits::standard));
    return describe(resolver.resolve({number, 0}).object.object);
}

// Each block makes its own writer over the same small document, so numbering restarts and the
// expected object numbers can be compared: the form is 9 without a picture, and 11 once mask and
// picture take 9 and 10.
TEST(SignatureAppearanceLayoutTest, WriterStagesFontPictureAndForm) {
    const auto pdf = simpleDocument().build();
    const auto font = fontOf(shippedFontBytes());
    {
        // 100 x 40, one line at size 10, no picture.
        PdfIncrementalWriter writer(PdfObjectResolver(DataByteSource(bytesOf(pdf), TeskInputLimits::standard)));
        // writeWithFont also returns the embedded font, which is needed for the subset check;
        // write, used in the next block, returns the stream alone.
        const auto written = SignatureAppearanceWriter::writeWithFont(named("Jan"), {0, 0, 100, 40}, PdfPageRotation::none,
                                                                      font, {}, writer);
        const auto& stream = written.stream;
        EXPECT_FALSE(stream.hasImage);
        EXPECT_EQ(stream.fontSize, 10);
        EXPECT_EQ(stream.lineCount, 1);
        EXPECT_EQ(stream.reference, (PdfReference{9, 0}));
        // J, a, n are subset glyphs 1, 2, 3 (after glyph 0).
        EXPECT_EQ(textOf(stream.contentStreamBytes),
                  "q\n0 0 100 40 re W n\n0 g\nBT\n/TeskF0 10 Tf\n1 0 0 1 2 28 Tm\n<000100020003> Tj\nET\nQ\n");
        EXPECT_EQ(written.embeddedFont.subset.originalGlyphIdentifiers.size(), 4u);
        const auto file = writer.finish().outputBytes();
        // The /Length of 80 counts the content stream above including its last newline. Changing
        // an operator or a number there usually changes this value too.
        const auto form = describeObject(file, 9);
        EXPECT_NE(form.find("/BBox [0 0 100 40] /FormType 1 /Length 80 /Matrix [1 0 0 1 0 0] /Resources <</Font "
                            "<</TeskF0 8 0 R>> /ProcSet [/PDF /Text /ImageC]>> /Subtype /Form /Type /XObject>>"),
                  std::string::npos)
            << form;
    }
    {
        // Quarter turn, picture with alpha: mask before picture before form.
        PdfIncrementalWriter writer(PdfObjectResolver(DataByteSource(bytesOf(pdf), TeskInputLimits::standard)));
        auto content = named("Jan Nov\u00e1k");
        // On the turned page the 200 x 50 rectangle is laid out as 50 x 200. The picture side of
        // 18.4 is 0.4 of the inner width of 46, and its lower edge is 200 - 2 - 18.4 = 179.6,
        // which puts it at the top.
        content.image = squarePicture(true);
        const auto stream = SignatureAppearanceWriter::write(content, {100, 100, 300, 150}, PdfPageRotation::clockwise90,
                                                             font, {}, writer);
        EXPECT_TRUE(stream.hasImage);
        EXPECT_EQ(stream.reference, (PdfReference{11, 0}));
        EXPECT_NE(textOf(stream.contentStreamBytes).find("0 0 50 200 re W n\nq 18.4 0 0 18.4 2 179.6 cm /TeskIm0 Do Q\n"),
                  std::string::npos)
            << textOf(stream.contentStreamBytes);
        const auto file = writer.finish().outputBytes();
        // Compared as a prefix, so whatever follows the @ is left open. The length of 64 is one
        // grey byte per pixel of the 8 x 8 alpha plane.
        const std::string mask = "stream<</BitsPerComponent 8 /ColorSpace /DeviceGray /Height 8 /Length 64 /Subtype "
                                 "/Image /Type /XObject /Width 8>>@";
        EXPECT_EQ(describeObject(file, 9).substr(0, mask.size()), mask);
        EXPECT_NE(describeObject(file, 10).find("/SMask 9 0 R"), std::string::npos);
        const auto form = describeObject(file, 11);
        EXPECT_NE(form.find("/BBox [0 0 50 200]"), std::string::npos);
        EXPECT_NE(form.find("/Matrix [0 1 -1 0 200 0]"), std::string::npos);
        EXPECT_NE(form.find("/XObject <</TeskIm0 10 0 R>>"), std::string::npos);
    }
    {
        // Opaque picture: no mask.
        PdfIncrementalWriter writer(PdfObjectResolver(DataByteSource(bytesOf(pdf), TeskInputLimits::standard)));
        // Stages the picture by itself, without font or form, so the search for SMask concerns the
        // picture's own dictionary.
        const auto picture = SignatureAppearanceWriter::stageImage(squarePicture(false), writer);
        const auto file = writer.finish().outputBytes();
        EXPECT_EQ(describeObject(file, picture.number).find("SMask"), std::string::npos);
    }
}

TEST(SignatureAppearanceLayoutTest, EveryReasonHasItsMessage) {
    using R = SignatureAppearanceErrorReason;
    // The texts are compared word for word, so rewording a message means changing it here as well.
    expectUserMessages<SignatureAppearanceError>({
        {R::rectangleTooSmall, "That signature rectangle is too small to draw anything in."},
        {R::rectangleOutsidePage, "That signature rectangle is not on the page."},
        {R::contentDoesNotFit, "This signature's text does not fit the rectangle you drew, even at the smallest size "
                               "Tesk will use. Make the rectangle larger, shorten the text, or sign invisibly."},
        {R::contentEmpty, "A visible signature needs something to show."},
        {R::imageDoesNotFit, "Your signature picture does not fit the rectangle you drew, next to this signature's "
                             "text. Make the rectangle larger, or turn the picture off for this signature."},
    });
}

} // namespace
} // namespace tesk
