#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using namespace tesk::testing;

PdfCrossReferenceSection sectionWith(std::map<std::int64_t, PdfCrossReferenceEntry> entries, std::int64_t start) {
    PdfCrossReferenceSection section;
    for (auto& [n, e] : entries) section.entries.emplace(n, e);
    section.size = 100;
    section.range = rangeOf(start, 10);
    return section;
}

TEST(PdfCrossReferenceRevision, LookupPrefersWhatDecides) {
    const PdfCrossReferenceEntry inUse = PdfInUseEntry{ByteOffset(5), 0};
    const PdfCrossReferenceEntry otherInUse = PdfInUseEntry{ByteOffset(9), 0};
    const PdfCrossReferenceEntry freeEntry = PdfFreeEntry{0, 1};
    const PdfCrossReferenceEntry compressed = PdfCompressedEntry{7, 2};
    const PdfCrossReferenceRevision revision{
        sectionWith({{1, inUse}, {2, freeEntry}, {3, freeEntry}}, 100),
        sectionWith({{1, otherInUse}, {2, compressed}, {4, freeEntry}}, 200),
    };
    const struct {
        std::int64_t number;
        std::optional<PdfCrossReferenceEntry> entry;
        std::int64_t sectionStart;
    } cases[] = {
        {1, inUse, 100},      // primary in use beats the stream
        {2, compressed, 200}, // primary free, stream compressed
        {3, freeEntry, 100},  // primary free, stream silent
        {4, freeEntry, 200},  // primary silent, stream free
        {5, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto listing = revision.lookup(c.number);
        ASSERT_EQ(listing.has_value(), c.entry.has_value());
        if (listing) {
            EXPECT_EQ(*listing->entry, *c.entry);
            EXPECT_EQ(listing->section->range.start().rawValue(), c.sectionStart);
        }
    }
    EXPECT_EQ(revision.sections().size(), 2u);
    EXPECT_EQ((PdfCrossReferenceRevision{revision.primary, std::nullopt}.sections().size()), 1u);
}

TEST(PdfCrossReferenceValues, RawValuesHashesAndMessages) {
    EXPECT_EQ(fromRawValue<PdfCrossReferenceSectionForm>("classic-table"), PdfCrossReferenceSectionForm::classicTable);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceSectionForm>("Classic-Table"), std::nullopt);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceSectionForm>("classic table"), std::nullopt);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceErrorReason>("malformed-field-widths"), std::nullopt);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceErrorReason>("malformed-xref-field-widths"),
              PdfCrossReferenceErrorReason::malformedFieldWidths);

    const auto cases = allCases<PdfCrossReferenceErrorReason>();
    ASSERT_EQ(cases.size(), 37u);
    int limits = 0;
    for (const auto reason : cases) {
        const PdfCrossReferenceError error(reason);
        EXPECT_EQ(error.diagnosticCode().domain(), TeskErrorDomain::pdf);
        limits += error.userMessage() == pdfLimitMessage() ? 1 : 0;
    }
    EXPECT_EQ(limits, 3);
    EXPECT_EQ(PdfCrossReferenceError(PdfCrossReferenceErrorReason::revisionLimitExceeded).diagnosticCode().description(),
              "pdf.revision-limit-exceeded");
    EXPECT_EQ(PdfCrossReferenceError(PdfCrossReferenceErrorReason::revisionLimitExceeded).userMessage(), pdfLimitMessage());
    EXPECT_EQ(PdfCrossReferenceError(PdfCrossReferenceErrorReason::revisionBoundaryViolation).userMessage(),
              pdfSyntaxMessage());

    const PdfCrossReferenceEntry a = PdfFreeEntry{3, 4}, b = PdfFreeEntry{3, 4}, c = PdfInUseEntry{ByteOffset(3), 4};
    EXPECT_EQ(a, b);
    EXPECT_EQ(pdfEntryHash(a), pdfEntryHash(b));
    EXPECT_NE(a, c);

    const PdfObjectProvenance withRevision{rangeOf(1, 2), a, 0}, withoutRevision{rangeOf(1, 2), a, std::nullopt};
    EXPECT_NE(withRevision, withoutRevision);
    EXPECT_NE(std::hash<PdfObjectProvenance>{}(withRevision), std::hash<PdfObjectProvenance>{}(withoutRevision));
}

TEST(PdfRevisionChain, CountAndBoundaries) {
    PdfRevisionChain chain;
    EXPECT_EQ(chain.revisionCount(), 0);
    chain.links = {PdfRevisionLink{0, ByteOffset(90), rangeOf(0, 100), {}},
                   PdfRevisionLink{0, ByteOffset(10), rangeOf(0, 100), {}},
                   PdfRevisionLink{1, ByteOffset(5), rangeOf(0, 50), {}}};
    EXPECT_EQ(chain.revisionCount(), 2);
    EXPECT_EQ(chain.boundary(0), rangeOf(0, 100));
    EXPECT_EQ(chain.boundary(1), rangeOf(0, 50));
    EXPECT_EQ(chain.boundary(-1), std::nullopt);
    EXPECT_EQ(chain.boundary(2), std::nullopt);
}

} // namespace
} // namespace tesk
