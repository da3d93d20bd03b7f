/*
 * Walks the page tree depth first from the catalog's /Pages entry and turns its leaves into
 * PdfPage values. Attributes travel down: a node lays its own boxes, rotation and resources over
 * those of its parent, and makePage settles the result. Page totals travel up, where visitKids
 * compares them with /Count. One walk object holds the page list and the nodes already entered, so
 * it serves one document and gives up its pages only after the walk. The first broken rule throws,
 * and no partial tree is returned.
 */
#include "pdf/model/PdfPageTree.hpp"

#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/read/PdfReferenceTable.hpp"
#include "platform/LargeBuffer.hpp"

#include <algorithm>

namespace tesk {
namespace {

using Reason = PdfPageTreeError::Reason;

[[noreturn]] void fail(Reason reason) { throw PdfPageTreeError(reason); }
// An entry of the wrong kind throws the object error, not the page tree error, so
// PdfPreflightFinding::initFromError reports it as malformed syntax and not as an unusable page
// structure.
[[noreturn]] void wrongKind() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }

struct Inherited {
    std::optional<PdfRectangle> mediaBox;
    std::optional<PdfRectangle> cropBox;
    std::optional<PdfPageRotation> rotation;
    std::optional<PdfObject> resources;
};

class PdfPageTreeWalk {
public:
    explicit PdfPageTreeWalk(PdfObjectResolver& document) : document_(document), limits_(document.limits()) {}

    std::vector<PdfPage> takePages() { return std::move(pages_); }

    // Returns the number of pages at and below the node.
    std::int64_t visitNode(const PdfReference& reference, const std::optional<PdfReference>& expectedParent,
                           const Inherited& inherited, std::int64_t depth) {
        // The root is visited at depth 1, so a limit of 3 admits the root and two levels below it.
        if (depth > limits_.maximumNestingDepth) {
            fail(Reason::pageTreeDepthExceeded);
        }
        // Entered nodes are never taken out again. This stops a kid that points back to an
        // ancestor before the recursion can loop, and also refuses a page listed twice.
        if (!visited_.insert(reference, true)) {
            fail(Reason::cyclicPageTree);
        }
        auto resolved = document_.resolve(reference);
        const PdfDictionary* node = resolved.object.object.dictionary();
        if (node == nullptr) {
            fail(Reason::notAPageTreeNode);
        }
        // Only the root is visited without an expected parent, so its own /Parent, if it has one,
        // is not looked at.
        if (expectedParent) {
            const PdfObject* parent = node->nonNullObject("Parent");
            if (parent == nullptr) {
                fail(Reason::invalidParentLink);
            }
            const PdfReference* parentReference = parent->reference();
            if (parentReference == nullptr) {
                wrongKind();
            }
            if (*parentReference != *expectedParent) {
                fail(Reason::invalidParentLink);
            }
        }
        const Inherited merged = inheritAttributes(*node, inherited);
        const PdfObject* type = node->nonNullObject("Type");
        if (type == nullptr) {
            fail(Reason::notAPageTreeNode);
        }
        if (type->name() == nullptr) {
            wrongKind();
        }
        if (type->isName("Pages")) {
            if (!expectedParent) {
                reserveForCount(*node);
            }
            return visitKids(*node, reference, merged, depth);
        }
        if (type->isName("Page")) {
            // This has to come last: node points into resolved, whose dictionary moves into the
            // page.
            makePage(reference, std::move(resolved), merged);
            return 1;
        }
        fail(Reason::notAPageTreeNode);
    }

private:
    // The root's /Count, when it is a plain number, sizes the page list and the visited table
    // once: grown a page at a time they are copied a dozen times into fresh memory, which costs
    // more than reading the pages. Only room is made, within the page limit; the count is
    // checked against the pages found as before.
    void reserveForCount(const PdfDictionary& root) {
        const PdfObject* count = root.nonNullObject("Count");
        const std::int64_t* pages = count == nullptr ? nullptr : count->integer();
        if (pages == nullptr || *pages < 1) {
            return;
        }
        // With a page limit of 5000, a /Count of 1000000000 makes room for 5000 pages. A /Count
        // written as a reference reserves nothing here, though visitKids accepts it.
        const auto room = static_cast<std::size_t>(std::min(*pages, limits_.maximumPageCount));
        platformReserveLargeBuffer(pages_, room);
        visited_.reserve(room);
    }

    std::int64_t visitKids(const PdfDictionary& node, const PdfReference& reference, const Inherited& inherited,
                           std::int64_t depth) {
        const auto kids = document_.resolvedValue("Kids", node);
        if (!kids) {
            fail(Reason::notAPageTreeNode);
        }
        const PdfArray* array = kids->array();
        if (array == nullptr) {
            wrongKind();
        }
        std::int64_t found = 0;
        for (const PdfObject& kid : *array) {
            const PdfReference* kidReference = kid.reference();
            // The visited table and the kid's /Parent check both work on references, so a
            // dictionary written directly into /Kids is refused.
            if (kidReference == nullptr) {
                wrongKind();
            }
            // Bounded by the page limit, so the sum cannot overflow.
            found += visitNode(*kidReference, reference, inherited, depth + 1);
        }
        // Checked at every inner node once its kids are done: two pages and a subtree of three
        // need a /Count of 5. A missing /Count is a mismatch as well.
        const auto count = readPageInteger(node, "Count");
        if (!count || *count != found) {
            fail(Reason::pageCountMismatch);
        }
        return found;
    }

