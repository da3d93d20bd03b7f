/*
 * Checks the cross-reference data types on hand-made values, without parsing a file. The first
 * test builds two sections that disagree and asks a revision which entry counts for each number.
 * The second runs one sequence of checks over several orders of insertion, so that lookup, refusal
 * of duplicates, iteration and equality must agree whatever order the numbers came in. The last
 * two pin raw values, messages and hashes, and how a chain of links is grouped into revisions.
 */
#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tesk {
namespace {

using namespace tesk::testing;

// Makes a section whose start offset also serves as its mark: the lookup test tells the sections
// apart by range.start() alone, so two sections in one revision need different starts.
PdfCrossReferenceSection sectionWith(std::map<std::int64_t, PdfCrossReferenceEntry> entries, std::int64_t start) {
    PdfCrossReferenceSection section;
    // The map has already sorted the numbers and dropped duplicates, so the result of add() is not
    // looked at here.
    for (auto& [n, e] : entries) section.entries.add(n, e);
    section.size = 100;
    section.range = rangeOf(start, 10);
    return section;
}

// An entry that locates an object wins over a free one, whichever section holds it, and a free
// entry still wins over no entry. When both sections have the object in use, the primary one
// decides: number 1 has offset 5 in the primary and 9 in the stream, and 5 is expected.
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
        // Not compared when no entry is expected, so the 0 in the last case is only a filler.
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
        // Stops the test on a mismatch, because the checks below dereference both optionals.
        ASSERT_EQ(listing.has_value(), c.entry.has_value());
        if (listing) {
            EXPECT_EQ(*listing->entry, *c.entry);
            EXPECT_EQ(listing->section->range.start().rawValue(), c.sectionStart);
        }
    }
    EXPECT_EQ(revision.sections().size(), 2u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((PdfCrossReferenceRevision{revision.primary, std::nullopt}.sections().size()), 1u);
}

