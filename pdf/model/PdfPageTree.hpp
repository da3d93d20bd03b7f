#pragma once

// The pages of a document in order, with the attributes they inherit settled: media box,
// visible box, rotation and resources. The walk is strict: every node a dictionary of the
// right /Type that names its parent, every /Count exact, every box usable, no node twice.

#include "pdf/model/PdfPageGeometry.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/read/PdfObjectResolver.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tesk {

struct PdfPage {
    // The position in the tree's pages, from 0.
    std::int64_t index = 0;
    PdfReference reference;
    PdfObjectProvenance provenance;
    // The page's own dictionary as written; inherited entries are not merged into it.
    PdfDictionary dictionary;
    PdfRectangle mediaBox;
    // The effective /CropBox, or the media box.
    PdfRectangle visibleBox;
    PdfPageRotation rotation = PdfPageRotation::none;
    // The effective /Resources as written: a dictionary or a reference to one.
    std::optional<PdfObject> resources;

    PdfPageTransform transform() const noexcept { return {visibleBox, rotation}; }

    friend bool operator==(const PdfPage&, const PdfPage&) = default;
};

struct PdfPageTree {
    // Depth first, kids in array order.
    std::vector<PdfPage> pages;

    // Reads the tree of the document's catalog. Throws PdfPageTreeError, PdfObjectError
    // wrong-object-type for entries of the wrong kind, and whatever resolving raises.
    static PdfPageTree read(PdfObjectResolver& document);

    friend bool operator==(const PdfPageTree&, const PdfPageTree&) = default;
};

} // namespace tesk
