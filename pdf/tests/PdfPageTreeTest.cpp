/*
 * Builds small PDF documents from numbered object bodies, reads their page trees through a
 * resolver and checks the pages or the reason for refusal. The accepted cases cover page order,
 * inherited attributes and a root that is itself a page; the refused ones cover broken links,
 * counts, boxes and rotations. Generated deep and wide trees then probe the depth and page limits
 * from both sides. The shared catalog expects the root at object 2, and the shared leaf names
 * object 2 as its parent, so documents using them must keep that numbering.
 */
#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::PdfDocumentBuilder;

// Object numbers with their bodies, in the order they are handed to the builder. Numbers may have
// gaps and come out of order, as the tests below use 1, 2, 4, 3.
struct Objects {
    std::vector<std::pair<std::int64_t, std::string>> list;
};

std::string documentOf(const Objects& objects) {
    PdfDocumentBuilder builder;
    for (const auto& [number, body] : objects.list) {
        builder.object(number, body);
    }
    return builder.build();
}

// The resolver ends with this call, so the tests use the tree after it is gone: the pages must
// hold what they need themselves.
PdfPageTree readTree(const std::string& pdf, const TeskInputLimits& limits = TeskInputLimits::standard) {
    PdfObjectResolver document(testing::sourceOf(pdf, limits));
    return PdfPageTree::read(document);
}

// Discards the tree and keeps "ok" or the reason. Building the document happens inside the guarded
// call too, so an error thrown there would show up as the outcome.
std::string outcomeOf(const Objects& objects) {
    return testing::outcome([&] { readTree(documentOf(objects)); });
}

const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
// Carries its own media box and resources, so a case can leave them off the root. Cases about a
// missing or bad inherited box write their own page instead.
const std::string leaf = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>";