// Entries added in runs of ascending numbers, with gaps, then out of order (which switches to
// the hash index), and duplicates in either state: each number is found with its own entry,
// numbers never added are not found, and a duplicate is refused.
TEST(PdfCrossReferenceEntries, FindsWhatWasAddedInAnyOrder) {
    // Gives each number its own offset, for example 1005 for number 5, so that a lookup which
    // lands on a neighbour's entry is noticed and not just one that finds nothing.
    const auto entryFor = [](std::int64_t n) -> PdfCrossReferenceEntry { return PdfInUseEntry{ByteOffset(1000 + n), 0}; };
    const struct {
        const char* name;
        std::vector<std::int64_t> added;
        std::vector<std::int64_t> refused; // tried after `added`, in this order
    } cases[] = {
        {"one run from zero", {0, 1, 2, 3}, {0, 3}},
        {"ascending runs with gaps", {0, 1, 2, 10, 11, 40, 41, 42}, {1, 11, 42}},
        {"run starting late", {7, 8, 9}, {8}},
        {"second subsection before the first", {20, 21, 22, 0, 1, 2}, {0, 21}},
        {"number inside a gap after a later run", {0, 1, 10, 11, 5}, {5, 10, 0}},
        {"descending single numbers", {9, 7, 5, 3, 1}, {3, 9}},
        {"duplicate of the last number", {0, 1, 2}, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfCrossReferenceEntries entries;
        for (const auto n : c.added) EXPECT_TRUE(entries.add(n, entryFor(n))) << n;
        // The sorted copy answers whether a number was added and later supplies the same numbers
        // in ascending order.
        const std::set<std::int64_t> present(c.added.begin(), c.added.end());
        // Run before and after the refused additions. A failing ASSERT leaves only this lambda, so
        // the rest of the case still runs.
        const auto expectFound = [&] {
            EXPECT_EQ(entries.size(), c.added.size());
            // The range reaches below zero and past 42, the highest number in the table, so misses
            // before, between and after the runs are all tried. A new case with numbers from 50 up
            // needs a higher bound.
            for (std::int64_t n = -1; n < 50; ++n) {
                const auto* found = entries.find(n);
                if (present.contains(n)) {
                    ASSERT_NE(found, nullptr) << n;
                    EXPECT_EQ(*found, entryFor(n)) << n;
                } else {
                    EXPECT_EQ(found, nullptr) << n;
                }
            }
        };
        expectFound();
        // A refused duplicate leaves everything as it was, whichever index is in use after it.
        for (const auto n : c.refused) EXPECT_FALSE(entries.add(n, PdfFreeEntry{0, 1})) << n;
        expectFound();
        // Iteration gives them in the order added.
        std::vector<std::int64_t> order;
        for (const auto& [number, entry] : entries) order.push_back(number);
        // The order of insertion survives even when it is not ascending: 20, 21, 22, 0, 1, 2 comes
        // back just so.
        EXPECT_EQ(order, c.added);
        // Equal to the same entries added in ascending order; not equal with one entry changed.
        PdfCrossReferenceEntries sorted;
        for (const auto n : present) sorted.add(n, entryFor(n));
        // Equality ignores the order of insertion, which iteration does not. It is tried from both
        // sides because the two operands may be using different indexes.
        EXPECT_EQ(entries, sorted);
        EXPECT_EQ(sorted, entries);
        PdfCrossReferenceEntries changed;
        // Changes the entry of the number added last and keeps the numbers and the size, so only a
        // comparison of the entries themselves can tell the two apart. The explicit type gives
        // both arms of the conditional the same type.
        for (const auto n : present) changed.add(n, n == c.added.back() ? PdfCrossReferenceEntry{PdfFreeEntry{0, 1}} : entryFor(n));
        EXPECT_NE(entries, changed);
    }
}

TEST(PdfCrossReferenceValues, RawValuesHashesAndMessages) {
    // Raw values are matched exactly: a change of case or a space for the hyphen gives no value.
    EXPECT_EQ(fromRawValue<PdfCrossReferenceSectionForm>("classic-table"), PdfCrossReferenceSectionForm::classicTable);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceSectionForm>("Classic-Table"), std::nullopt);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceSectionForm>("classic table"), std::nullopt);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceErrorReason>("malformed-field-widths"), std::nullopt);
    EXPECT_EQ(fromRawValue<PdfCrossReferenceErrorReason>("malformed-xref-field-widths"),
              PdfCrossReferenceErrorReason::malformedFieldWidths);

    const auto cases = allCases<PdfCrossReferenceErrorReason>();
    // Adding or removing a reason fails here, a reminder to look at its message and at the count
    // of limits below.
    ASSERT_EQ(cases.size(), 40u);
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

    // c repeats the numbers 3 and 4 under another kind of entry, so equality must look at the kind
    // as well as the numbers.
    const PdfCrossReferenceEntry a = PdfFreeEntry{3, 4}, b = PdfFreeEntry{3, 4}, c = PdfInUseEntry{ByteOffset(3), 4};
    EXPECT_EQ(a, b);
    EXPECT_EQ(pdfEntryHash(a), pdfEntryHash(b));
    EXPECT_NE(a, c);

    // Revision 0 is a real revision and must not be taken for an absent one, neither in equality
    // nor in the hash.
    const PdfObjectProvenance withRevision{rangeOf(1, 2), a, 0}, withoutRevision{rangeOf(1, 2), a, std::nullopt};
    EXPECT_NE(withRevision, withoutRevision);
    EXPECT_NE(std::hash<PdfObjectProvenance>{}(withRevision), std::hash<PdfObjectProvenance>{}(withoutRevision));
}

TEST(PdfRevisionChain, CountAndBoundaries) {
    PdfRevisionChain chain;
    EXPECT_EQ(chain.revisionCount(), 0);
    // Three links make two revisions, because the first two share the index 0 and the same
    // boundary.
    chain.links = {PdfRevisionLink{0, ByteOffset(90), rangeOf(0, 100), {}},
                   PdfRevisionLink{0, ByteOffset(10), rangeOf(0, 100), {}},
                   PdfRevisionLink{1, ByteOffset(5), rangeOf(0, 50), {}}};
    EXPECT_EQ(chain.revisionCount(), 2);
    EXPECT_EQ(chain.boundary(0), rangeOf(0, 100));
    EXPECT_EQ(chain.boundary(1), rangeOf(0, 50));
    // An index outside 0 to revisionCount() - 1 gives no boundary.
    EXPECT_EQ(chain.boundary(-1), std::nullopt);
    EXPECT_EQ(chain.boundary(2), std::nullopt);
}

} // namespace
} // namespace tesk
