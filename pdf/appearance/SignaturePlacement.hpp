#pragma once

// Where a visible signature goes on its page: a validated rectangle on the coordinate grid,
// fitted into the page's visible box, and what it would collide with.

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfPageGeometry.hpp"
#include "pdf/write/SignatureAppearanceRequest.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesk {

struct SignaturePlacementLimits {
    double minimumSide = 12.0;
    double maximumSide = 2000.0;
    double coordinatePrecision = 0.01;

    static const SignaturePlacementLimits standard;

    friend bool operator==(const SignaturePlacementLimits&, const SignaturePlacementLimits&) = default;
};

inline constexpr SignaturePlacementLimits SignaturePlacementLimits::standard{};

struct SignaturePlacement {
    std::int64_t pageIndex = 0;
    PdfRectangle rectangle;

    // Rounds the corners to the grid (halves away from zero) and orders them, then checks the
    // sides, counted in whole grid units where there is a grid. rectangleOutsidePage for a
    // negative page index, rectangleTooSmall for a side outside the limits.
    static SignaturePlacement init(std::int64_t pageIndex, const PdfRectangle& rectangle,
                                   const SignaturePlacementLimits& limits = SignaturePlacementLimits::standard);
    // A rectangle in the page's display space; rectangleOutsidePage when it cannot be mapped.
    static SignaturePlacement initFromUserRectangle(std::int64_t pageIndex, const PdfRectangle& userRectangle,
                                                    const PdfPageTransform& transform,
                                                    const SignaturePlacementLimits& limits = SignaturePlacementLimits::standard);
    std::optional<PdfRectangle> userRectangle(const PdfPageTransform& transform) const;
    // The same size within the limits and the box, moved onto the page; grid coordinates are
    // rounded inwards, so the result always lies inside the box. rectangleTooSmall when the
    // box cannot hold the smallest side.
    SignaturePlacement clampedToPage(const PdfRectangle& visibleBox,
                                     const SignaturePlacementLimits& limits = SignaturePlacementLimits::standard) const;
    // Inside the box, edges included, with the one containment tolerance of visible signatures.
    bool liesInside(const PdfRectangle& visibleBox) const;

    friend bool operator==(const SignaturePlacement&, const SignaturePlacement&) = default;
};

struct PlacedAnnotation {
    std::string subtype;
    std::int64_t pageIndex = 0;
    PdfRectangle rectangle;

    static PlacedAnnotation init(const PdfAnnotation& annotation);

    friend bool operator==(const PlacedAnnotation&, const PlacedAnnotation&) = default;
};

struct SignaturePlacementConflict {
    struct ExistingAnnotation {
        std::string subtype;
        std::int64_t pageIndex = 0;
        friend bool operator==(const ExistingAnnotation&, const ExistingAnnotation&) = default;
    };
    struct PlannedSignature {
        std::int64_t order = 0;
        friend bool operator==(const PlannedSignature&, const PlannedSignature&) = default;
    };
    struct OutsidePage {
        friend bool operator==(const OutsidePage&, const OutsidePage&) = default;
    };
    using Kind = std::variant<ExistingAnnotation, PlannedSignature, OutsidePage>;

    Kind kind;

    // The localized text the user sees.
    std::string message() const;

    friend bool operator==(const SignaturePlacementConflict&, const SignaturePlacementConflict&) = default;
};

struct SignaturePlacementChecker {
    // outsidePage first, then the overlapped annotations and planned signatures on the same
    // page in input order; overlaps need positive area.
    static std::vector<SignaturePlacementConflict> conflicts(
        const SignaturePlacement& placement, const PdfRectangle& visibleBox,
        const std::vector<PlacedAnnotation>& annotations,
        const std::vector<std::pair<std::int64_t, SignaturePlacement>>& plannedSignatures);
};

} // namespace tesk
