// Placement: grid rounding, side checks in whole grid units, fitting into the page with edges
// rounded inwards, and the conflicts with their messages.

#include "pdf/appearance/SignaturePlacement.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "pdf/tests/PdfTestSupport.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesk {
namespace {

using namespace testing;

// Folds both outcomes of init into one string, the described rectangle or the raw value of the
// refusal's reason, so a table can expect either in a single column.
std::string placed(const PdfRectangle& r, std::int64_t page = 0, const SignaturePlacementLimits& limits = {}) {
    try {
        return describeRectangle(SignaturePlacement::init(page, r, limits).rectangle);
    } catch (const SignatureAppearanceError& e) {
        return std::string(rawValue(e.reason));
    }
}

// The placement is built directly instead of through init, so clampedToPage receives the raw
// rectangle. A result that fails liesInside gains the suffix " outside"; an expected string
// without it therefore also asserts that the result lies in the box.
std::string clamped(const PdfRectangle& r, const PdfRectangle& box, const SignaturePlacementLimits& limits = {}) {
    try {
        const auto result = SignaturePlacement{0, r}.clampedToPage(box, limits);
        return describeRectangle(result.rectangle) + (result.liesInside(box) ? "" : " outside");
    } catch (const SignatureAppearanceError& e) {
        return std::string(rawValue(e.reason));
    }
}

TEST(SignaturePlacementTest, ValidationTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rounding comes before the side check: 11.996 becomes 12 and passes, while 11.99 is already
    // on the grid and stays one unit short. The too-small reason also covers a side over the upper
    // limit (2000.01) and a NaN side. With coordinatePrecision 0 nothing is rounded, so 0.001
    // survives in the result and a side of 11.999 is refused.
    const std::vector<std::tuple<std::string, PdfRectangle, std::int64_t, SignaturePlacementLimits, std::string>> cases = {
        {"halfway rounds away from zero", {100.004, 50.006, 200.005, 80.0}, 0, {}, "100 50.01 200.01 80"},
        {"corners swapped", {200, 80, 100, 50}, 0, {}, "100 50 200 80"},
        {"11.99 wide", {0, 0, 11.99, 20}, 0, {}, "appearance-rectangle-too-small"},
        {"rounds up to 12", {0, 0, 11.996, 20}, 0, {}, "0 0 12 20"},
        {"2000.01 wide", {0, 0, 2000.01, 100}, 0, {}, "appearance-rectangle-too-small"},
        {"NaN side", {0, 0, nan, 100}, 0, {}, "appearance-rectangle-too-small"},
        {"page -1", {0, 0, 100, 100}, -1, {}, "appearance-rectangle-outside-page"},
        {"no grid", {0.001, 0, 12.001, 12}, 0, {.coordinatePrecision = 0}, "0.001 0 12.001 12"},
        {"no grid, too small", {0.001, 0, 12, 12}, 0, {.coordinatePrecision = 0}, "appearance-rectangle-too-small"},
    };
    for (const auto& [name, rectangle, page, limits, expected] : cases) {
        // Names the table row in a failure message; the expectation below does not stop the loop,
        // so the later rows still run.
        SCOPED_TRACE(name);
        EXPECT_EQ(placed(rectangle, page, limits), expected);
    }
    // Exactly 12.00 wide at every origin from 4.06 to 16.06 (a double subtraction gives
    // 11.999999999999998 at some of them): sides are counted in grid units.
    int refused = 0;
    // Steps through 1201 origins in hundredths, counted as integers so that no error builds up
    // from one origin to the next.
    for (int hundredths = 406; hundredths <= 1606; ++hundredths) {
        const double x = hundredths / 100.0;
        // The right edge is formed twice, as a double sum here and as a division from whole
        // hundredths below, because the two can differ in their last bits. Each refusal adds 1:
        // the reasons start with "appearance", a described rectangle with a number.
        refused += placed({x, 0, x + 12, 12}).starts_with("appearance");
        refused += placed({x, 0, (hundredths + 1200) / 100.0, 12}).starts_with("appearance");
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(placed({4.06, 0, 16.06, 12}), "4.06 0 16.06 12");
}

TEST(SignaturePlacementTest, ClampingKeepsEdgesOnThePage) {
    const PdfRectangle letter{0, 0, 612, 792};
    const PdfRectangle a4{0, 0, 595.276, 841.89};
    // A side longer than the page is cut to it, a side under 12 grows to 12, and the rectangle is
    // then moved inside with its size kept. In the corner case 608 to 613 grows to 608 to 620 and
    // moves left by 8, giving 600 to 612. On A4 the right edge becomes 595.27 and the left one
    // 595.27 - 100 = 495.27. A box 11.5 wide cannot hold the smallest side, so it is refused.
    const std::vector<std::tuple<std::string, PdfRectangle, PdfRectangle, std::string>> cases = {
        {"3000 wide at x -50", {-50, 100, 2950, 140}, letter, "0 100 612 140"},
        {"5 x 5 grows to 12 x 12", {100, 100, 105, 105}, letter, "100 100 112 112"},
        {"5 x 5 in the corner moves in", {608, 788, 613, 793}, letter, "600 780 612 792"},
        // Dragged onto the right edge of an A4 page: the edge is rounded inwards to 595.27,
        // never out to 595.28, so the result lies inside and the append accepts it.
        {"A4 right edge", {550, 100, 650, 150}, a4, "495.27 100 595.27 150"},
        {"A4 top edge", {100, 800, 200, 850}, a4, "100 791.89 200 841.89"},
        {"box narrower than the smallest side", {0, 0, 20, 20}, {0, 0, 11.5, 100}, "appearance-rectangle-too-small"},
        {"NaN corner", {std::numeric_limits<double>::quiet_NaN(), 0, 20, 20}, letter, "appearance-rectangle-too-small"},
    };
    for (const auto& [name, rectangle, box, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(clamped(rectangle, box), expected);
    }
    // Every origin along an A4 page's right and top edges stays inside after clamping.
    for (double x = 580; x < 600; x += 0.137) {
        // The rectangle is 30 wide and 60 high. Its right edge starts at 610, already past
        // 595.276, and its top starts at 840 and passes 841.89 once x exceeds 581.89, so most
        // steps clamp both edges.
        const auto result = SignaturePlacement{0, {x, x + 200, x + 30, x + 260}}.clampedToPage(a4);
        ASSERT_TRUE(result.liesInside(a4)) << x;
        // Compared without tolerance, because liesInside lets a small overshoot through and would
        // not notice an edge rounded slightly outwards.
        ASSERT_LE(result.rectangle.maxX, a4.maxX) << x;
    }
}

TEST(SignaturePlacementTest, ConflictsAndMessages) {
    const PdfRectangle box{0, 0, 612, 792};
    // Builds placements without init, since these cases need coordinates off the grid (-0.0005)
    // and sides under 12, which init would round or refuse.
    const auto at = [](double minX, double minY, double maxX, double maxY, std::int64_t page = 0) {
        return SignaturePlacement{page, {minX, minY, maxX, maxY}};
    };
    // Together these four checks bracket the tolerance: overshoots of 0.0005 and 0.0009 count as
    // inside, one of 0.002 does not.
    EXPECT_TRUE(at(-0.0005, 0, 100, 100).liesInside(box));
    EXPECT_FALSE(at(-0.002, 0, 100, 100).liesInside(box));
    // The field append uses the same rule.
    EXPECT_TRUE(signatureRectangleLiesInside({0, 0, 612.0009, 100}, box));
    EXPECT_FALSE(signatureRectangleLiesInside({0, 0, 612.002, 100}, box));

    const std::vector<PlacedAnnotation> annotations = {
        {"Widget", 0, {50, 50, 150, 150}},
        {"Link", 0, {100, 0, 200, 50}},          // shares only an edge
        {"Square", 0, {90, 90, 95, 95}},
        {"Widget", 1, {50, 50, 150, 150}},       // another page
    };
    // Each pair holds the signature's number, which the conflict reports, and its placement.
    // Signature 3 is on page 1, so a candidate on page 0 must not report it.
    const std::vector<std::pair<std::int64_t, SignaturePlacement>> planned = {{2, at(0, 60, 60, 120)}, {3, at(0, 0, 10, 10, 1)}};
    // The candidate crosses the left page edge, overlaps the first Widget, contains the Square and
    // overlaps signature 2 where x is 0 to 60 and y is 60 to 100.
    const auto found = SignaturePlacementChecker::conflicts(at(-10, 50, 100, 100), box, annotations, planned);
    using C = SignaturePlacementConflict;
    // Comparing whole vectors also fixes the order: the page first, then annotations in the order
    // given, then planned signatures.
    ASSERT_EQ(found, (std::vector<C>{{C::OutsidePage{}}, {C::ExistingAnnotation{"Widget", 0}},
                                     {C::ExistingAnnotation{"Square", 0}}, {C::PlannedSignature{2}}}));
    EXPECT_TRUE(SignaturePlacementChecker::conflicts(at(300, 300, 400, 400), box, annotations, planned).empty());

    // Page indexes count from 0 and messages from 1, so index 2 reads "page 3", but a planned
    // signature's number is printed unchanged. Subtypes match case-sensitively: "widget" is not
    // taken for a form field and falls to the general wording that quotes the subtype.
    const std::vector<std::pair<C, std::string>> messages = {
        {{C::ExistingAnnotation{"Widget", 2}},
         "This signature would cover a form field or an existing signature already on page 3."},
        {{C::ExistingAnnotation{"Link", 0}}, "This signature would cover a link already on page 1."},
        {{C::ExistingAnnotation{"FreeText", 0}}, "This signature would cover a text annotation already on page 1."},
        {{C::ExistingAnnotation{"Stamp", 4}}, "This signature would cover a stamp already on page 5."},
        {{C::ExistingAnnotation{"Square", 0}}, "This signature would cover an annotation (/Square) already on page 1."},
        {{C::ExistingAnnotation{"widget", 0}}, "This signature would cover an annotation (/widget) already on page 1."},
        {{C::PlannedSignature{7}}, "This signature would cover signature 7."},
        {{C::OutsidePage{}}, "This signature is not on the page."},
    };
    // The texts depend on the preferred language, so it is set before they are compared.
    teskSetPreferredLanguages({"en"});
    for (const auto& [conflict, text] : messages) {
        EXPECT_EQ(conflict.message(), text);
    }
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ((C{C::ExistingAnnotation{"Square", 1}}.message()), "Tento podpis by zakryl anotaci (/Square) na stránce 2.");
    // Drops the Czech preference so that tests run later in the same process do not inherit it.
    // The checks since the first language call are non-fatal, so a failed one still reaches this
    // line.
    teskSetPreferredLanguages({});

    PdfAnnotation annotation;
    // The byte 0xFF never occurs in valid UTF-8, so the expected name carries U+FFFD (EF BF BD) in
    // its place; page index and rectangle pass through unchanged.
    annotation.subtype = {'S', 'q', 0xFF};
    annotation.pageIndex = 3;
    annotation.rectangle = {1, 2, 3, 4};
    EXPECT_EQ(PlacedAnnotation::init(annotation), (PlacedAnnotation{"Sq\xEF\xBF\xBD", 3, {1, 2, 3, 4}}));
}

TEST(SignaturePlacementTest, UserRectanglesMapThroughTheRotation) {
    // Mapping to the turned page and back must return the starting rectangle, which checks that
    // the two directions agree without spelling out the coordinates in between.
    const PdfPageTransform turned{{0, 0, 612, 792}, PdfPageRotation::clockwise90};
    const auto placement = SignaturePlacement::initFromUserRectangle(0, {100, 100, 300, 150}, turned);
    const auto back = placement.userRectangle(turned);
    // Fatal, because the optional is dereferenced next.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(describeRectangle(*back), "100 100 300 150");
    // An infinite user coordinate is reported as outside the page, unlike the NaN side given to
    // init above, which is reported as too small.
    EXPECT_EQ(outcome([&] {
                  SignaturePlacement::initFromUserRectangle(0, {std::numeric_limits<double>::infinity(), 0, 1, 1}, turned);
              }),
              "appearance-rectangle-outside-page");
}

} // namespace
} // namespace tesk