    void makePage(const PdfReference& reference, PdfResolvedObject resolved, const Inherited& attributes) {
        // Tested before the page is added: with a limit of 3, sizes 0, 1 and 2 pass and the fourth
        // page fails.
        if (static_cast<std::int64_t>(pages_.size()) >= limits_.maximumPageCount) {
            fail(Reason::pageLimitExceeded);
        }
        if (!attributes.mediaBox) {
            fail(Reason::missingMediaBox);
        }
        const PdfRectangle visible = attributes.cropBox.value_or(*attributes.mediaBox);
        // The boxes can come from different nodes, so they are compared only once both are
        // settled. A crop box 600 wide inherited from the root fails on a page whose own media box
        // is 500 wide.
        if (!attributes.mediaBox->contains(visible)) {
            fail(Reason::cropBoxOutsideMediaBox);
        }
        PdfPage page;
        page.index = static_cast<std::int64_t>(pages_.size());
        page.reference = reference;
        page.provenance = std::move(resolved.provenance);
        // visitNode has already found a dictionary in this object, so get_if cannot return null.
        page.dictionary = std::move(*std::get_if<PdfDictionary>(&resolved.object.object.value));
        page.mediaBox = *attributes.mediaBox;
        page.visibleBox = visible;
        page.rotation = attributes.rotation.value_or(PdfPageRotation::none);
        page.resources = attributes.resources;
        pages_.push_back(std::move(page));
    }

    Inherited inheritAttributes(const PdfDictionary& node, const Inherited& inherited) {
        Inherited merged = inherited;
        // A node's own entry replaces the inherited one whole; resource dictionaries are not
        // combined key by key.
        if (auto box = readPageBox(node, "MediaBox")) {
            merged.mediaBox = box;
        }
        if (auto box = readPageBox(node, "CropBox")) {
            merged.cropBox = box;
        }
        if (const auto degrees = readPageInteger(node, "Rotate")) {
            const auto rotation = pdfPageRotationFromDegrees(*degrees);
            if (!rotation) {
                fail(Reason::invalidRotation);
            }
            merged.rotation = rotation;
        }
        if (auto resources = document_.dictionaryEntry("Resources", node)) {
            merged.resources = std::move(resources);
        }
        return merged;
    }

    // A missing entry gives nullopt and leaves the inherited box in force. A box that is present
    // but unusable fails instead of falling back to the inherited one.
    std::optional<PdfRectangle> readPageBox(const PdfDictionary& node, std::string_view key) {
        const PdfObject* entry = node.nonNullObject(key);
        if (entry == nullptr) {
            return std::nullopt;
        }
        std::optional<PdfRectangle> box;
        if (const PdfReference* reference = entry->reference()) {
            box = PdfRectangle::initFromArray(document_.resolve(*reference).object.object);
        } else {
            box = PdfRectangle::initFromArray(*entry);
        }
        if (!box || !box->isUsablePageBox()) {
            fail(Reason::invalidBox);
        }
        return box;
    }

    std::optional<std::int64_t> readPageInteger(const PdfDictionary& node, std::string_view key) {
        const PdfObject* entry = node.nonNullObject(key);
        if (entry == nullptr) {
            return std::nullopt;
        }
        if (const std::int64_t* integer = entry->integer()) {
            return *integer;
        }
        if (const PdfReference* reference = entry->reference()) {
            const auto resolved = document_.resolve(*reference);
            if (const std::int64_t* integer = resolved.object.object.integer()) {
                return *integer;
            }
        }
        wrongKind();
    }

    PdfObjectResolver& document_;
    TeskInputLimits limits_;
    std::vector<PdfPage> pages_;
    PdfReferenceTable<bool> visited_;
};

} // namespace

PdfPageTree PdfPageTree::read(PdfObjectResolver& document) {
    const auto catalog = document.resolve(document.rootReference());
    const PdfDictionary* catalogDictionary = catalog.object.object.dictionary();
    if (catalogDictionary == nullptr) {
        wrongKind();
    }
    const PdfObject* root = catalogDictionary->nonNullObject("Pages");
    if (root == nullptr) {
        fail(Reason::missingPageTree);
    }
    const PdfReference* rootReference = root->reference();
    if (rootReference == nullptr) {
        wrongKind();
    }
    PdfPageTreeWalk walk(document);
    walk.visitNode(*rootReference, std::nullopt, Inherited{}, 1);
    PdfPageTree tree{walk.takePages()};
    // A root with empty /Kids and a /Count of 0 passes the walk, since the totals agree, and is
    // refused here.
    if (tree.pages.empty()) {
        fail(Reason::emptyPageTree);
    }
    return tree;
}

} // namespace tesk
