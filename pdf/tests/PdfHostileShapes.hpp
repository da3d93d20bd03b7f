#pragma once

// Small files whose values are inherited or looked up many times: a reader that copies such a
// value per use needs memory and time far out of proportion to the file. Shared by the tests
// that assert sharing and by the benchmark that reports peak memory against file size.

#include <cstdint>
#include <string>
#include <string_view>

namespace tesk::testing {

enum class PdfHostileShape {
    // The page-tree root holds a /Resources of `width` keys inherited by `count` pages.
    inheritedResources,
    // A field holds a /V array of `width` elements inherited by `count` kids.
    inheritedFieldValue,
    // `count` leaf fields under a chain of 63 fields with names of `width` bytes.
    deepFieldNames,
    // `count` pages name one /Resources of `width` keys kept in an object stream.
    sharedResourcesInObjectStream,
};

std::string_view pdfHostileShapeName(PdfHostileShape shape);

// The file; `width` and `count` as described for each shape.
std::string pdfHostileShapeFile(PdfHostileShape shape, std::int64_t width, std::int64_t count);

// Depth of the chain of named fields above the leaves of deepFieldNames.
inline constexpr std::int64_t pdfHostileNameChainDepth = 63;

} // namespace tesk::testing
