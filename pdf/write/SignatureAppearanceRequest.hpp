#pragma once

// What the signature field append needs of a visible appearance: the request's rectangle and
// a writer that lays the appearance out and stages its objects. The layout itself is supplied
// by the caller, so the append never looks at the content, the font or the layout limits.

#include "pdf/model/PdfPageGeometry.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/write/SignatureAppearanceError.hpp"

#include <cstdint>
#include <functional>

namespace tesk {

class PdfIncrementalWriter;

// The appearance as written: the widget's /AP /N refers to `reference`.
struct SignatureAppearanceStream {
    PdfReference reference;
    PdfBytes contentStreamBytes;
    double fontSize = 0;
    std::int64_t lineCount = 0;
    bool embeddedFont = false;
    bool hasImage = false;

    friend bool operator==(const SignatureAppearanceStream&, const SignatureAppearanceStream&) = default;
};

// Lays out the appearance in `rectangle` (PDF user space) for a page turned by `rotation` and
// stages every object it needs through `writer`, reserving their numbers there.
using SignatureAppearanceWriteFunction = std::function<SignatureAppearanceStream(
    const PdfRectangle& rectangle, PdfPageRotation rotation, PdfIncrementalWriter& writer)>;

// The one containment rule for visible signatures, shared by the field append and the
// placement checks: inside the box, edges included, with 0.001 points of tolerance. A NaN
// anywhere refuses the rectangle.
inline constexpr double signatureContainmentTolerance = 0.001;
inline bool signatureRectangleLiesInside(const PdfRectangle& rectangle, const PdfRectangle& box) {
    return box.minX - signatureContainmentTolerance <= rectangle.minX &&
           box.minY - signatureContainmentTolerance <= rectangle.minY &&
           rectangle.maxX <= box.maxX + signatureContainmentTolerance &&
           rectangle.maxY <= box.maxY + signatureContainmentTolerance;
}

// A visible signature: where it goes and what draws it (the writer carries content, font and
// layout limits).
struct SignatureAppearanceRequest {
    PdfRectangle rectangle;
    SignatureAppearanceWriteFunction write;
};

} // namespace tesk
