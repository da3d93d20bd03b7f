/*
 * Turns a signature's content into PDF objects staged on an incremental writer. writeWithFont
 * carries the main path: it sizes the box, lays out the text, embeds the font, stages the picture
 * if there is one, builds the content stream and finally stages the form that refers to font and
 * picture. The stream names glyphs by their numbers in the embedded subset, so embedding has to
 * come before it. Layout works in an upright box, and the form's matrix turns the finished drawing
 * onto the page's rotation. The functions keep no state between calls; the staged objects gather
 * in the caller's writer.
 */
#include "pdf/appearance/SignatureAppearanceWriter.hpp"

#include "pdf/write/PdfIncrementalWriter.hpp"

#include <charconv>

namespace tesk {

namespace {

using W = PdfWritableValue;

// Four digits, highest first and zero padded, so that each glyph takes the same two bytes in the
// hex string: 0x2A is written as 002A.
void appendHexGlyph(std::string& out, GlyphIdentifier glyph) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(digits[(glyph >> shift) & 0xF]);
    }
}

// Colour picture and soft mask share these entries and differ in the colour space alone. Eight
// bits per component matches the one-byte samples of both planes.
PdfWritableValue imageDictionary(const SanitizedSignatureImage& image, const char* colorSpace) {
    return W::dictionaryFromTextKeys({{"Type", W::nameFromText("XObject")},
                                      {"Subtype", W::nameFromText("Image")},
                                      {"Width", W::integer(image.width())},
                                      {"Height", W::integer(image.height())},
                                      {"ColorSpace", W::nameFromText(colorSpace)},
                                      {"BitsPerComponent", W::integer(8)}});
}

} // namespace

std::string SignatureAppearanceWriter::formatNumber(double value) {
    // In fixed notation the largest finite double has 309 digits before the point, so sign, point
    // and three decimals still fit.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (error != std::errc()) {
        return "0";
    }
    std::string text(buffer, end);
    // Zeros are cut only behind a point: 12.500 becomes 12.5 and 100.000 becomes 100, while a text
    // without a point keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // A small negative value such as -0.0001 is rounded to -0.000 and trimmed to -0, hence the
    // last replacement.
    return text == "-0" ? "0" : text;
}

// A rectangle 200 wide and 50 high on a page turned by 90 degrees gives a layout box of 50 by 200.
// formMatrix must treat the same rotations as quarter turns, or the drawing no longer fills the
// rectangle.
std::array<double, 2> SignatureAppearanceWriter::boxSize(PdfPageRotation rotation, const PdfRectangle& rectangle) {
    const double w = rectangle.maxX - rectangle.minX;
    const double h = rectangle.maxY - rectangle.minY;
    if (rotation == PdfPageRotation::clockwise90 || rotation == PdfPageRotation::clockwise270) {
        return {h, w};
    }
    return {w, h};
}

// Each matrix turns the box about its origin and shifts it back, so that it covers 0 to w and 0 to
// h of the unrotated rectangle. For clockwise90 with w 200 and h 50, a point (x, y) goes to (200 -
// y, x): the layout box's far corner (50, 200) lands on (0, 50).
std::array<double, 6> SignatureAppearanceWriter::formMatrix(PdfPageRotation rotation, const PdfRectangle& rectangle) {
    const double w = rectangle.maxX - rectangle.minX;
    const double h = rectangle.maxY - rectangle.minY;
    switch (rotation) {
    case PdfPageRotation::clockwise90:
        return {0, 1, -1, 0, w, 0};
    case PdfPageRotation::clockwise180:
        return {-1, 0, 0, -1, w, h};
    case PdfPageRotation::clockwise270:
        return {0, -1, 1, 0, 0, h};
    case PdfPageRotation::none:
        break;
    }
    return {1, 0, 0, 1, 0, 0};
}

PdfReference SignatureAppearanceWriter::stageImage(const SanitizedSignatureImage& image, PdfIncrementalWriter& writer) {
    auto picture = imageDictionary(image, "DeviceRGB");
    if (image.hasAlpha()) {
        // The mask gets its number before the picture is staged, because the picture's dictionary
        // has to refer to it under SMask. Without an alpha plane the entry is left out and the
        // picture paints opaque.
        const auto mask = writer.reserveObjectNumber();
        writer.stageObject(W::stream(*imageDictionary(image, "DeviceGray").dictionaryValue(), image.alphaSamples()), mask);
        auto entries = *picture.dictionaryValue();
        entries.insert_or_assign(PdfBytes{'S', 'M', 'a', 's', 'k'}, W::reference(mask));
        picture = W::dictionary(std::move(entries));
    }
    const auto reference = writer.reserveObjectNumber();
    writer.stageObject(W::stream(*picture.dictionaryValue(), image.colorSamples()), reference);
    return reference;
}

