#pragma once

// The measures of pages, annotations and visible signatures, and the mapping between a page's
// PDF user space (origin lower left, y up, unrotated) and the page as displayed (origin at the
// top left of the visible box, y down, rotation applied). Nothing is snapped or rounded; a
// result that is not finite is refused as absent.

#include <cstdint>
#include <optional>

namespace tesk {

struct PdfObject;

// The smallest side and the largest extent of a page box that can be worked with, in PDF units.
inline constexpr double pdfSmallestPageSide = 3.0;
inline constexpr double pdfLargestPageExtent = 14400.0;

struct PdfPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const PdfPoint&, const PdfPoint&) = default;
};

// Always ordered (min <= max on each axis) when built by the operations here.
struct PdfRectangle {
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;

    // The ordered rectangle spanned by two opposite corners; absent when a coordinate is
    // infinite or NaN.
    static std::optional<PdfRectangle> initFromCorners(PdfPoint a, PdfPoint b);
    // A rectangle written as a PDF array of exactly four direct numbers, corners in any order
    // (page boxes, annotation /Rect); absent when a number is not finite. Any other kind or
    // count fails with PdfObjectError wrong-object-type.
    static std::optional<PdfRectangle> initFromArray(const PdfObject& object);

    double width() const noexcept { return maxX - minX; }
    double height() const noexcept { return maxY - minY; }

    // Overlap with positive area: rectangles that only share an edge do not intersect.
    bool intersects(const PdfRectangle& other) const noexcept;
    // Whether `inner` lies within this rectangle, edges included, with no tolerance.
    bool contains(const PdfRectangle& inner) const noexcept;
    // Sides from 3 to 14400 and every coordinate within +-14400; false when anything is NaN.
    bool isUsablePageBox() const noexcept;

    friend bool operator==(const PdfRectangle&, const PdfRectangle&) = default;
};

// The raw value is the angle in degrees.
enum class PdfPageRotation : std::int64_t { none = 0, clockwise90 = 90, clockwise180 = 180, clockwise270 = 270 };

inline constexpr PdfPageRotation pdfPageRotationAllCases[] = {PdfPageRotation::none, PdfPageRotation::clockwise90,
                                                               PdfPageRotation::clockwise180, PdfPageRotation::clockwise270};

constexpr std::int64_t rawValue(PdfPageRotation rotation) noexcept { return static_cast<std::int64_t>(rotation); }

// Exactly 0, 90, 180 or 270.
std::optional<PdfPageRotation> pdfPageRotationFromRawValue(std::int64_t degrees) noexcept;
// The /Rotate rule: any multiple of 90, negative ones included, reduced modulo 360.
std::optional<PdfPageRotation> pdfPageRotationFromDegrees(std::int64_t degrees) noexcept;

struct PdfPageTransform {
    PdfRectangle visibleBox;
    PdfPageRotation rotation = PdfPageRotation::none;

    // The displayed size: width and height swap for a quarter turn.
    double uiWidth() const noexcept;
    double uiHeight() const noexcept;

    PdfPoint uiPoint(PdfPoint pdf) const noexcept;
    PdfPoint pdfPoint(PdfPoint ui) const noexcept;

    // PDF space to display space and back; absent when a mapped coordinate is not finite.
    std::optional<PdfRectangle> uiRectangle(const PdfRectangle& pdf) const noexcept;
    std::optional<PdfRectangle> pdfRectangle(const PdfRectangle& ui) const noexcept;

    friend bool operator==(const PdfPageTransform&, const PdfPageTransform&) = default;
};

} // namespace tesk
