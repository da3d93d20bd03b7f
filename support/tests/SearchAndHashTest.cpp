/*
 * Exercises the search and hashing operations of byte sources, in memory and on disk. The search
 * tests share one 2000-byte document with three markers and probe window edges one byte either
 * side of a match. The hashing tests compare digests of selected ranges with an independently
 * computed SHA-256 of the same bytes joined together. Other tests pin down which error is reported
 * for bad arguments, and that argument errors win over a pending cancellation.
 */
#include "support/ByteSource.hpp"
#include "support/FileByteSource.hpp"

#include "platform/Cancellation.hpp"
#include "support/tests/ByteSourceTestSupport.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace tesk {
namespace {

using testing_support::patternBytes;
using testing_support::TemporaryDirectory;
using testing_support::hex;
using testing_support::sha256sum;
using testing_support::writeFile;
using testing_support::range;
using testing_support::reasonOf;
using Reason = ByteSourceError::Reason;

// Unwraps the offset so results compare directly with the plain integers in the case tables; no
// match stays an empty optional.
std::optional<std::int64_t> raw(std::optional<ByteOffset> offset) {
    return offset ? std::optional(offset->rawValue()) : std::nullopt;
}

// "xx%%EOFxxx%%EOFxxxx" laid out at known offsets inside 2000 bytes of filler.
std::vector<std::uint8_t> documentWithMarkers() {
    // Markers occupy [100, 105), [1500, 1505) and [1900, 1905); the window cases below are derived
    // from these bounds. Copying 5 characters leaves out the literal's terminating NUL.
    std::vector<std::uint8_t> bytes(2000, '.');
    for (const std::size_t at : {100u, 1500u, 1900u}) {
        std::copy_n("%%EOF", 5, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return bytes;
}

TEST(ByteSourceSearch, LastRangeFindsTheLatestOccurrenceInsideItsWindow) {
    const DataByteSource source(documentWithMarkers(), TeskInputLimits::standard);
    // The window is [end - distance, end) and must hold the whole match. With end 1800, distance
    // 300 starts at 1500 and finds the marker there, while 299 starts at 1501 and cuts off its
    // first byte. End 1904 falls one byte short of the last marker's end at 1905.
    const struct {
        std::int64_t end, distance;
        std::optional<std::int64_t> found;
    } cases[] = {
        {2000, 1024, 1900},  // the later of two in the window
        {1904, 1024, 1500},  // the one at 1900 does not end inside the window
        {1905, 1024, 1900},
        {2000, 400, 1900},
        {2000, 99, std::nullopt},
        {600, 1024, 100},    // a window that would start before 0 starts at 0
        {104, 1024, std::nullopt},
        {1800, 299, std::nullopt}, // the occurrence straddles the window's start
        {1800, 300, 1500},
        {0, 1024, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << c.end << " distance " << c.distance);
        EXPECT_EQ(raw(source.lastRange("%%EOF", c.end, c.distance)), c.found);
    }
}

TEST(ByteSourceSearch, FirstRangeFindsTheEarliestOccurrenceInsideItsWindow) {
    const DataByteSource source(documentWithMarkers(), TeskInputLimits::standard);
    // Here the window is [start, start + distance). From 101, a distance of 1404 reaches 1505,
    // just enough for the marker at 1500; 1403 stops at 1504 and finds nothing.
    const struct {
        std::int64_t start, distance;
        std::optional<std::int64_t> found;
    } cases[] = {
        {0, 2000, 100},
        {101, 2000, 1500},
        {101, 1403, std::nullopt}, // the occurrence would end beyond the window
        {101, 1404, 1500},
        {1900, 1000000, 1900},     // the window stops at the end of the source
        {2000, 1024, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " distance " << c.distance);
        EXPECT_EQ(raw(source.firstRange("%%EOF", c.start, c.distance)), c.found);
    }
}

TEST(ByteSourceSearch, RefusedWindows) {
    // The scan budget is lowered to 1024 so that 1025 is the smallest distance over it.
    const DataByteSource source(documentWithMarkers(), TeskInputLimits{.maximumScanDistanceBytes = 1024});
    // Negative positions do not share one reason: a start of -1 reports offsetOverflow, whereas
    // INT64_MIN and a negative end report rangeOutOfBounds.
    const struct {
        const char* name;
        std::function<void()> search;
        Reason reason;
    } cases[] = {
        {"last: end beyond the source", [&] { source.lastRange("%%EOF", 2001, 10); }, Reason::rangeOutOfBounds},
        {"last: negative end", [&] { source.lastRange("%%EOF", -1, 10); }, Reason::rangeOutOfBounds},
        {"last: distance over budget", [&] { source.lastRange("%%EOF", 2000, 1025); },
         Reason::scanDistanceLimitExceeded},
        {"first: start beyond the source", [&] { source.firstRange("%%EOF", 2001, 10); }, Reason::rangeOutOfBounds},
        {"first: most negative start", [&] { source.firstRange("%%EOF", INT64_MIN, 10); },
         Reason::rangeOutOfBounds},
        {"first: negative start", [&] { source.firstRange("%%EOF", -1, 10); }, Reason::offsetOverflow},
        {"first: distance over budget", [&] { source.firstRange("%%EOF", 0, 1025); },
         Reason::scanDistanceLimitExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reasonOf(c.search), c.reason);
    }
    // The budget is tested before anything is read: no cancellation is seen.
    std::stop_source stop;
    PlatformCancellationScope scope(stop.get_token());
    stop.request_stop();
    // Both calls run with the stop already requested. Distance 1025 is refused for its size, while
    // 1024 is within budget, gets past that check and meets the cancellation.
    EXPECT_EQ(reasonOf([&] { source.lastRange("%%EOF", 2000, 1025); }), Reason::scanDistanceLimitExceeded);
    EXPECT_THROW(source.lastRange("%%EOF", 2000, 1024), TeskCancellationError);
}

// These are broken preconditions rather than reportable errors, so the process ends instead of
// throwing. The DeathTest suffix makes GoogleTest run this suite ahead of ordinary ones, and each
// statement dies in a child process whose error output must match the given text.
TEST(ByteSourceSearchDeathTest, EmptyPatternOrNegativeDistanceStopsTheProgram) {
    const DataByteSource source(documentWithMarkers(), TeskInputLimits::standard);
    EXPECT_DEATH(source.lastRange("", 2000, 10), "empty pattern");
    EXPECT_DEATH(source.firstRange("%%EOF", 0, -1), "negative distance");
}

TEST(ByteSourceHash, RangesAgreeWithSha256sumOfTheConcatenatedBytes) {
    // Declared before the file source, so it is destroyed after it.
    TemporaryDirectory directory;
    // Larger than one hashing chunk, so ranges are read in several pieces.
    const auto bytes = patternBytes(3 * 1048576 + 12345);
    writeFile(directory / "doc.pdf", bytes);
    const FileByteSource file(directory / "doc.pdf", TeskInputLimits::standard);
    const DataByteSource memory(bytes, TeskInputLimits{.maximumAllocationBytes = 1000});

    // The signature gap case skips the 12000 bytes from 1048000 up to 1060000, as a signed
    // document skips its own signature. Ranges may touch, and an empty range at the previous end
    // adds nothing. No ranges must give the digest of an empty file.
    const struct {
        const char* name;
        std::vector<ByteRange> ranges;
    } cases[] = {
        {"no ranges", {}},
        {"whole file", {range(0, static_cast<std::int64_t>(bytes.size()))}},
        {"signature gap", {range(0, 1048000), range(1060000, static_cast<std::int64_t>(bytes.size()))}},
        {"touching and empty", {range(0, 10), range(10, 20), range(20, 20), range(2000000, 2100000)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> concatenated;
        for (const auto& r : c.ranges) {
            concatenated.insert(concatenated.end(), bytes.begin() + r.start().rawValue(),
                                bytes.begin() + r.end().rawValue());
        }
        writeFile(directory / "expected.bin", concatenated);
        const auto expected = sha256sum(directory / "expected.bin");
        // 32 digest bytes make 64 hex characters. Stopping here separates a failure to obtain the
        // reference digest from a wrong result by the code under test.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(hex(file.sha256Digest(c.ranges)), expected);
        EXPECT_EQ(hex(memory.sha256Digest(c.ranges)), expected); // small allocation budget: small chunks
    }

    const std::vector<ByteRange> ranges{range(0, 10), range(10, 20)};
    // updateHash feeds the ranges into the digest it is given and returns it, so other algorithms
    // work too. Two touching ranges must equal one pass over the first 20 bytes.
    EXPECT_EQ(memory.updateHash(ranges, PlatformDigest(PlatformDigestAlgorithm::sha512)),
              PlatformDigest::digest(PlatformDigestAlgorithm::sha512, std::span(bytes).first(20)));
}

TEST(ByteSourceHash, RangesMustBeOrderedDisjointAndInsideTheSource) {
    const DataByteSource source(patternBytes(100), TeskInputLimits::standard);
    // Each range must start at or after the end of the one before it. This holds for empty ranges
    // as well: [5, 5) after [0, 10) is refused although it shares no byte. The last case ends at
    // 101 in a source of 100 bytes.
    const struct {
        const char* name;
        std::vector<ByteRange> ranges;
        Reason reason;
    } cases[] = {
        {"reversed", {range(10, 20), range(0, 10)}, Reason::rangesNotOrderedAndDisjoint},
        {"overlapping", {range(0, 10), range(5, 20)}, Reason::rangesNotOrderedAndDisjoint},
        {"empty range before the previous end", {range(0, 10), range(5, 5)}, Reason::rangesNotOrderedAndDisjoint},
        {"beyond the end", {range(0, 10), range(90, 101)}, Reason::rangeOutOfBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reasonOf([&] { source.sha256Digest(c.ranges); }), c.reason);
    }
    // Checked before anything is read: a cancelled task sees the range error.
    std::stop_source stop;
    PlatformCancellationScope scope(stop.get_token());
    stop.request_stop();
    // With the stop already requested, the reversed ranges still report their ordering error; the
    // valid range on the next line gets as far as reading and throws the cancellation.
    EXPECT_EQ(reasonOf([&] { source.sha256Digest(cases[0].ranges); }), Reason::rangesNotOrderedAndDisjoint);
    EXPECT_THROW(source.sha256Digest(std::vector{range(0, 1)}), TeskCancellationError);
}

TEST(ByteSourceHash, FileChangedBetweenChunksFails) {
    TemporaryDirectory directory;
    writeFile(directory / "doc.pdf", patternBytes(3 * 1048576));
    const FileByteSource source(directory / "doc.pdf", TeskInputLimits::standard);
    // The source is opened at 3 MiB and the file then shrinks to 2 MiB before hashing starts. The
    // shrink must follow construction, or the source would simply open a smaller file. Hashing
    // must report the change rather than return a digest of the bytes that remain.
    std::filesystem::resize_file(directory / "doc.pdf", 2 * 1048576);
    EXPECT_EQ(reasonOf([&] { source.sha256Digest(std::vector{source.fullRange()}); }),
              Reason::sourceChangedAfterOpen);
}

} // namespace
} // namespace tesk
