/*
 * Checks the read contract of byte sources over a known byte pattern, once for bytes in memory and
 * once for a file, and then what is particular to each kind. The parameterised tests get their
 * source from open(), which picks the kind by the test parameter and returns it as the common
 * ByteSource, so one test body serves both. Failures are compared by reason: reasonOf runs an
 * action and returns the reason of a ByteSourceError, or nothing. Cancellation is a separate
 * exception type and is caught on its own. The later tests cover slices of a shared buffer, paths
 * refused on opening, changes made after opening, and the lifetime of the descriptor.
 */
#include "support/ByteSource.hpp"
#include "support/FileByteSource.hpp"

#include "platform/Cancellation.hpp"
#include "support/tests/ByteSourceTestSupport.hpp"
#include "support/tests/TestFiles.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace tesk {
namespace {

using testing_support::openDescriptorCount;
using testing_support::patternBytes;
using testing_support::TemporaryDirectory;
using testing_support::writeFile;
using testing_support::range;
using testing_support::reasonOf;
using Reason = ByteSourceError::Reason;

// The expected bytes for the half-open range start..end, which needs start <= end <= bytes.size().
// The casts are there because iterator offsets are signed.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t end) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Both kinds of source over the same 100 bytes, so the shared read contract is tested once.
class EverySource : public testing::TestWithParam<bool> {
protected:
    // A false parameter gives the memory source, true the file source. Both are converted to
    // ByteSource on return, so the tests also show that each kind keeps its behaviour through that
    // type.
    ByteSource open(const TeskInputLimits& limits = TeskInputLimits::standard) {
        if (!GetParam()) {
            return DataByteSource(bytes_, limits);
        }
        // Written before the source is opened, since a write afterwards would count as a change
        // and fail the next read.
        writeFile(directory_ / "source.bin", bytes_);
        return FileByteSource(directory_ / "source.bin", limits);
    }

