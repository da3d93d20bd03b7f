/*
 * Generates valid-looking PDF files that stay small but get expensive for a reader that copies
 * inherited or shared data for each child. The file grows roughly with width plus count, while
 * such copying grows with width times count. One function builds the file for a shape and the
 * other gives the shape's name for messages; both switch over the same enumeration, so a new shape
 * needs a case in each. The helpers above them produce the repeated parts: references, kids
 * arrays, wide dictionaries and a one-page document to carry a form.
 */
#include "pdf/tests/PdfHostileShapes.hpp"

#include "pdf/tests/PdfDocumentBuilder.hpp"

namespace tesk::testing {
namespace {

std::string reference(std::int64_t number) { return std::to_string(number) + " 0 R"; }

// Every key is different, so the dictionary really has width entries: a width of 2 gives "/K0 0
// /K1 1 ".
std::string resourceEntries(std::int64_t width) {
    std::string entries;
    for (std::int64_t i = 0; i < width; ++i) {
        entries += "/K" + std::to_string(i) + " " + std::to_string(i) + " ";
    }
    return entries;
}

// The kids must have consecutive numbers: first 3 and count 2 give "[3 0 R 4 0 R ]". A count of
// zero gives an empty array.
std::string kidsArray(std::int64_t first, std::int64_t count) {
    std::string kids = "[";
    for (std::int64_t i = 0; i < count; ++i) {
        kids += reference(first + i) + " ";
    }
    return kids + "]";
}

// Catalog 1 (with `catalogExtras`) and one page (3 under 2) for the form shapes.
PdfDocumentBuilder onePage(const std::string& catalogExtras) {
    PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtras + " >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    return builder;
}

} // namespace

std::string_view pdfHostileShapeName(PdfHostileShape shape) {
    switch (shape) {
    case PdfHostileShape::inheritedResources:
        return "inheritedResources";
    case PdfHostileShape::inheritedFieldValue:
        return "inheritedFieldValue";
    case PdfHostileShape::deepFieldNames:
        return "deepFieldNames";
    case PdfHostileShape::sharedResourcesInObjectStream:
        return "sharedResourcesInObjectStream";
    }
    return "";
}

std::string pdfHostileShapeFile(PdfHostileShape shape, std::int64_t width, std::int64_t count) {
    switch (shape) {
    case PdfHostileShape::inheritedResources: {
        PdfDocumentBuilder builder;
        builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        builder.object(2, "<< /Type /Pages /Kids " + kidsArray(3, count) + " /Count " + std::to_string(count) +
                              " /MediaBox [0 0 612 792] /Resources << " + resourceEntries(width) + ">> >>");
        for (std::int64_t i = 0; i < count; ++i) {
            // The pages carry no /Resources or /MediaBox, so a reader has to fetch both from
            // object 2 for each page.
            builder.object(3 + i, "<< /Type /Page /Parent 2 0 R >>");
        }
        return builder.build();
    }
    case PdfHostileShape::inheritedFieldValue: {
        auto builder = onePage("/AcroForm << /Fields [10 0 R] >>");
        // The bracket stays open here and is closed at each use below, so /V and /DV both get the
        // full array. The kids have neither key and inherit both.
        std::string value = "[";
        for (std::int64_t i = 0; i < width; ++i) {
            value += "0 ";
        }
        builder.object(10, "<< /FT /Ch /T (list) /V " + value + "] /DV " + value + "] /Kids " + kidsArray(11, count) +
                               " >>");
        for (std::int64_t i = 0; i < count; ++i) {
            builder.object(11 + i, "<< /T (k" + std::to_string(i) + ") /Parent 10 0 R >>");
        }
        return builder.build();
    }
    case PdfHostileShape::deepFieldNames: {
        auto builder = onePage("/AcroForm << /Fields [10 0 R] >>");
        constexpr std::int64_t first = 10;
        // The chain takes one number per level from 10 on, so the leaves start right after it. A
        // depth of 4 would use 10 to 13 and put the first leaf at 14, with 13 as its parent.
        const std::int64_t leaves = first + pdfHostileNameChainDepth;
        for (std::int64_t level = 0; level < pdfHostileNameChainDepth; ++level) {
            const auto number = first + level;
            // The letter changes with the level and starts again at 'a' after 26 levels.
            std::string name(static_cast<std::size_t>(width), static_cast<char>('a' + level % 26));
            std::string body = "<< /T (" + name + ") ";
            if (level > 0) {
                body += "/Parent " + reference(number - 1) + " ";
            }
            body += "/Kids ";
            // Only the last level fans out to all the leaves; the others hold just the next level.
            if (level + 1 < pdfHostileNameChainDepth) {
                body += "[";
                body += reference(number + 1);
                body += "]";
            } else {
                body += kidsArray(leaves, count);
            }
            builder.object(number, body + " >>");
        }
        for (std::int64_t i = 0; i < count; ++i) {
            // A leaf's full name joins the names of all its ancestors with periods. Depth 4 and
            // width 3 would give "aaa.bbb.ccc.ddd.0", 17 characters for a leaf that stores one.
            builder.object(leaves + i, "<< /FT /Tx /T (" + std::to_string(i) + ") /Parent " +
                                           reference(leaves - 1) + " >>");
        }
        return builder.build();
    }
    case PdfHostileShape::sharedResourcesInObjectStream: {
        PdfDocumentBuilder builder;
        builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        builder.object(2, "<< /Type /Pages /Kids " + kidsArray(4, count) + " /Count " + std::to_string(count) + " >>");
        // The wide dictionary is written once as object 3, which is why the pages start at 4. Each
        // page only refers to it, so the cost arises when a reader expands it again for every
        // page.
        builder.compressedObject(3, "<< " + resourceEntries(width) + ">>");
        for (std::int64_t i = 0; i < count; ++i) {
            builder.compressedObject(4 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 3 0 R >>");
        }
        return builder.build();
    }
    }
    return {};
}

} // namespace tesk::testing
