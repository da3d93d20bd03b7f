#pragma once

#include "support/ByteRange.hpp"
#include "support/ByteSourceError.hpp"
#include "support/TeskInputLimits.hpp"

#include <cstdint>
#include <memory>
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

    // [0, byteCount).
    ByteRange fullRange() const noexcept { return ByteRange(byteCount()); }
    // offsetOverflow when offset + length overflows, then rangeOutOfBounds beyond byteCount.
    ByteRange checkedRange(ByteOffset offset, ByteLength length) const;
    // offsetOverflow when either integer is negative, then as checkedRange.
    ByteRange checkedIntegerRange(std::int64_t offset, std::int64_t length) const;
    // rangeOutOfBounds when the range ends beyond byteCount.
    void validateRangeEnd(const ByteRange& range) const;

protected:
    std::shared_ptr<const ByteSourceBackend> backend_;
};

// A source over bytes in memory. The bytes are shared, never copied on construction; each
// read returns a copy of its range.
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