TEST(PdfPageTree, PagesInDepthFirstOrderWithInheritedAttributes) {
    // Root 2 lists node 4 before page 3, and node 4 lists pages 5 and 6, so the page order is 5,
    // 6, 3 and not that of the object numbers.
    const auto pdf = documentOf({{
        {1, catalog},
        {2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 3 /MediaBox [0 0 612 792] /Rotate 270 /Resources 9 0 R >>"},
        {3, "<< /Type /Page /Parent 2 0 R /CropBox [10 10 600 780] >>"},
        {4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate -90 >>"},
        {5, "<< /Type /Page /Parent 4 0 R /MediaBox [612 792 0 0] /Rotate 180 >>"},
        {6, "<< /Type /Page /Parent 4 0 R /Resources << /Font << >> >> >>"},
        {9, "<< /ProcSet [/PDF] >>"},
    }});
    const auto tree = readTree(pdf);
    ASSERT_EQ(tree.pages.size(), 3u);
    const PdfRectangle letter{0, 0, 612, 792};
    // The nearest value wins. Page 5 has its own 180; page 6 takes -90 from node 4, which is 270;
    // page 3 takes 270 from the root. Page 6's own resources replace the root's entirely, without
    // merging, and the inherited ones stay the unresolved reference 9 0 R. Page 3 alone has a crop
    // box, which becomes its visible box; elsewhere the media box is used.
    const struct {
        std::int64_t number;
        PdfRectangle visible;
        PdfPageRotation rotation;
        std::string resources;
    } expected[] = {
        {5, letter, PdfPageRotation::clockwise180, "9 0 R"},
        {6, letter, PdfPageRotation::clockwise270, "<</Font <<>>>>"},
        {3, {10, 10, 600, 780}, PdfPageRotation::clockwise270, "9 0 R"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& page = tree.pages[i];
        EXPECT_EQ(page.index, static_cast<std::int64_t>(i));
        EXPECT_EQ(page.reference, (PdfReference{expected[i].number, 0}));
        // Holds for page 5 as well, whose own box is written with its corners reversed.
        EXPECT_EQ(page.mediaBox, letter);
        EXPECT_EQ(page.visibleBox, expected[i].visible);
        EXPECT_EQ(page.rotation, expected[i].rotation);
        ASSERT_TRUE(page.resources.has_value());
        // The text form shows whether a reference was kept, which comparing resolved dictionaries
        // would hide.
        EXPECT_EQ(testing::describe(*page.resources), expected[i].resources);
        EXPECT_EQ(page.transform(), (PdfPageTransform{expected[i].visible, expected[i].rotation}));
        // The page's own dictionary stays as written.
        EXPECT_EQ(page.dictionary.object("MediaBox") != nullptr, expected[i].number == 5);
        // The built document has a single revision, and revisions count from 0.
        EXPECT_EQ(page.provenance.revision, 0);
    }
}

TEST(PdfPageTree, RefusesWhatItDoesNotAccept) {
    // Near-identical cases can have different reasons. A missing /Parent is an invalid parent,
    // while a plain number there is a wrong type. /Pages null counts as missing, but /Rotate
    // pointing at a null object is a wrong type. A page listed twice is reported as a cycle even
    // though /Count 2 agrees with the list, so a node may be reached just once. An empty tree is
    // refused although its /Count 0 is right, and a node below the root needs a /Count.
    const struct {
        const char* name;
        // The bodies stay valid apart from the point named where possible, since the outcome shows
        // one reason and a second fault could hide the first. In the crop box row, for example,
        // 700 fits the page height of 792 and fails on the width of 612 alone.
        Objects objects;
        const char* outcome;
    } cases[] = {
        {"count too high", {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"}, {3, leaf}}}, "page-count-mismatch"},
        {"intermediate node without count",
         {{{1, catalog},
           {2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
           {4, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] >>"},
           {3, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>"}}},
         "page-count-mismatch"},
        {"rotate 45", {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 45 >>"}, {3, leaf}}}, "invalid-page-rotation"},
        {"rotate real", {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90.0 >>"}, {3, leaf}}}, "wrong-object-type"},
        {"rotate reference to null",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 8 0 R >>"}, {3, leaf}, {8, "null"}}},
         "wrong-object-type"},
        {"no media box",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}}},
         "missing-media-box"},
        {"tiny media box",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 2 2] >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}}},
         "invalid-page-box"},
        {"huge media box",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 20000 100] >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}}},
         "invalid-page-box"},
        {"media box of three numbers",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612] >>"}, {3, "<< /Type /Page /Parent 2 0 R >>"}}},
         "wrong-object-type"},
        {"crop box outside media box",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /CropBox [0 0 700 700] >>"}, {3, leaf}}},
         "crop-box-outside-media-box"},
        {"page listed twice", {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>"}, {3, leaf}}}, "cyclic-page-tree"},
        {"kid lists its ancestor",
         {{{1, catalog},
           {2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
           {4, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}}},
         "cyclic-page-tree"},
        {"parent names another node",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 9 9] >>"}}},
         "invalid-page-parent"},
        {"no parent", {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Page /MediaBox [0 0 9 9] >>"}}},
         "invalid-page-parent"},
        {"parent written directly",
         {{{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Page /Parent 2 /MediaBox [0 0 9 9] >>"}}},
         "wrong-object-type"},
        {"pages written directly", {{{1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [] /Count 0 >> >>"}}}, "wrong-object-type"},
        {"no pages", {{{1, "<< /Type /Catalog >>"}}}, "missing-page-tree"},
        {"pages null", {{{1, "<< /Type /Catalog /Pages null >>"}}}, "missing-page-tree"},
        {"empty tree", {{{1, catalog}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}}, "empty-page-tree"},
        {"node without type", {{{1, catalog}, {2, "<< /Kids [3 0 R] /Count 1 >>"}, {3, leaf}}}, "not-a-page-tree-node"},
        {"node of another type", {{{1, catalog}, {2, "<< /Type /Catalog /Kids [3 0 R] /Count 1 >>"}, {3, leaf}}}, "not-a-page-tree-node"},
        {"node not a dictionary", {{{1, catalog}, {2, "[3 0 R]"}}}, "not-a-page-tree-node"},
        {"pages node without kids", {{{1, catalog}, {2, "<< /Type /Pages /Count 0 >>"}}}, "not-a-page-tree-node"},
        {"kid written directly", {{{1, catalog}, {2, "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>"}}}, "wrong-object-type"},
        {"kid missing", {{{1, catalog}, {2, "<< /Type /Pages /Kids [7 0 R] /Count 1 >>"}}}, "object-not-in-document"},
        {"catalog not a dictionary", {{{1, "[2 0 R]"}}}, "wrong-object-type"},
    };
    // The name goes into the trace because the outcome strings repeat across rows and would not
    // tell which one failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf(c.objects), c.outcome);
    }
}

TEST(PdfPageTree, SinglePageRootAndIgnoredRootParent) {
    // The catalog may point straight at a page. As root it needs no /Parent, but it must have its
    // own media box because there is nothing to inherit from.
    EXPECT_EQ(readTree(documentOf({{{1, catalog}, {2, "<< /Type /Page /MediaBox [0 0 9 9] >>"}}})).pages.size(), 1u);
    // The root's /Parent names the catalog, which is not a tree node. Below the root the same
    // entry gives invalid-page-parent, as in the refusals above.
    EXPECT_EQ(readTree(documentOf({{{1, catalog},
                                    {2, "<< /Type /Pages /Parent 1 0 R /Kids [3 0 R] /Count 1 >>"},
                                    {3, leaf}}}))
                  .pages.size(),
              1u);
}

// A chain of Pages nodes `levels` deep (the root counted) ending in one page.
std::string deepTree(int levels) {
    PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Level n is object n + 1, since the catalog takes number 1. The loop stops one short because
    // the page is the last level: deepTree(3) writes Pages nodes 2 and 3 and the page as object 4.
    for (int level = 1; level < levels; ++level) {
        const int number = level + 1;
        // The root gets no /Parent; deeper nodes name the object one number lower, which is the
        // node that lists them.
        const std::string parent = level == 1 ? "" : "/Parent " + std::to_string(number - 1) + " 0 R ";
        builder.object(number, "<< /Type /Pages " + parent + "/Kids [" + std::to_string(number + 1) + " 0 R] /Count 1 >>");
    }
    // The page's /Parent is object `levels`, the last Pages node, so `levels` must be at least 2:
    // with 1 the page would name the catalog and nothing would link the chain.
    builder.object(levels + 1, "<< /Type /Page /Parent " + std::to_string(levels) + " 0 R /MediaBox [0 0 9 9] >>");
    return builder.build();
}

std::string flatTree(int pages) {
    return testing::simpleDocument(pages).build();
}

TEST(PdfPageTree, DepthAndPageLimits) {
    // The page counts towards the depth: 63 Pages nodes and the page make 64 levels, which is the
    // deepest tree accepted. One more node is refused.
    EXPECT_EQ(readTree(deepTree(64)).pages.size(), 1u);
    EXPECT_EQ(testing::outcome([&] { readTree(deepTree(65)); }), "page-tree-depth-exceeded");
    // 10000 pages are accepted and the next one is refused, so the limit itself is still allowed.
    EXPECT_EQ(readTree(flatTree(10000)).pages.size(), 10000u);
    EXPECT_EQ(testing::outcome([&] { readTree(flatTree(10001)); }), "page-limit-exceeded");
    // The limits are the source's own.
    EXPECT_EQ(testing::outcome([&] { readTree(deepTree(3), TeskInputLimits{.maximumNestingDepth = 2}); }),
              "page-tree-depth-exceeded");
    // The designated initialiser changes this one field and leaves the others at their defaults,
    // so the refusal of three pages comes from the page count.
    EXPECT_EQ(testing::outcome([&] { readTree(flatTree(3), TeskInputLimits{.maximumPageCount = 2}); }), "page-limit-exceeded");
}

TEST(PdfPageTreeError, ReasonsCodesAndMessages) {
    const auto cases = allCases<PdfPageTreeError::Reason>();
    // Fails when a reason is added or removed, and guards the index used on the next line.
    ASSERT_EQ(cases.size(), 12u);
    // Pins the position as well as the text, so reordering the reasons fails here.
    EXPECT_EQ(rawValue(cases[6]), "invalid-page-parent");
    EXPECT_EQ(fromRawValue<PdfPageTreeError::Reason>("invalid-page-box"), PdfPageTreeError::Reason::invalidBox);
    // Raw values are matched with case, so a capital letter gives no reason at all.
    EXPECT_EQ(fromRawValue<PdfPageTreeError::Reason>("Invalid-page-box"), std::nullopt);
    const PdfPageTreeError limit(PdfPageTreeError::Reason::pageLimitExceeded);
    const PdfPageTreeError syntax(PdfPageTreeError::Reason::cyclicPageTree);
    // The description joins the error domain and the raw value with a dot.
    EXPECT_EQ(limit.diagnosticCode().description(), "pdf.page-limit-exceeded");
    // Users see one message for limits and another for malformed trees; a cycle and a bad box read
    // the same to them, and the diagnostic code tells the two apart.
    EXPECT_NE(limit.userMessage(), syntax.userMessage());
    EXPECT_EQ(syntax.userMessage(), PdfPageTreeError(PdfPageTreeError::Reason::invalidBox).userMessage());
    EXPECT_TRUE(limit.diagnosticFields().empty());
}

} // namespace
} // namespace tesk
