// Values a reader inherits or looks up again are shared, never copied per use: these files
// would need memory of the value's size times its uses otherwise (see bench/pdf_hostile_bench).
#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/tests/PdfHostileShapes.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::PdfHostileShape;

// These tests read generated PDFs in which many pages, fields or references use one large value,
// and check that the parsed model shares its storage. ReadDocument runs the whole reading chain at
// construction: the resolver works on the source, the page tree is read through the resolver, and
// the form is read from both. Members are initialised in declaration order, so source, document,
// tree and form must stay in that sequence. The last test turns from storage to the token budget.
struct ReadDocument {
    explicit ReadDocument(const std::string& pdf)
        : source(testing::sourceOf(pdf)), document(source), tree(PdfPageTree::read(document)),
          form(PdfAcroForm::read(tree, document)) {}
    ByteSource source;
    PdfObjectResolver document;
    PdfPageTree tree;
    PdfAcroForm form;
};

TEST(PdfSharedValues, InheritedResourcesAreOneDictionaryForEveryPage) {
    const ReadDocument read(testing::pdfHostileShapeFile(PdfHostileShape::inheritedResources, 500, 40));
    ASSERT_EQ(read.tree.pages.size(), 40u);
    // The first page's dictionary is the reference for the loop below, which compares shared
    // storage as well as relying on the 500 entries counted here.
    const auto* first = read.tree.pages.front().resources->dictionary();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->count(), 500u);
    for (const auto& page : read.tree.pages) {
        EXPECT_TRUE(page.resources->dictionary()->sharesEntriesWith(*first)) << page.index;
    }
    EXPECT_EQ(PdfPreflight::init(read.source, PdfPreflight::placeholderFieldNames()).outcome(),
              PdfPreflightOutcome::allowQes);
}

TEST(PdfSharedValues, InheritedFieldValuesAreOneArrayForEveryKid) {
    const ReadDocument read(testing::pdfHostileShapeFile(PdfHostileShape::inheritedFieldValue, 500, 40));
    // One parent and 40 kids make 41 fields. The parent is expected first, so the loop also
    // compares it with itself, which holds trivially.
    ASSERT_EQ(read.form.fields.size(), 41u);
    const auto& parent = read.form.fields.front();
    ASSERT_NE(parent.value->array(), nullptr);
    EXPECT_EQ(parent.value->array()->size(), 500u);
    for (const auto& field : read.form.fields) {
        EXPECT_TRUE(field.value->array()->sharesElementsWith(*parent.value->array()));
        EXPECT_TRUE(field.defaultValue->array()->sharesElementsWith(*parent.defaultValue->array()));
    }
}

TEST(PdfSharedValues, QualifiedNamesShareTheComponentsOfTheirParents) {
    const auto leaves = 30;
    const ReadDocument read(testing::pdfHostileShapeFile(PdfHostileShape::deepFieldNames, 250, leaves));
    const auto depth = static_cast<std::size_t>(testing::pdfHostileNameChainDepth);
    ASSERT_EQ(read.form.fields.size(), depth + leaves);
    // Fields are expected with the nested chain first and the leaves after it, so index depth - 1
    // is the deepest chain node, whose name has one component per level.
    const auto& chainEnd = *read.form.fields.at(depth - 1).qualifiedName;
    ASSERT_EQ(chainEnd.size(), depth);
    EXPECT_EQ(chainEnd.front().name(), std::string(250, 'a'));
    for (std::size_t i = depth; i < read.form.fields.size(); ++i) {
        const auto& name = *read.form.fields[i].qualifiedName;
        // A leaf adds its own component to the chain's, so only the first depth components can be
        // shared and compared.
        ASSERT_EQ(name.size(), depth + 1);
        for (std::size_t k = 0; k < depth; ++k) {
            EXPECT_TRUE(name[k].sharesStorageWith(chainEnd[k])) << i << " " << k;
        }
    }
}

TEST(PdfSharedValues, ObjectStreamMembersAreSharedByEveryResolve) {
    const auto pdf = testing::pdfHostileShapeFile(PdfHostileShape::sharedResourcesInObjectStream, 500, 40);
    const ReadDocument read(pdf);
    ASSERT_EQ(read.tree.pages.size(), 40u);
    // A separate resolver is asked for the same reference 41 times here, independently of the
    // reading done above.
    PdfObjectResolver document(testing::sourceOf(pdf));
    const auto first = document.resolve(PdfReference{3, 0});
    ASSERT_NE(first.object.object.dictionary(), nullptr);
    EXPECT_EQ(first.object.object.dictionary()->count(), 500u);
    for (int i = 0; i < 40; ++i) {
        const auto again = document.resolve(PdfReference{3, 0});
        EXPECT_TRUE(again.object.object.dictionary()->sharesEntriesWith(*first.object.object.dictionary()));
    }
    EXPECT_EQ(PdfPreflight::init(read.source, PdfPreflight::placeholderFieldNames()).outcome(),
              PdfPreflightOutcome::allowQes);
}

TEST(PdfSharedValues, EveryResolveOfAStreamMemberIsChargedItsTokens) {
    // About 1,000 tokens for the shared member: read once it fits the budget, read by each of
    // 40 pages it does not, as when the pages parse a plain object again each time.
    const auto pdf = testing::pdfHostileShapeFile(PdfHostileShape::sharedResourcesInObjectStream, 500, 40);
    // With about 1,000 tokens per read, one read stays far below 20,000, while 40 reads need about
    // 40,000.
    const TeskInputLimits limits{.maximumTokenCount = 20000};
    PdfObjectResolver once(testing::sourceOf(pdf, limits));
    EXPECT_EQ(once.resolve(PdfReference{3, 0}).object.object.dictionary()->count(), 500u);
    PdfObjectResolver perPage(testing::sourceOf(pdf, limits));
    try {
        PdfPageTree::read(perPage);
        // Reached only if the tree was read without an exception, which would mean that repeated
        // reads were not charged.
        FAIL() << "read";
    } catch (const PdfLexicalError& error) {
        EXPECT_EQ(error.reason, PdfLexicalError::Reason::tokenLimitExceeded);
    }
}

} // namespace
} // namespace tesk
