#pragma once

// The appearance of a visible signature as PDF objects: the embedded font subset, the picture
// with its soft mask, and a form XObject that clips to its box, draws the picture and writes
// the text lines glyph by glyph, turned onto the page's rotation by its matrix.

#include "pdf/appearance/PdfFontEmbedder.hpp"
#include "pdf/appearance/SignatureAppearanceLayout.hpp"

#include <array>

namespace tesk {

struct SignatureAppearanceWriter {
    // Lays out `content` for the rectangle's box and stages, in this order, the font objects,
    // the soft mask and the picture (when drawn) and the form XObject. Errors of the planner,
    // the layout, the embedder and the writer pass unchanged.
    static SignatureAppearanceStream write(const SignatureAppearanceContent& content, const PdfRectangle& rectangle,
                                           PdfPageRotation rotation, const AppearanceFont& font,
                                           const SignatureAppearanceLimits& limits, PdfIncrementalWriter& writer);
    // The same with the embedded font as well.
    struct Written {
        SignatureAppearanceStream stream;
        PdfEmbeddedFont embeddedFont;
    };
    static Written writeWithFont(const SignatureAppearanceContent& content, const PdfRectangle& rectangle,
                                 PdfPageRotation rotation, const AppearanceFont& font,
                                 const SignatureAppearanceLimits& limits, PdfIncrementalWriter& writer);

    // What the signature field append takes: the rectangle and this writer bound to the content,
    // the verified font and the limits.
    static SignatureAppearanceRequest request(SignatureAppearanceContent content, const PdfRectangle& rectangle,
                                              AppearanceFont font,
                                              const SignatureAppearanceLimits& limits = SignatureAppearanceLimits::standard);

    static PdfReference stageImage(const SanitizedSignatureImage& image, PdfIncrementalWriter& writer);
    static PdfBytes contentStream(const SignatureAppearanceLayout& layout, const PdfEmbeddedFont& embeddedFont,
                                  bool drawImage);
    static std::array<double, 6> formMatrix(PdfPageRotation rotation, const PdfRectangle& rectangle);
    // Width and height of the unrotated box; swapped for a quarter turn.
    static std::array<double, 2> boxSize(PdfPageRotation rotation, const PdfRectangle& rectangle);
    // At most three decimals, no trailing zeros or full stop, never "-0", never an exponent.
    static std::string formatNumber(double value);
};

} // namespace tesk