    // A member rather than a local of open(), so that it outlives the sources held by a test body.
    TemporaryDirectory directory_;
    std::vector<std::uint8_t> bytes_ = patternBytes(100);
};

TEST_P(EverySource, ReadsAndRangeTestsInOrder) {
    const auto source = open(TeskInputLimits{.maximumAllocationBytes = 10});
    EXPECT_EQ(source.byteCount(), ByteLength(100));
    EXPECT_EQ(source.fullRange(), range(0, 100));
    EXPECT_EQ(source.limits().maximumAllocationBytes, 10u);

    EXPECT_EQ(source.read(range(0, 10)), slice(bytes_, 0, 10));
    EXPECT_EQ(source.read(range(95, 100)), slice(bytes_, 95, 100));
    EXPECT_TRUE(source.read(range(100, 100)).empty());

    // With a budget of 10, 90..100 asks for exactly 10 bytes and passes, while 0..11 asks for 11.
    // An empty range must still lie within the source: 100..100 was read above, but 1000..1000 is
    // refused.
    const struct {
        std::int64_t start, end;
        std::optional<Reason> reason;
    } cases[] = {
        {100, 101, Reason::rangeOutOfBounds},
        {0, 11, Reason::allocationLimitExceeded},
        {50, 150, Reason::rangeOutOfBounds}, // the bound test comes before the budget
        {90, 100, std::nullopt},
        {1000, 1000, Reason::rangeOutOfBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        EXPECT_EQ(reasonOf([&] { source.read(range(c.start, c.end)); }), c.reason);
    }
}

TEST_P(EverySource, ReadsIntoACallersBuffer) {
    // Nothing is allocated, so a range above the allocation budget is read as well.
    const auto source = open(TeskInputLimits{.maximumAllocationBytes = 10});
    const struct {
        std::int64_t start, end;
        std::optional<Reason> reason;
    } cases[] = {
        {0, 100, std::nullopt}, {37, 38, std::nullopt}, {100, 100, std::nullopt},
        {100, 101, Reason::rangeOutOfBounds}, {50, 150, Reason::rangeOutOfBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        // As long as the range, also for the refused rows. The filler is not zero, so bytes left
        // unwritten are not mistaken for zeros that were read.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.end - c.start), 0xEE);
        EXPECT_EQ(reasonOf([&] { source.readInto(range(c.start, c.end), buffer); }), c.reason);
        if (!c.reason) {
            EXPECT_EQ(buffer, slice(bytes_, static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.end)));
        }
    }
    std::stop_source stop;
    // The read takes no stop token; it finds the one this scope sets for the thread. The scope
    // comes after the loop so that the earlier reads run uncancelled.
    PlatformCancellationScope scope(stop.get_token());
    stop.request_stop();
    // The buffer fits the range and the range is valid, which leaves cancellation as the cause of
    // the throw.
    std::vector<std::uint8_t> buffer(1);
    EXPECT_THROW(source.readInto(range(0, 1), buffer), TeskCancellationError);
}

TEST_P(EverySource, LendsViewsOnlyOfBytesHeldInMemory) {
    const auto source = open();
    // Both kinds vouch for bytes nobody changed.
    EXPECT_TRUE(source.vouchesUnchanged());
    const auto view = source.view(range(10, 30));
    // An empty result is not an error: a file source has no bytes in memory to lend, and a caller
    // has to read them instead.
    if (GetParam()) {
        EXPECT_FALSE(view);
    } else {
        ASSERT_TRUE(view);
        EXPECT_EQ(std::vector<std::uint8_t>(view->begin(), view->end()), slice(bytes_, 10, 30));
    }
    // Byte 100 does not exist, so both kinds throw. The file source does so too, although it would
    // lend no view for a valid range either.
    EXPECT_EQ(reasonOf([&] { source.view(range(90, 101)); }), Reason::rangeOutOfBounds);
}

TEST_P(EverySource, HandsOutPiecesInOrderWithinTheBudget) {
    const auto source = open(TeskInputLimits{.maximumAllocationBytes = 10});
    std::vector<std::uint8_t> joined;
    std::size_t longest = 0;
    // 5..96 is 91 bytes, so with at most 10 per piece it takes at least ten calls. The joined
    // bytes reveal a gap, a repeat or a wrong order.
    source.forEachPiece(range(5, 96), [&](std::span<const std::uint8_t> piece) {
        joined.insert(joined.end(), piece.begin(), piece.end());
        longest = std::max(longest, piece.size());
    });
    EXPECT_EQ(joined, slice(bytes_, 5, 96));
    // Exactly 10, not just at most 10: at least one piece uses the whole budget.
    EXPECT_EQ(longest, 10u);
    int calls = 0;
    // The whole range is checked before the first piece goes out, so a consumer does not receive
    // part of a range that turns out to be bad.
    EXPECT_EQ(reasonOf([&] { source.forEachPiece(range(0, 101), [&](auto) { ++calls; }); }), Reason::rangeOutOfBounds);
    EXPECT_EQ(calls, 0);
}

TEST_P(EverySource, CheckedRanges) {
    const auto source = open();
    EXPECT_EQ(source.checkedRange(ByteOffset(10), ByteLength(90)), range(10, 100));
    EXPECT_EQ(source.checkedIntegerRange(100, 0), range(100, 100));
    // offsetOverflow is for numbers that form no range at all: a negative one, or 1 + int64 max.
    // 10 + 91 = 101 is a proper range but ends past byte 100, and 101 + 0 is out of bounds
    // although it is empty.
    const struct {
        std::int64_t offset, length;
        Reason reason;
    } cases[] = {
        {-1, 1, Reason::offsetOverflow}, // not rangeOutOfBounds
        {0, -1, Reason::offsetOverflow},
        {1, std::numeric_limits<std::int64_t>::max(), Reason::offsetOverflow},
        {10, 91, Reason::rangeOutOfBounds},
        {101, 0, Reason::rangeOutOfBounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(reasonOf([&] { source.checkedIntegerRange(c.offset, c.length); }), c.reason);
    }
    // The range already exists here, so what is left to test is its end: 101 against a size of
    // 100.
    EXPECT_EQ(reasonOf([&] { source.validateRangeEnd(range(0, 101)); }), Reason::rangeOutOfBounds);
}

TEST_P(EverySource, EveryReadIsACancellationPointTestedFirst) {
    const auto source = open(TeskInputLimits{.maximumAllocationBytes = 10});
    std::stop_source stop;
    PlatformCancellationScope scope(stop.get_token());
    // A scope whose stop has not been requested leaves reads alone.
    EXPECT_NO_THROW(source.read(range(0, 1)));
    stop.request_stop();
    // Uncancelled, these four would end differently: one byte, no bytes, out of bounds, and over
    // the budget of 10. All must raise the cancellation instead, which puts that test ahead of the
    // others, even for an empty range.
    for (const auto& r : {range(0, 1), range(0, 0), range(50, 150), range(0, 50)}) {
        try {
            source.read(r);
            ADD_FAILURE() << "read in a cancelled task";
        } catch (const TeskCancellationError& error) {
            EXPECT_EQ(error.origin, TeskCancellationError::Origin::system);
        }
    }
}

TEST_P(EverySource, CopiesShareTheSourceAcrossThreads) {
    // Held in an optional so that the original can be destroyed while the copy is still in use.
    std::optional<ByteSource> original(open());
    const ByteSource copy = *original;
    original.reset();
    std::vector<std::thread> readers;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The references stay valid
        // because the threads are joined before the locals go.
        readers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Lies in 0..89, so start + 10 is at most 99 and each read stays within the 100
                // bytes. For t = 3 and i = 80 it is 101 % 90 = 11.
                const auto start = (t * 7 + i) % 90;
                if (copy.read(range(start, start + 10)) != slice(bytes_, start, start + 10)) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches, 0);
}

// Bool() yields false and true; the names must match the branches in open(), where false is the
// memory source.
INSTANTIATE_TEST_SUITE_P(DataAndFile, EverySource, testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Data"; });

TEST(DataByteSource, SizeBudgetAndSlices) {
    const auto bytes = patternBytes(10);
    // The total budget is inclusive: 10 bytes pass with a limit of 10 and are refused with 9.
    EXPECT_NO_THROW(DataByteSource(bytes, TeskInputLimits{.maximumTotalBytes = 10}));
    EXPECT_EQ(reasonOf([&] { DataByteSource(bytes, TeskInputLimits{.maximumTotalBytes = 9}); }),
              Reason::totalSizeLimitExceeded);
    EXPECT_NO_THROW(DataByteSource({}, TeskInputLimits{.maximumTotalBytes = 0}));

    // A slice of a buffer held elsewhere reads from its own offset 0, without a copy of the buffer.
    const auto storage = std::make_shared<const std::vector<std::uint8_t>>(patternBytes(50));
    const DataByteSource sliced(storage, range(20, 30), TeskInputLimits::standard);
    // One owner is the local pointer, the other the source. Had the bytes been copied instead, the
    // count would still be 1.
    EXPECT_EQ(storage.use_count(), 2);
    EXPECT_EQ(sliced.byteCount(), ByteLength(10));
    // Offset 0 of the slice is byte 20 of the buffer, so 0..10 reads 20..30.
    EXPECT_EQ(sliced.read(range(0, 10)), slice(*storage, 20, 30));
    // Byte 30 exists in the buffer, but the slice ends before it. The bound is the slice's length,
    // not that of the storage behind it.
    EXPECT_EQ(reasonOf([&] { sliced.read(range(0, 11)); }), Reason::rangeOutOfBounds);
    EXPECT_EQ(reasonOf([&] { DataByteSource(storage, range(45, 51), TeskInputLimits::standard); }),
              Reason::rangeOutOfBounds);
    EXPECT_EQ(reasonOf([&] { DataByteSource(storage, range(0, 50), TeskInputLimits{.maximumTotalBytes = 49}); }),
              Reason::totalSizeLimitExceeded);
}

TEST(FileByteSource, RefusesWhatIsNotARegularFileWithinTheBudget) {
    TemporaryDirectory directory;
    writeFile(directory / "ten.bin", patternBytes(10));
    // No process opens the other end. A plain blocking open for reading would wait for a writer
    // and hang the test.
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    // A relative target is resolved from the link's own directory, so the bare name finds the file
    // beside it.
    std::filesystem::create_symlink("ten.bin", directory / "link");
    std::filesystem::create_symlink("missing", directory / "dangling");
    const auto descriptorsBefore = openDescriptorCount();

    const struct {
        std::filesystem::path path;
        std::uint64_t maximumTotalBytes;
        std::optional<Reason> reason;
    } cases[] = {
        {directory / "ten.bin", 10, std::nullopt},
        {directory / "ten.bin", 9, Reason::totalSizeLimitExceeded},
        {directory / "link", 10, std::nullopt}, // links are followed
        {directory.path(), 10, Reason::unreadableSource},
        {directory / "missing", 10, Reason::unreadableSource},
        {directory / "dangling", 10, Reason::unreadableSource},
        {directory / "fifo", 10, Reason::unreadableSource}, // refused without waiting for a writer
        {"/dev/null", 10, Reason::unreadableSource},
        {"", 10, Reason::unreadableSource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The source is a temporary, gone at the end of the statement, so rows that open
        // successfully also give their descriptor back before the count below.
        EXPECT_EQ(reasonOf([&] { FileByteSource(c.path, TeskInputLimits{.maximumTotalBytes = c.maximumTotalBytes}); }),
                  c.reason);
    }
    // A refused path may already have been opened when it is turned down; its descriptor must be
    // closed on that way out too.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

TEST(FileByteSource, UnreadableWithoutPermission) {
    // Permission bits do not stop root from reading, so the open would succeed and the expectation
    // below would fail.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    TemporaryDirectory directory;
    writeFile(directory / "secret.bin", patternBytes(10));
    std::filesystem::permissions(directory / "secret.bin", std::filesystem::perms::none);
    EXPECT_EQ(reasonOf([&] { FileByteSource(directory / "secret.bin", TeskInputLimits::standard); }),
              Reason::unreadableSource);
}

// Every change after open fails the next read, even of bytes that are still there.
TEST(FileByteSource, NoticesEveryChangeAfterOpen) {
    TemporaryDirectory directory;
    const auto path = directory / "doc.pdf";
    const struct {
        const char* name;
        void (*change)(const std::filesystem::path&);
    } cases[] = {
        {"truncated", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 50); }},
        {"appended", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 101); }},
        {"touched",
         [](const std::filesystem::path& p) {
             // The first entry is the access time, left as it is by UTIME_OMIT; the second sets a
             // new modification time. Content and size stay the same.
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"rewritten in place with the old modification time",
         [](const std::filesystem::path& p) {
             // The keyword struct is needed because stat is also the name of a function.
             struct stat before {};
             ASSERT_EQ(::stat(p.c_str(), &before), 0);
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // Overwrites the single byte at offset 3, so the size stays 100.
             ASSERT_EQ(::pwrite(fd, "X", 1, 3), 1);
             ::close(fd);
             // With the old times put back, size and modification time look untouched. The status
             // change time still gives the write away: the system updates it, and utimensat cannot
             // set it.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"permissions changed",
         [](const std::filesystem::path& p) { std::filesystem::permissions(p, std::filesystem::perms::owner_read); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, patternBytes(100));
        const FileByteSource source(path, TeskInputLimits::standard);
        // Read and vouched for before the change, so that the failures below can be put down to
        // the change.
        EXPECT_EQ(source.read(range(0, 10)), slice(patternBytes(100), 0, 10));
        EXPECT_TRUE(source.vouchesUnchanged());
        c.change(path);
        // The signing act relies on this instead of hashing the file again.
        EXPECT_FALSE(source.vouchesUnchanged());
        EXPECT_EQ(reasonOf([&] { source.read(range(0, 10)); }), Reason::sourceChangedAfterOpen);
        // An empty read needs no bytes, yet it reports the change as well.
        EXPECT_EQ(reasonOf([&] { source.read(range(0, 0)); }), Reason::sourceChangedAfterOpen);
        std::vector<std::uint8_t> buffer(10);
        EXPECT_EQ(reasonOf([&] { source.readInto(range(0, 10), buffer); }), Reason::sourceChangedAfterOpen);
        // Removing a file needs write permission on its directory, not on the file, so this works
        // even after the row that made it read-only. The next row then starts from a new file.
        std::filesystem::remove(path);
    }
}

TEST(FileByteSource, DescriptorLivesAsLongAsTheLastCopy) {
    TemporaryDirectory directory;
    writeFile(directory / "doc.pdf", patternBytes(10));
    const auto before = openDescriptorCount();
    {
        // Declared outside the inner block so that the copy outlives the source it was made from.
        std::optional<ByteSource> copy;
        {
            const FileByteSource source(directory / "doc.pdf", TeskInputLimits::standard);
            copy = source;
            // One more, not two: the copy shares the descriptor instead of duplicating it.
            EXPECT_EQ(openDescriptorCount(), before + 1);
        }
        // The source it was copied from is gone by now, so the copy alone keeps the file open.
        EXPECT_EQ(copy->read(range(0, 10)), patternBytes(10));
    }
    // The last copy has left its scope, and the descriptor is closed with it.
    EXPECT_EQ(openDescriptorCount(), before);
}

} // namespace
} // namespace tesk
