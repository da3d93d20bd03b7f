/*
 * Computes page rectangles, rotations and the mapping between PDF space and the displayed page.
 * Rectangles from arrays or from mapped corners all go through PdfRectangle::initFromCorners,
 * which orders the coordinates and rejects those that are not finite. PdfPageTransform combines a
 * visible box with a rotation; uiPoint and pdfPoint are inverses of each other, so a change to a
 * case in one needs the matching change in the other.
 */
#include "pdf/model/PdfPageGeometry.hpp"

#include "pdf/read/PdfObject.hpp"
#include "platform/Checked.hpp"

#include <algorithm>
#include <cmath>

namespace tesk {
namespace {

bool allFinite(double a, double b, double c, double d) noexcept {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

std::optional<PdfRectangle> mapRectangle(const PdfRectangle& r, PdfPoint (*map)(const PdfPageTransform&, PdfPoint),
                                         const PdfPageTransform& transform) noexcept {
    // Two opposite corners are enough because quarter turns keep the sides parallel to the axes.
    // Mapping may swap which corner is smaller, and initFromCorners restores the order.
    return PdfRectangle::initFromCorners(map(transform, {r.minX, r.minY}), map(transform, {r.maxX, r.maxY}));
}

} // namespace

std::optional<PdfRectangle> PdfRectangle::initFromCorners(PdfPoint a, PdfPoint b) {
    // Tested before ordering, because std::min and std::max give results that depend on argument
    // order when one value is NaN.
    if (!allFinite(a.x, a.y, b.x, b.y)) {
        return std::nullopt;
    }
    return PdfRectangle{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

std::optional<PdfRectangle> PdfRectangle::initFromArray(const PdfObject& object) {
    const PdfArray* array = object.array();
    if (array == nullptr || array->size() != 4) {
        throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
    }
    double numbers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const PdfObject& element = (*array)[i];
        // PDF numbers may be written as integers or reals, so both are accepted. A reference is
        // neither and fails as a wrong type.
        if (const auto* integer = element.integer()) {
            numbers[i] = static_cast<double>(*integer);
        } else if (const auto* real = element.real()) {
            numbers[i] = *real;
        } else {
            throw PdfObjectError(PdfObjectError::Reason::wrongObjectType);
        }
    }
    return initFromCorners({numbers[0], numbers[1]}, {numbers[2], numbers[3]});
}

bool PdfRectangle::intersects(const PdfRectangle& b) const noexcept {
    // The strict comparisons leave out touching edges: spans 0 to 10 and 10 to 20 do not overlap.
    return minX < b.maxX && b.minX < maxX && minY < b.maxY && b.minY < maxY;
}

bool PdfRectangle::contains(const PdfRectangle& inner) const noexcept {
    return minX <= inner.minX && minY <= inner.minY && inner.maxX <= maxX && inner.maxY <= maxY;
}

bool PdfRectangle::isUsablePageBox() const noexcept {
    // Written so that every comparison with a NaN makes the test fail.
    const auto inSideRange = [](double side) { return side >= pdfSmallestPageSide && side <= pdfLargestPageExtent; };
    const auto withinExtent = [](double a, double b) {
        return std::fabs(a) <= pdfLargestPageExtent && std::fabs(b) <= pdfLargestPageExtent;
    };
    // Both tests are needed: a box from x 20000 to 20100 has an acceptable width of 100 but lies
    // outside the permitted extent.
    return inSideRange(width()) && inSideRange(height()) && withinExtent(minX, maxX) && withinExtent(minY, maxY);
}

std::optional<PdfPageRotation> pdfPageRotationFromRawValue(std::int64_t degrees) noexcept {
    for (const auto rotation : pdfPageRotationAllCases) {
        if (rawValue(rotation) == degrees) {
            return rotation;
        }
    }
    return std::nullopt;
}

std::optional<PdfPageRotation> pdfPageRotationFromDegrees(std::int64_t degrees) noexcept {
    if (degrees % 90 != 0) {
        return std::nullopt;
    }
    auto reduced = degrees % 360; // in (-360, 360), never overflows
    // The remainder keeps the sign of the dividend in C++, so -90 stays -90 and becomes 270 here,
    // while 450 has already been reduced to 90.
    if (reduced < 0) {
        reduced += 360;
    }
    return pdfPageRotationFromRawValue(reduced);
}

double PdfPageTransform::uiWidth() const noexcept {
    // Must agree with uiPoint, which exchanges x and y for these same two rotations.
    const bool quarterTurn = rotation == PdfPageRotation::clockwise90 || rotation == PdfPageRotation::clockwise270;
    return quarterTurn ? visibleBox.height() : visibleBox.width();
}

double PdfPageTransform::uiHeight() const noexcept {
    const bool quarterTurn = rotation == PdfPageRotation::clockwise90 || rotation == PdfPageRotation::clockwise270;
    return quarterTurn ? visibleBox.width() : visibleBox.height();
}

PdfPoint PdfPageTransform::uiPoint(PdfPoint p) const noexcept {
    const auto& v = visibleBox;
    switch (rotation) {
    case PdfPageRotation::none: return {p.x - v.minX, v.maxY - p.y};
    // For a box from (0, 0) to (200, 100), the lower left corner maps to (0, 0) and the lower
    // right (200, 0) to (0, 200), within a displayed page 100 wide and 200 high.
    case PdfPageRotation::clockwise90: return {p.y - v.minY, p.x - v.minX};
    case PdfPageRotation::clockwise180: return {v.maxX - p.x, p.y - v.minY};
    case PdfPageRotation::clockwise270: return {v.maxY - p.y, v.maxX - p.x};
    }
    teskFatal("page rotation outside its cases");
}

PdfPoint PdfPageTransform::pdfPoint(PdfPoint u) const noexcept {
    const auto& v = visibleBox;
    switch (rotation) {
    case PdfPageRotation::none: return {u.x + v.minX, v.maxY - u.y};
    // Undoes the case above: in the same box, (0, 200) returns to (200, 0).
    case PdfPageRotation::clockwise90: return {u.y + v.minX, u.x + v.minY};
    case PdfPageRotation::clockwise180: return {v.maxX - u.x, u.y + v.minY};
    case PdfPageRotation::clockwise270: return {v.maxX - u.y, v.maxY - u.x};
    }
    teskFatal("page rotation outside its cases");
}

std::optional<PdfRectangle> PdfPageTransform::uiRectangle(const PdfRectangle& pdf) const noexcept {
    // The lambda captures nothing, so it converts to the plain function pointer mapRectangle
    // takes; the transform is passed separately.
    return mapRectangle(pdf, [](const PdfPageTransform& t, PdfPoint p) { return t.uiPoint(p); }, *this);
}

std::optional<PdfRectangle> PdfPageTransform::pdfRectangle(const PdfRectangle& ui) const noexcept {
    return mapRectangle(ui, [](const PdfPageTransform& t, PdfPoint p) { return t.pdfPoint(p); }, *this);
}

} // namespace tesk
