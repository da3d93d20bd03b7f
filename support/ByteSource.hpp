#pragma once

#include "support/ByteRange.hpp"
#include "support/ByteSourceError.hpp"
#include "support/TeskInputLimits.hpp"

#include "platform/Digest.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tesk {

// What a kind of source implements. The shared tests of every read (cancellation, bounds,
// allocation budget) are made by ByteSource::read before readChecked is called, so a backend
// only ever sees ranges inside its byte count and within the allocation budget.
class ByteSourceBackend {
public:
    virtual ~ByteSourceBackend() = default;

    // Fixed for the life of the source.
    virtual ByteLength byteCount() const noexcept = 0;
    virtual const TeskInputLimits& limits() const noexcept = 0;
    // The bytes of `range` as an owned buffer, or a throw; may be called from several threads.
    virtual std::vector<std::uint8_t> readChecked(ByteRange range) const = 0;
    // The same into `destination`, which is exactly as long as the range. Backends that can
    // fill it directly override this; the default copies what readChecked returns.
    virtual void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const;
    // The bytes of `range` where the backend already holds them, for as long as the backend
    // lives; nothing when they would have to be read.
    virtual std::optional<std::span<const std::uint8_t>> viewChecked(ByteRange range) const;
    // True only when the backend can tell without reading that its bytes are still those it
    // had when it was made (a buffer nobody writes, a file whose size and times are unchanged).
    // A backend that cannot tell says false; a caller that must know then reads the bytes again.
    virtual bool vouchesUnchanged() const noexcept;
};

// Random-access, read-only input bounded by TeskInputLimits: the only way readers get at
// document bytes. A cheap shared handle: copies share one backend, which lives as long as any
// copy does, and may be read from several threads at once. Every read is a cancellation point.
class ByteSource {
public:
    explicit ByteSource(std::shared_ptr<const ByteSourceBackend> backend);

    ByteLength byteCount() const noexcept { return backend_->byteCount(); }
    const TeskInputLimits& limits() const noexcept { return backend_->limits(); }

    // Throws TeskCancellationError(system) when the current task was cancelled, then
    // ByteSourceError rangeOutOfBounds when the range ends beyond byteCount, then
    // allocationLimitExceeded when it is longer than maximumAllocationBytes; then whatever
    // the backend raises.
    std::vector<std::uint8_t> read(ByteRange range) const;
    // The same bytes into a caller's buffer, which must be exactly as long as the range (a
    // shorter or longer one stops the program). Nothing is allocated, so the allocation limit
    // does not apply; cancellation, bounds and the backend's errors do.
    void readInto(ByteRange range, std::span<std::uint8_t> destination) const;
    // The bytes of `range` where the source already holds them in memory, valid for as long as
    // any copy of the source lives; nothing when they would have to be read. rangeOutOfBounds
    // when the range ends beyond byteCount. Not a read: callers that loop check cancellation.
    std::optional<std::span<const std::uint8_t>> view(ByteRange range) const;
    // Whether the backend vouches that its bytes have not changed since it was made: a check
    // of identity, not of contents, so it reads nothing.
    bool vouchesUnchanged() const noexcept { return backend_->vouchesUnchanged(); }
    // Hands `each` the bytes of `range` in order, in pieces of at most 1 MiB (and at most
    // maximumAllocationBytes): lent where the source holds them, otherwise read into one reused
    // buffer that is valid only during the call. rangeOutOfBounds before anything is read; each
    // piece is a cancellation point.
    void forEachPiece(ByteRange range, const std::function<void(std::span<const std::uint8_t>)>& each) const;
    // Appends the bytes of `range` to `output` in the same pieces, read straight into it (or
    // copied from a lent view), and hands `each`, when given, every piece just appended, while
    // it is still in the cache. The caller reserves the room, so no piece moves the buffer.
    void appendTo(ByteRange range, std::vector<std::uint8_t>& output,
                  const std::function<void(std::span<const std::uint8_t>)>& each = {}) const;

    // [0, byteCount).
    ByteRange fullRange() const noexcept { return ByteRange(byteCount()); }
    // offsetOverflow when offset + length overflows, then rangeOutOfBounds beyond byteCount.
    ByteRange checkedRange(ByteOffset offset, ByteLength length) const;
    // offsetOverflow when either integer is negative, then as checkedRange.
    ByteRange checkedIntegerRange(std::int64_t offset, std::int64_t length) const;
    // rangeOutOfBounds when the range ends beyond byteCount.
    void validateRangeEnd(const ByteRange& range) const;

    // The offset of the first occurrence of `pattern` in the window that starts at `start`
    // and reaches at most `maximumDistance` bytes further (never beyond byteCount); nothing
    // when it does not occur entirely inside the window. scanDistanceLimitExceeded when the
    // distance exceeds maximumScanDistanceBytes (before anything is read); rangeOutOfBounds
    // when `start` lies beyond byteCount, offsetOverflow when it is negative. The window is
    // read in one read. An empty pattern or a negative distance stops the program.
    std::optional<ByteOffset> firstRange(std::span<const std::uint8_t> pattern, std::int64_t start,
                                         std::int64_t maximumDistance) const;
    std::optional<ByteOffset> firstRange(std::string_view pattern, std::int64_t start,
                                         std::int64_t maximumDistance) const;
    // The offset of the last occurrence of `pattern` in the window that ends at `end` and
    // starts at most `maximumDistance` bytes before it (never before 0). rangeOutOfBounds
    // when `end` is negative or lies beyond byteCount; otherwise as firstRange.
    std::optional<ByteOffset> lastRange(std::span<const std::uint8_t> pattern, std::int64_t end,
                                        std::int64_t maximumDistance) const;
    std::optional<ByteOffset> lastRange(std::string_view pattern, std::int64_t end,
                                        std::int64_t maximumDistance) const;

    // SHA-256 of the bytes of all ranges concatenated in list order. The whole list is checked
    // before anything is read: rangesNotOrderedAndDisjoint when a range starts before the
    // previous one ends (touching and empty ranges are fine), rangeOutOfBounds when one ends
    // beyond byteCount. Bytes the source holds in memory are digested where they lie; others
    // are read in chunks of at most 1 MiB into one buffer.
    std::vector<std::uint8_t> sha256Digest(std::span<const ByteRange> ranges) const;
    // The same over a hash state of any algorithm (moved in, finished here).
    std::vector<std::uint8_t> updateHash(std::span<const ByteRange> ranges, PlatformDigest state) const;

protected:
    std::shared_ptr<const ByteSourceBackend> backend_;
};

// A source over bytes in memory. The bytes are shared, never copied on construction; each
// read returns a copy of its range. Nothing may write the buffer while a source over it lives,
// so the source vouches for its bytes.
class DataByteSource : public ByteSource {
public:
    // totalSizeLimitExceeded when the buffer is larger than maximumTotalBytes.
    DataByteSource(std::vector<std::uint8_t> data, const TeskInputLimits& limits);
    // A slice of a buffer held elsewhere; the source's byte 0 is the slice's first byte.
    // rangeOutOfBounds when the slice ends beyond the buffer, then as above.
    DataByteSource(std::shared_ptr<const std::vector<std::uint8_t>> storage, ByteRange slice,
                   const TeskInputLimits& limits);
};

} // namespace tesk
