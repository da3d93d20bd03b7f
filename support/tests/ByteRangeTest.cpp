/*
 * Checks the arithmetic of byte offsets, lengths and ranges, the default input limits, and the
 * texts attached to each error reason. Most tests walk a table of cases, with a SCOPED_TRACE
 * naming the row that fails. A computation without a valid result is expected as std::nullopt,
 * whereas a negative number given straight to a constructor ends the process. The tests keep no
 * state between them except the preferred languages, which the last one sets and clears again.
 */
#include "support/ByteRange.hpp"
#include "support/ByteSourceError.hpp"
#include "support/TeskInputLimits.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace tesk {
namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Stays optional so that refused ranges can be compared as well. Both arguments must be
// non-negative: the ByteOffset and ByteLength constructors end the program on -1 before any range
// is tried.
std::optional<ByteRange> startLength(std::int64_t start, std::int64_t length) {
    return ByteRange::fromStartLength(ByteOffset(start), ByteLength(length));
}

// A range exists if start + length fits in a signed 64-bit integer. int64Max + 0 just fits and
// int64Max + 1 does not. int64Max / 2 + 1 is 2^62, and twice that is 2^63, one more than the
// largest value.
TEST(ByteRange, ConstructionKeepsEndEqualToStartPlusLength) {
    const struct {
        std::int64_t start, length;
        bool built;
    } cases[] = {
        {0, 0, true}, {7, 3, true}, {int64Max, 0, true}, {int64Max, 1, false},
        {int64Max - 1, 1, true}, {1, int64Max, false}, {int64Max / 2 + 1, int64Max / 2 + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
        const auto range = startLength(c.start, c.length);
        ASSERT_EQ(range.has_value(), c.built);
        if (range) {
            EXPECT_EQ(range->start().rawValue(), c.start);
            EXPECT_EQ(range->length().rawValue(), c.length);
            // The sum is formed after the range is known to exist, so it cannot overflow; for
            // signed integers that would be undefined behaviour.
            EXPECT_EQ(range->end().rawValue(), c.start + c.length);
            EXPECT_EQ(range->isEmpty(), c.length == 0);
        }
    }

    // The end is exclusive, so 5..5 is a valid empty range, while 5..4 is refused rather than
    // swapped.
    EXPECT_EQ(ByteRange::fromStartEnd(ByteOffset(5), ByteOffset(5)), startLength(5, 0));
    EXPECT_TRUE(ByteRange::fromStartEnd(ByteOffset(5), ByteOffset(5))->isEmpty());
    EXPECT_EQ(ByteRange::fromStartEnd(ByteOffset(5), ByteOffset(4)), std::nullopt);
    EXPECT_EQ(ByteRange::fromStartEnd(ByteOffset(0), ByteOffset(int64Max)), startLength(0, int64Max));
    EXPECT_EQ(ByteRange(ByteLength(9)), startLength(0, 9));
    EXPECT_EQ(ByteRange(), startLength(0, 0));
}

// Ranges are half-open: 0..10 and 9..10 share byte 9, but 0..10 and 10..20 share nothing.
// Comparing the bounds alone is not enough for empty ranges: for 5..5 and 0..10 both 5 < 10 and 0
// < 5 hold, yet no byte is shared.
TEST(ByteRange, OverlapsOnlyWhenBothNonEmptyAndSharingAByte) {
    const struct {
        std::int64_t aStart, aEnd, bStart, bEnd;
        bool overlap;
    } cases[] = {
        {0, 10, 10, 20, false}, // touching
        {0, 10, 9, 10, true},
        {5, 5, 0, 10, false}, // empty inside
        {0, 10, 0, 10, true},
        {0, 10, 2, 3, true},   // contained
        {3, 3, 3, 3, false},   // both empty at the same place
        {0, 1, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aStart << "," << c.aEnd << " / " << c.bStart << "," << c.bEnd);
        // Dereferenced without a test, so each row needs start <= end.
        const auto a = *ByteRange::fromStartEnd(ByteOffset(c.aStart), ByteOffset(c.aEnd));
        const auto b = *ByteRange::fromStartEnd(ByteOffset(c.bStart), ByteOffset(c.bEnd));
        EXPECT_EQ(a.overlaps(b), c.overlap);
        // Asked from both sides, since the answer must not depend on which range is the receiver.
        EXPECT_EQ(b.overlaps(a), c.overlap);
    }
}

TEST(ByteOffsetAndLength, ArithmeticRefusesNegativeResultsAndOverflow) {
    EXPECT_EQ(ByteOffset::fromRawValue(-1), std::nullopt);
    EXPECT_EQ(ByteLength::fromRawValue(-1), std::nullopt);
    EXPECT_EQ(ByteOffset::fromRawValue(0), ByteOffset::zero);
    EXPECT_EQ(ByteLength::fromRawValue(0), ByteLength::zero);

    EXPECT_EQ(ByteOffset(10).advanced(ByteLength(5)), ByteOffset(15));
    EXPECT_EQ(ByteOffset(int64Max).advanced(ByteLength(1)), std::nullopt);
    // The distance runs from the receiver to the argument. Backwards, from 15 to 10, it would be
    // -5, which a length cannot hold.
    EXPECT_EQ(ByteOffset(10).distance(ByteOffset(15)), ByteLength(5));
    EXPECT_EQ(ByteOffset(15).distance(ByteOffset(10)), std::nullopt);
    EXPECT_EQ(ByteOffset(10).retreated(ByteLength(10)), ByteOffset::zero);
    EXPECT_EQ(ByteOffset(10).retreated(ByteLength(11)), std::nullopt);
    EXPECT_EQ(ByteLength(int64Max).adding(ByteLength(1)), std::nullopt);
    EXPECT_EQ(ByteLength(2).adding(ByteLength(3)), ByteLength(5));

    EXPECT_EQ(ByteLength(7).multiplied(-1), std::nullopt);
    EXPECT_EQ(ByteLength(7).multiplied(0), ByteLength::zero);
    EXPECT_EQ(ByteLength(7).multiplied(3), ByteLength(21));
    // 2^62 times 2 is 2^63, one past the largest signed 64-bit value.
    EXPECT_EQ(ByteLength(int64Max / 2 + 1).multiplied(2), std::nullopt);

    // With a 64-bit size_t the maximum is 2^64 - 1, which does not fit in a signed 64-bit length.
    EXPECT_EQ(ByteLength::fromSize(std::numeric_limits<std::size_t>::max()), std::nullopt);
    EXPECT_LT(ByteOffset(1), ByteOffset(2));
    EXPECT_GE(ByteLength(2), ByteLength(2));
    // The hash has to agree with equality: the two ranges 1+2 collapse into one entry. 2+1 stays
    // separate although it also ends at 3.
    std::unordered_set<ByteRange> ranges{*startLength(1, 2), *startLength(1, 2), *startLength(2, 1)};
    EXPECT_EQ(ranges.size(), 2u);
}

// EXPECT_DEATH runs the statement in a child process and matches the text against its stderr, so
// the test program itself survives.
TEST(ByteOffsetAndLengthDeathTest, NegativeKnownValueStopsTheProgram) {
    EXPECT_DEATH(ByteOffset(-1), "negative byte offset");
    EXPECT_DEATH(ByteLength(-1), "negative byte length");
}

// The defaults are spelled out as numbers, so changing one means changing it here too. The first
// three are 256 MiB, 64 MiB and 1 MiB.
TEST(TeskInputLimits, StandardValuesAndEquality) {
    const TeskInputLimits standard = TeskInputLimits::standard;
    EXPECT_EQ(standard, TeskInputLimits());
    EXPECT_EQ(standard.maximumTotalBytes, 268435456u);
    EXPECT_EQ(standard.maximumAllocationBytes, 67108864u);
    EXPECT_EQ(standard.maximumScanDistanceBytes, 1048576u);
    EXPECT_EQ(standard.maximumNestingDepth, 64);
    EXPECT_EQ(standard.maximumCollectionCount, 65536);
    EXPECT_EQ(standard.maximumTokenCount, 5000000);
    EXPECT_EQ(standard.maximumObjectCount, 500000);
    EXPECT_EQ(standard.maximumDecompressionRatio, 256);
    EXPECT_EQ(standard.maximumCachedObjectStreams, 8);
    EXPECT_EQ(standard.maximumRevisionCount, 1024);
    EXPECT_EQ(standard.maximumPageCount, 10000);

    // Each field takes part in equality.
    const TeskInputLimits changed[] = {
        {.maximumTotalBytes = 1},        {.maximumAllocationBytes = 1},    {.maximumScanDistanceBytes = 1},
        {.maximumNestingDepth = 1},      {.maximumCollectionCount = 1},    {.maximumTokenCount = 1},
        {.maximumObjectCount = 1},       {.maximumDecompressionRatio = 1}, {.maximumCachedObjectStreams = 1},
        {.maximumRevisionCount = 1},     {.maximumPageCount = 1},
    };
    // Each entry sets one field to 1, which is no field's default, and keeps the rest. A new field
    // needs its own entry, because the loop cannot tell that one is absent.
    for (const auto& limits : changed) {
        EXPECT_NE(limits, standard);
    }
}

TEST(ByteSourceError, ReasonsCodesAndMessages) {
    // The messages compared below are the English ones, so the language is fixed first.
    teskSetPreferredLanguages({"en"});
    using R = ByteSourceError::Reason;
    const std::string offsets = "This file's internal byte offsets are not valid.";
    const std::string larger = "This file is larger or more deeply structured than Tesk will process.";
    const struct {
        R reason;
        const char* code;
        std::string message;
    } cases[] = {
        {R::rangeOutOfBounds, "io.range-out-of-bounds", offsets},
        {R::offsetOverflow, "io.offset-overflow", offsets},
        {R::totalSizeLimitExceeded, "io.total-size-limit-exceeded", larger},
        {R::allocationLimitExceeded, "io.allocation-limit-exceeded", larger},
        {R::scanDistanceLimitExceeded, "io.scan-distance-limit-exceeded", larger},
        {R::rangesNotOrderedAndDisjoint, "io.ranges-not-ordered-and-disjoint", offsets},
        {R::sourceChangedAfterOpen, "io.source-changed-after-open",
         "The file changed while Tesk was reading it. Nothing was signed."},
        {R::unreadableSource, "io.unreadable-source", "Tesk could not read this file."},
    };
    // Must hold before the loop, which indexes both lists with the same i. A reason added to the
    // enum fails here until it has a row, and the rows must follow the enum's order.
    ASSERT_EQ(allCases<R>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].code);
        const ByteSourceError error(cases[i].reason);
        EXPECT_EQ(allCases<R>()[i], cases[i].reason);
        EXPECT_EQ(error.diagnosticCode().description(), cases[i].code);
        // The code's name converts back to the reason it was made from.
        EXPECT_EQ(fromRawValue<R>(error.diagnosticCode().name()), cases[i].reason);
        EXPECT_EQ(error.userMessage(), cases[i].message);
        EXPECT_TRUE(error.diagnosticFields().empty());
        EXPECT_EQ(error, ByteSourceError(cases[i].reason));
    }
    // The lookup is case-sensitive: one capital letter is enough to find nothing.
    EXPECT_EQ(fromRawValue<R>("Range-out-of-bounds"), std::nullopt);
    EXPECT_FALSE(ByteSourceError(R::offsetOverflow) == ByteSourceError(R::rangeOutOfBounds));
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