PdfBytes SignatureAppearanceWriter::contentStream(const SignatureAppearanceLayout& layout,
                                                  const PdfEmbeddedFont& embeddedFont, bool drawImage) {
    const auto n = [](double v) { return formatNumber(v); };
    // W n makes the box the clipping path without painting it. The q before it is matched by the
    // last Q of the stream.
    std::string text = "q\n0 0 " + n(layout.width) + " " + n(layout.height) + " re W n\n";
    if (drawImage && layout.imageFrame) {
        const auto& f = *layout.imageFrame;
        // A PDF image fills the unit square, so this matrix scales it to the frame and moves it to
        // the frame's corner. The inner q and Q keep the scaling away from the text that follows.
        text += "q " + n(f.width) + " 0 0 " + n(f.height) + " " + n(f.x) + " " + n(f.y) + " cm /TeskIm0 Do Q\n";
    }
    text += "0 g\nBT\n/TeskF0 " + n(layout.fontSize) + " Tf\n";
    const auto& mapping = embeddedFont.subset.glyphMapping;
    for (const auto& line : layout.lines) {
        if (line.glyphs.empty()) {
            continue;
        }
        // The codes are gathered for the whole line before anything is written, since one glyph
        // missing from the subset leaves out the line instead of showing part of it.
        std::string codes;
        bool complete = true;
        for (const auto& glyph : line.glyphs) {
            const auto found = mapping.find(glyph.glyphIdentifier);
            if (found == mapping.end()) {
                complete = false;
                break;
            }
            appendHexGlyph(codes, found->second);
        }
        if (complete) {
            // Tm replaces the text matrix, so each origin counts from the corner of the box and
            // not from the line before.
            text += "1 0 0 1 " + n(line.originX) + " " + n(line.originY) + " Tm\n<" + codes + "> Tj\n";
        }
    }
    text += "ET\nQ\n";
    return PdfBytes(text.begin(), text.end());
}

SignatureAppearanceWriter::Written SignatureAppearanceWriter::writeWithFont(
    const SignatureAppearanceContent& content, const PdfRectangle& rectangle, PdfPageRotation rotation,
    const AppearanceFont& font, const SignatureAppearanceLimits& limits, PdfIncrementalWriter& writer) {
    const auto [width, height] = boxSize(rotation, rectangle);
    const AppearanceTextPlanner planner(font);
    const auto layout = SignatureAppearanceLayout::init(content, planner, limits, width, height);
    // The glyphs of all lines go into one embedding, so a single font resource serves the whole
    // stream.
    std::vector<PlannedGlyph> glyphs;
    for (const auto& line : layout.lines) {
        glyphs.insert(glyphs.end(), line.glyphs.begin(), line.glyphs.end());
    }
    auto embedded = PdfFontEmbedder::embed(glyphs, layout.requiredGlyphIdentifiers, font, writer);
    std::optional<PdfReference> picture;
    if (content.image && layout.imageFrame) {
        picture = stageImage(*content.image, writer);
    }
    // The flag follows the picture that was really staged, so the stream names TeskIm0 only when
    // the resources below define it.
    auto body = contentStream(layout, embedded, picture.has_value());

    std::map<std::string, PdfWritableValue> resources = {
        {"Font", W::dictionaryFromTextKeys({{"TeskF0", W::reference(embedded.reference)}})},
        {"ProcSet", W::array({W::nameFromText("PDF"), W::nameFromText("Text"), W::nameFromText("ImageC")})},
    };
    if (picture) {
        resources.emplace("XObject", W::dictionaryFromTextKeys({{"TeskIm0", W::reference(*picture)}}));
    }
    W::Array matrix;
    for (const auto v : formMatrix(rotation, rectangle)) {
        matrix.push_back(W::real(v));
    }
    // BBox is given in the form's own space, before Matrix applies, and therefore uses the
    // layout's width and height, already swapped for a quarter turn.
    const auto form = writer.reserveObjectNumber();
    writer.stageObject(W::streamFromTextKeys({{"Type", W::nameFromText("XObject")},
                                              {"Subtype", W::nameFromText("Form")},
                                              {"FormType", W::integer(1)},
                                              {"BBox", W::array({W::real(0), W::real(0), W::real(width), W::real(height)})},
                                              {"Matrix", W::array(std::move(matrix))},
                                              {"Resources", W::dictionaryFromTextKeys(resources)}},
                                             body),
                       form);
    SignatureAppearanceStream stream{form, std::move(body), layout.fontSize,
                                     static_cast<std::int64_t>(layout.lines.size()), true, picture.has_value()};
    return {std::move(stream), std::move(embedded)};
}

SignatureAppearanceStream SignatureAppearanceWriter::write(const SignatureAppearanceContent& content,
                                                           const PdfRectangle& rectangle, PdfPageRotation rotation,
                                                           const AppearanceFont& font,
                                                           const SignatureAppearanceLimits& limits,
                                                           PdfIncrementalWriter& writer) {
    return writeWithFont(content, rectangle, rotation, font, limits, writer).stream;
}

SignatureAppearanceRequest SignatureAppearanceWriter::request(SignatureAppearanceContent content,
                                                              const PdfRectangle& rectangle, AppearanceFont font,
                                                              const SignatureAppearanceLimits& limits) {
    // Content, font and limits are captured by value, so the callback can run after this call has
    // returned. It lays out for the rectangle it is handed, r, and learns the rotation only then.
    return {rectangle, [content = std::move(content), font = std::move(font), limits](
                           const PdfRectangle& r, PdfPageRotation rotation, PdfIncrementalWriter& writer) {
                return write(content, r, rotation, font, limits, writer);
            }};
}

} // namespace tesk
