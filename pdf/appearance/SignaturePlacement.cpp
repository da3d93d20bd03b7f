/*
 * Corner coordinates become whole counts of grid units, are compared and clamped as such, and turn
 * back into points at the end. Where no count can be formed, the same rules run on plain doubles
 * in points. init is the gate for the other ways to a placement: initFromUserRectangle maps
 * display coordinates first, and clampedToPage fits each axis separately before handing the result
 * on. The checker then compares a placement with the page box, annotations and planned signatures,
 * and each conflict it returns can word itself as one localized sentence.
 */
#include "pdf/appearance/SignaturePlacement.hpp"

#include "support/RepairedUtf8String.hpp"
#include "platform/TeskLocalization.hpp"

#include <cmath>

namespace tesk {

namespace {

using Reason = SignatureAppearanceError::Reason;

// Grid units stay far inside the exactly representable integers of a double.
constexpr double largestGridUnit = 1e15;
// Page boxes already on the grid divide to within this of a whole unit.
constexpr double gridSlack = 1e-6;

// A precision of zero, below zero or NaN switches the grid off, which also keeps zero from being a
// divisor in the code below.
bool hasGrid(const SignaturePlacementLimits& limits) { return limits.coordinatePrecision > 0; }

// Halves away from zero; nothing when the unit is not a finite number the grid can count.
std::optional<double> gridUnits(double value, double precision) {
    // With a precision of 0.01, 50.014 is 5001.4 units and rounds to 5001. A NaN or infinite
    // coordinate stays non-finite through the division and is turned away by the next test.
    const double units = std::round(value / precision);
    if (!std::isfinite(units) || std::fabs(units) > largestGridUnit) {
        return std::nullopt;
    }
    return units;
}

// A grid unit count as a coordinate. Dividing by the whole number of units per point gives the
// nearest double to the decimal (50.01, not 50.010000000000005).
double coordinate(double units, double precision) {
    // Adding 0 turns -0 into 0.
    const double perPoint = std::round(1.0 / precision);
    // For 0.01 there are 100 units per point, so 5001 units give 5001 / 100. A step of 0.03 rounds
    // to 33 per point, but 33 * 0.03 is 0.99, so it fails the test and is multiplied instead.
    if (perPoint >= 1 && std::fabs(perPoint * precision - 1.0) < 1e-12) {
        return units / perPoint + 0.0;
    }
    return units * precision + 0.0;
}

void checkSide(double side, const SignaturePlacementLimits& limits) {
    // Both limits are allowed values. The test is negated because a NaN side makes the comparisons
    // false, and so it throws as well.
    if (!(limits.minimumSide <= side && side <= limits.maximumSide)) {
        throw SignatureAppearanceError(Reason::rectangleTooSmall);
    }
}

// The two edges of a rectangle in one dimension, in points, so that x and y can share clampAxis.
struct Axis {
    double minimum;
    double maximum;
};

// One axis of clampedToPage: a side within the limits and the box, and an origin that keeps
// it in the box.
Axis clampAxis(double placedMinimum, double placedMaximum, double boxMinimum, double boxMaximum,
               const SignaturePlacementLimits& limits) {
    const double precision = limits.coordinatePrecision;
    if (hasGrid(limits)) {
        // In whole grid units, the box rounded inwards, so rounding cannot push an edge out.
        const double low = std::ceil(boxMinimum / precision - gridSlack);
        // A box ending at 595.276 gives floor(59527.6), so the last usable unit is 59527. Without
        // the slack, an edge on the grid whose quotient came out as 59527.9999999999 would lose a
        // whole unit.
        const double high = std::floor(boxMaximum / precision + gridSlack);
        const auto side = gridUnits(placedMaximum - placedMinimum, precision);
        const auto origin = gridUnits(placedMinimum, precision);
        const auto minimumSide = gridUnits(limits.minimumSide, precision);
        const auto maximumSide = gridUnits(limits.maximumSide, precision);
        if (side && origin && minimumSide && maximumSide && std::isfinite(low) && std::isfinite(high)) {
            // The minimum is applied first and the maximum and the box last, so the box wins. In a
            // box 10 points wide, a 12-point minimum gives 1200 units, cut to 1000; init then
            // rejects that side.
            const double units = std::min(std::max(*side, *minimumSide), std::min(*maximumSide, high - low));
            // The side is settled before the origin moves, so the shift keeps the size. In a box
            // of 0 to 60000 units, a side of 5000 starting at 58000 is moved back to 55000.
            const double start = std::min(std::max(low, *origin), high - units);
            return {coordinate(start, precision), coordinate(start + units, precision)};
        }
    }
    // The same steps in points, for limits without a grid or values that have no unit count. A NaN
    // among the placed edges makes the side NaN; std::max and std::min keep it because it is their
    // first argument, and clampedToPage then throws.
    double side = std::max(placedMaximum - placedMinimum, limits.minimumSide);
    side = std::min(side, std::min(limits.maximumSide, boxMaximum - boxMinimum));
    double origin = std::max(boxMinimum, placedMinimum);
    origin = std::min(origin, boxMaximum - side);
    return {origin, origin + side};
}

bool overlaps(const PdfRectangle& a, const PdfRectangle& p) {
    // The comparisons are strict, so rectangles that only share an edge do not overlap: with one
    // ending at 100 and the next starting there, 100 < 100 is false.
    return a.minX < p.maxX && p.minX < a.maxX && a.minY < p.maxY && p.minY < a.maxY;
}

} // namespace

SignaturePlacement SignaturePlacement::init(std::int64_t pageIndex, const PdfRectangle& rectangle,
                                            const SignaturePlacementLimits& limits) {
    if (pageIndex < 0) {
        throw SignatureAppearanceError(Reason::rectangleOutsidePage);
    }
    if (hasGrid(limits)) {
        const double precision = limits.coordinatePrecision;
        const auto x1 = gridUnits(rectangle.minX, precision);
        const auto y1 = gridUnits(rectangle.minY, precision);
        const auto x2 = gridUnits(rectangle.maxX, precision);
        const auto y2 = gridUnits(rectangle.maxY, precision);
        if (x1 && y1 && x2 && y2) {
            // Ordering the rounded counts lets any two opposite corners describe the rectangle:
            // (300, 80) with (100, 20) gives the same placement as (100, 20) with (300, 80).
            const double minX = std::min(*x1, *x2), maxX = std::max(*x1, *x2);
            const double minY = std::min(*y1, *y2), maxY = std::max(*y1, *y2);
            // Sides are compared in whole units: 16.06 - 4.06 is 1200 units, never 11.999...
            const auto minimumSide = gridUnits(limits.minimumSide, precision);
            const auto maximumSide = gridUnits(limits.maximumSide, precision);
            for (const double side : {maxX - minX, maxY - minY}) {
                // The corners are rounded before the side is taken, so an extent from 0 to 11.996
                // counts as 1200 units and meets a minimum of 12. A limit without a unit count,
                // such as an infinite maximum, sends the side back to points.
                if (minimumSide && maximumSide) {
                    if (side < *minimumSide || side > *maximumSide) {
                        throw SignatureAppearanceError(Reason::rectangleTooSmall);
                    }
                } else {
                    checkSide(side * precision, limits);
                }
            }
            return {pageIndex, {coordinate(minX, precision), coordinate(minY, precision), coordinate(maxX, precision),
                                coordinate(maxY, precision)}};
        }
    }
    // Reached without a grid, or when a corner has no unit count. The corners are neither rounded
    // nor put in order here, so swapped ones give a negative side, which a positive minimum
    // rejects.
    checkSide(rectangle.maxX - rectangle.minX, limits);
    checkSide(rectangle.maxY - rectangle.minY, limits);
    return {pageIndex, rectangle};
}

SignaturePlacement SignaturePlacement::initFromUserRectangle(std::int64_t pageIndex, const PdfRectangle& userRectangle,
                                                             const PdfPageTransform& transform,
                                                             const SignaturePlacementLimits& limits) {
    const auto mapped = transform.pdfRectangle(userRectangle);
    if (!mapped) {
        throw SignatureAppearanceError(Reason::rectangleOutsidePage);
    }
    // Rounding comes after the mapping, so the grid and the side limits apply to page coordinates
    // and not to display coordinates.
    return init(pageIndex, *mapped, limits);
}

std::optional<PdfRectangle> SignaturePlacement::userRectangle(const PdfPageTransform& transform) const {
    // The stored rectangle is mapped, so after rounding the result can differ slightly from the
    // one given to initFromUserRectangle.
    return transform.uiRectangle(rectangle);
}

SignaturePlacement SignaturePlacement::clampedToPage(const PdfRectangle& visibleBox,
                                                     const SignaturePlacementLimits& limits) const {
    const auto x = clampAxis(rectangle.minX, rectangle.maxX, visibleBox.minX, visibleBox.maxX, limits);
    const auto y = clampAxis(rectangle.minY, rectangle.maxY, visibleBox.minY, visibleBox.maxY, limits);
    // The fallback in clampAxis can return non-finite edges for NaN or infinite input; they stop
    // here, before init.
    for (const double v : {x.minimum, x.maximum, y.minimum, y.maximum}) {
        if (!std::isfinite(v)) {
            throw SignatureAppearanceError(Reason::rectangleTooSmall);
        }
    }
    // init repeats the side check, which clampAxis leaves open when the box is narrower than the
    // minimum. Rounding again does no harm: 50.01 / 0.01 rounds back to 5001.
    return init(pageIndex, {x.minimum, y.minimum, x.maximum, y.maximum}, limits);
}

bool SignaturePlacement::liesInside(const PdfRectangle& visibleBox) const {
    return signatureRectangleLiesInside(rectangle, visibleBox);
}

PlacedAnnotation PlacedAnnotation::init(const PdfAnnotation& annotation) {
    // The subtype can end up in the text built by SignaturePlacementConflict::message, so it goes
    // through repairedUtf8String before it is stored.
    return {repairedUtf8String(annotation.subtype).text, annotation.pageIndex, annotation.rectangle};
}

std::string SignaturePlacementConflict::message() const {
    if (const auto* annotation = std::get_if<ExistingAnnotation>(&kind)) {
        // Page indexes count from zero and the text counts from one, so index 0 reads as page 1.
        const long long page = annotation->pageIndex + 1;
        if (annotation->subtype == "Widget") {
            return teskLocalizedStringWithKey(
                "placement.covers-widget",
                {"This signature would cover a form field or an existing signature already on page %lld.", {page}});
        }
        if (annotation->subtype == "Link") {
            return teskLocalizedStringWithKey("placement.covers-link",
                                              {"This signature would cover a link already on page %lld.", {page}});
        }
        if (annotation->subtype == "FreeText") {
            return teskLocalizedStringWithKey(
                "placement.covers-free-text", {"This signature would cover a text annotation already on page %lld.", {page}});
        }
        if (annotation->subtype == "Stamp") {
            return teskLocalizedStringWithKey("placement.covers-stamp",
                                              {"This signature would cover a stamp already on page %lld.", {page}});
        }
        // Other subtypes are named as they stand, for example /Highlight. The numbered
        // placeholders let a translation put the page before the subtype.
        return teskLocalizedStringWithKey(
            "placement.covers-annotation",
            {"This signature would cover an annotation (/%1$@) already on page %2$lld.", {annotation->subtype, page}});
    }
    if (const auto* planned = std::get_if<PlannedSignature>(&kind)) {
        // The order is shown as given, without the 1 that is added to a page index.
        return teskLocalizedStringWithKey("placement.covers-planned-signature",
                                          {"This signature would cover signature %lld.", {static_cast<long long>(planned->order)}});
    }
    // OutsidePage is the one alternative left, and it carries no data to put into the text.
    return teskLocalizedString("This signature is not on the page.");
}

// GCC 12 reports the text of the variant's other alternative as maybe uninitialized when a
// conflict without text is copied; the variant never reads it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Conflicts are collected without stopping at the first, and an empty result means none was found.
// A placement listed among plannedSignatures would be reported against itself, so the caller has
// to leave it out.
std::vector<SignaturePlacementConflict> SignaturePlacementChecker::conflicts(
    const SignaturePlacement& placement, const PdfRectangle& visibleBox, const std::vector<PlacedAnnotation>& annotations,
    const std::vector<std::pair<std::int64_t, SignaturePlacement>>& plannedSignatures) {
    std::vector<SignaturePlacementConflict> found;
    if (!placement.liesInside(visibleBox)) {
        found.push_back({SignaturePlacementConflict::OutsidePage{}});
    }
    for (const auto& annotation : annotations) {
        // Coordinates on different pages cover the same range, so the rectangles mean something to
        // each other only when the page matches.
        if (annotation.pageIndex == placement.pageIndex && overlaps(annotation.rectangle, placement.rectangle)) {
            found.push_back({SignaturePlacementConflict::ExistingAnnotation{annotation.subtype, annotation.pageIndex}});
        }
    }
    for (const auto& [order, other] : plannedSignatures) {
        if (other.pageIndex == placement.pageIndex && overlaps(other.rectangle, placement.rectangle)) {
            found.push_back({SignaturePlacementConflict::PlannedSignature{order}});
        }
    }
    return found;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace tesk
