/*
 * Checks the geometry that carries a page between PDF space, where y grows upwards, and UI space,
 * where y grows downwards from the top left of the rotated visible box. Transforms are tested in
 * both directions for the four rotations, then rectangles for corner order, overlap, page box
 * limits and reading from an array, and last the mapping of degrees to rotations. Bad numbers tend
 * to give an empty optional, while an array of the wrong shape throws.
 */
#include "pdf/model/PdfPageGeometry.hpp"

#include "pdf/read/PdfObject.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tesk {
namespace {

// NaN is unequal even to itself, so the tests look for absent results rather than comparing
// coordinates that hold it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
using R = PdfPageRotation;

TEST(PdfPageTransform, RectanglesMapBothWaysForEveryRotationAndOffsetBox) {
    // For a visible box of 595 by 842, no rotation keeps x and maps y to 842 - y, so 20..70
    // becomes 772..822. At 90 degrees x and y swap; at 180, x becomes 595 - x and y stays; at 270,
    // x becomes 842 - y and y becomes 595 - x. The offset rows first measure from the box's own
    // edges: unrotated, x 110 - 100 = 10 and y 250 - (-40) = 290. Quarter turns also swap the UI
    // width and height.
    const struct {
        const char* name;
        PdfRectangle visible;
        R rotation;
        PdfRectangle pdf;
        PdfRectangle ui;
        double uiWidth;
        double uiHeight;
    } cases[] = {
        {"a4 none", {0, 0, 595, 842}, R::none, {10, 20, 110, 70}, {10, 772, 110, 822}, 595, 842},
        {"a4 90", {0, 0, 595, 842}, R::clockwise90, {10, 20, 110, 70}, {20, 10, 70, 110}, 842, 595},
        {"a4 180", {0, 0, 595, 842}, R::clockwise180, {10, 20, 110, 70}, {485, 20, 585, 70}, 595, 842},
        {"a4 270", {0, 0, 595, 842}, R::clockwise270, {10, 20, 110, 70}, {772, 485, 822, 585}, 842, 595},
        // A visible box that does not start at the origin, also below it.
        {"offset none", {100, -50, 400, 250}, R::none, {110, -40, 160, 0}, {10, 250, 60, 290}, 300, 300},
        {"offset 90", {100, -50, 400, 250}, R::clockwise90, {110, -40, 160, 0}, {10, 10, 50, 60}, 300, 300},
        {"offset 180", {100, -50, 400, 250}, R::clockwise180, {110, -40, 160, 0}, {240, 10, 290, 50}, 300, 300},
        {"offset 270", {100, -50, 400, 250}, R::clockwise270, {110, -40, 160, 0}, {250, 240, 290, 290}, 300, 300},
        {"letter 90 wide", {10, 20, 622, 812}, R::clockwise90, {10, 20, 622, 812}, {0, 0, 792, 612}, 792, 612},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfPageTransform transform{c.visible, c.rotation};
        // Whole-number coordinates of this size are exact in a double, so plain equality works in
        // both directions.
        EXPECT_EQ(transform.uiRectangle(c.pdf), c.ui);
        EXPECT_EQ(transform.pdfRectangle(c.ui), c.pdf);
        EXPECT_EQ(transform.uiWidth(), c.uiWidth);
        EXPECT_EQ(transform.uiHeight(), c.uiHeight);
        // Points go back to where they came from, not only rectangles.
        const PdfPoint corner{c.pdf.minX, c.pdf.maxY};
        EXPECT_EQ(transform.pdfPoint(transform.uiPoint(corner)), corner);
    }
}

TEST(PdfPageTransform, NonFiniteResultsAreAbsent) {
    const PdfPageTransform a4{{0, 0, 595, 842}, R::none};
    EXPECT_EQ(a4.uiRectangle({0, 0, inf, 10}), std::nullopt);
    EXPECT_EQ(a4.uiRectangle({0, nan, 10, 10}), std::nullopt);
    EXPECT_EQ(a4.pdfRectangle({nan, 0, 10, 10}), std::nullopt);
    // Finite inputs whose mapping overflows to infinity.
    const PdfPageTransform far{{-1.5e308, 0, 1.0e308, 10}, R::clockwise180};
    // By the rule for 180 degrees, x becomes maxX - x: 1.0e308 + 1.7e308 is 2.7e308, above the
    // largest double of about 1.8e308.
    EXPECT_EQ(far.uiRectangle({-1.7e308, 0, 0, 1}), std::nullopt);
    // Two transforms built alike are unequal when they hold NaN, so equality can't be used to
    // recognise such a transform.
    EXPECT_FALSE(PdfPageTransform({nan, 0, 1, 1}, R::none) == PdfPageTransform({nan, 0, 1, 1}, R::none));
}

TEST(PdfRectangle, CornersIntersectionAndPageBoxTest) {
    // The corners may come in either order; the smaller and larger value are picked on each axis,
    // so 5 and 1 give minX 1 and maxX 5.
    EXPECT_EQ(PdfRectangle::initFromCorners({5, 9}, {1, 2}), (PdfRectangle{1, 2, 5, 9}));
    EXPECT_EQ(PdfRectangle::initFromCorners({nan, 9}, {1, 2}), std::nullopt);
    EXPECT_EQ(PdfRectangle::initFromCorners({5, 9}, {1, -inf}), std::nullopt);

    // Overlap needs a shared area, so touching edges don't count, but contains accepts a rectangle
    // that reaches the edges, itself included.
    const PdfRectangle a{0, 0, 10, 10};
    EXPECT_FALSE(a.intersects({10, 0, 20, 10})); // shared edge
    EXPECT_FALSE(a.intersects({0, 10, 10, 20}));
    EXPECT_TRUE(a.intersects({9.5, 9.5, 20, 20}));
    EXPECT_TRUE(a.contains({0, 0, 10, 10}));
    EXPECT_FALSE(a.contains({0, 0, 10.5, 10}));

    // Two rules meet here: sides of 3 pass and 2.5 is too small, and coordinates must stay within
    // -14400 to 14400. The box from 14000 to 14410 is 410 wide and still refused, because the
    // range applies to positions and not just to size.
    const struct {
        PdfRectangle box;
        bool usable;
    } boxes[] = {
        {{0, 0, 3, 3}, true},
        {{0, 0, 14400, 14400}, true},
        {{-14400, -14400, -14397, 0}, true},
        {{0, 0, 2.5, 100}, false},
        {{0, 0, 14400.5, 10}, false},
        {{14000, 0, 14410, 100}, false},
        {{0, -14400.5, 10, -14390}, false},
        {{0, 0, nan, 100}, false},
        {{nan, 0, 100, 100}, false},
    };
    for (const auto& b : boxes) {
        EXPECT_EQ(b.box.isUsablePageBox(), b.usable) << b.box.minX << " " << b.box.minY << " " << b.box.maxX << " "
                                                     << b.box.maxY;
    }
}

TEST(PdfRectangle, ReadFromAPdfArray) {
    // An array needs exactly four numbers, integers and reals mixed freely, and is put in order
    // like corners: [612 792 0 0] becomes 0 0 612 792. A reference in the array is refused, not
    // resolved.
    const struct {
        const char* text;
        std::optional<PdfRectangle> rectangle;
        const char* outcome;
    } cases[] = {
        {"[612 792 0 0]", PdfRectangle{0, 0, 612, 792}, "ok"},
        {"[0.5 -3 10 2.25]", PdfRectangle{0.5, -3, 10, 2.25}, "ok"},
        {"[0 0 612]", std::nullopt, "wrong-object-type"},
        {"[0 0 612 792 1]", std::nullopt, "wrong-object-type"},
        {"[0 0 612 /X]", std::nullopt, "wrong-object-type"},
        {"[0 0 612 9 0 R]", std::nullopt, "wrong-object-type"},
        {"<< /Rect [0 0 1 1] >>", std::nullopt, "wrong-object-type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Stays empty when the read throws, which is why the refused rows expect no rectangle as
        // well as a reason.
        std::optional<PdfRectangle> read;
        EXPECT_EQ(testing::outcome([&] { read = PdfRectangle::initFromArray(testing::parse(c.text)); }), c.outcome);
        EXPECT_EQ(read, c.rectangle);
    }
    // A number that is not finite gives no rectangle rather than an error.
    const PdfObject infinite{PdfArray{{std::int64_t{0}, {}}, {0.0, {}}, {inf, {}}, {std::int64_t{1}, {}}}, {}};
    // The array is built in code because PDF syntax has no way to write infinity.
    EXPECT_EQ(PdfRectangle::initFromArray(infinite), std::nullopt);
}

TEST(PdfPageRotation, RawValuesAndRotateRule) {
    // The raw value must be one of the four stored degrees, so -90 and 360 are refused here
    // although the degree rule below accepts them.
    EXPECT_EQ(pdfPageRotationFromRawValue(90), R::clockwise90);
    EXPECT_EQ(pdfPageRotationFromRawValue(-90), std::nullopt);
    EXPECT_EQ(pdfPageRotationFromRawValue(360), std::nullopt);
    const struct {
        // Degrees are reduced by full turns: 450 - 360 and -270 + 360 both give 90. The last value
        // is a multiple of 360 only 7 below the int64 maximum, so adding a turn before reducing
        // would overflow. INT64_MIN leaves a remainder of -8, no quarter turn, and can't be
        // negated.
        std::int64_t degrees;
        std::optional<R> rotation;
    } cases[] = {
        {-270, R::clockwise90}, {90, R::clockwise90},   {450, R::clockwise90}, {0, R::none},
        {-360, R::none},        {-90, R::clockwise270}, {180, R::clockwise180}, {45, std::nullopt},
        {100, std::nullopt},    {INT64_MIN, std::nullopt}, {9223372036854775800, R::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdfPageRotationFromDegrees(c.degrees), c.rotation) << c.degrees;
    }
    // Must stop the test on failure, since the next line indexes the fourth entry.
    ASSERT_EQ(std::size(pdfPageRotationAllCases), 4u);
    EXPECT_EQ(rawValue(pdfPageRotationAllCases[3]), 270);
}

} // namespace
} // namespace tesk
