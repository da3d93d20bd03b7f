/*
 * Serves byte ranges of a read-only source, with each limit tested before the backend behind it is
 * asked for bytes. Calls on ByteSource check cancellation, bounds and budgets as the call
 * requires, then pass the range on to a shared backend, which does no checks of its own for
 * in-memory data. Longer work, such as hashing or appending, is cut into pieces that are lent from
 * memory where possible and otherwise read. The searches load one bounded window with a single
 * read and translate the match back into a source offset. Failed checks on ranges and limits
 * surface as ByteSourceError, broken preconditions go to teskPrecondition.
 */
#include "support/ByteSource.hpp"

#include <algorithm>

namespace tesk {

namespace {

using Reason = ByteSourceErrorReason;

// Serves a slice of a shared buffer. Nothing here changes after construction, so concurrent reads
// need no lock. Ranges arrive relative to the slice and are not checked again, so callers must
// have validated them against byteCount().
class DataBackend final : public ByteSourceBackend {
public:
    DataBackend(std::shared_ptr<const std::vector<std::uint8_t>> storage, ByteRange slice, const TeskInputLimits& limits)
        : storage_(std::move(storage)), slice_(slice), limits_(limits) {}

    ByteLength byteCount() const noexcept override { return slice_.length(); }
    const TeskInputLimits& limits() const noexcept override { return limits_; }

    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        const auto view = slice(range);
        return std::vector<std::uint8_t>(view.begin(), view.end());
    }
    void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const override {
        const auto view = slice(range);
        std::copy(view.begin(), view.end(), destination.begin());
    }
    std::optional<std::span<const std::uint8_t>> viewChecked(ByteRange range) const override { return slice(range); }
    bool vouchesUnchanged() const noexcept override { return true; }

private:
    // Shifts a range from slice to buffer coordinates: with the slice [100, 150), the range [10,
    // 15) becomes 5 bytes at 110. The sum cannot overflow or leave the buffer, because the range
    // ends within the slice and makeDataBackend has checked that the slice ends within the buffer.
    std::span<const std::uint8_t> slice(ByteRange range) const {
        return std::span(*storage_).subspan(static_cast<std::size_t>(slice_.start().rawValue() + range.start().rawValue()),
                                            static_cast<std::size_t>(range.length().rawValue()));
    }

    // Shared ownership keeps the bytes alive for spans lent by viewChecked, even after the creator
    // lets go of the buffer.
    std::shared_ptr<const std::vector<std::uint8_t>> storage_;
    ByteRange slice_;
    // A copy, so the reference returned by limits() does not depend on the caller's object.
    TeskInputLimits limits_;
};

std::shared_ptr<const ByteSourceBackend> makeDataBackend(std::shared_ptr<const std::vector<std::uint8_t>> storage,
                                                         ByteRange slice, const TeskInputLimits& limits) {
    // Must come before the size is taken, which dereferences the pointer.
    teskPrecondition(storage != nullptr, "data byte source without storage");
    const auto storageLength = ByteLength::fromSize(storage->size());
    if (!storageLength || slice.end() > ByteOffset(storageLength->rawValue())) {
        throw ByteSourceError(Reason::rangeOutOfBounds);
    }
    // The slice is measured, not the buffer: 50 bytes out of a 1000-byte buffer count as 50.
    if (static_cast<std::uint64_t>(slice.length().rawValue()) > limits.maximumTotalBytes) {
        throw ByteSourceError(Reason::totalSizeLimitExceeded);
    }
    return std::make_shared<DataBackend>(std::move(storage), slice, limits);
}

std::shared_ptr<const ByteSourceBackend> makeWholeDataBackend(std::vector<std::uint8_t> data,
                                                              const TeskInputLimits& limits) {
    // Taken before the vector is moved away below, since a moved-from vector no longer tells its
    // size.
    const auto length = ByteLength::fromSize(data.size());
    if (!length) {
        throw ByteSourceError(Reason::totalSizeLimitExceeded);
    }
    return makeDataBackend(std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), ByteRange(*length),
                           limits);
}

} // namespace

void ByteSourceBackend::readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const {
    const auto bytes = readChecked(range);
    // The copy below trusts the source length, so a backend returning more bytes than asked would
    // write past the destination.
    if (bytes.size() != destination.size()) {
        throw TeskInvariantError("byte-source-read-length");
    }
    std::copy(bytes.begin(), bytes.end(), destination.begin());
}

std::optional<std::span<const std::uint8_t>> ByteSourceBackend::viewChecked(ByteRange) const { return std::nullopt; }

bool ByteSourceBackend::vouchesUnchanged() const noexcept { return false; }

ByteSource::ByteSource(std::shared_ptr<const ByteSourceBackend> backend) : backend_(std::move(backend)) {
    // Tests the member, because the parameter has already been moved from.
    teskPrecondition(backend_ != nullptr, "byte source without backend");
}

std::vector<std::uint8_t> ByteSource::read(ByteRange range) const {
    teskCheckCancellation();
    validateRangeEnd(range);
    // Tested before the backend runs, so an oversized request never leads to the allocation.
    if (static_cast<std::uint64_t>(range.length().rawValue()) > limits().maximumAllocationBytes) {
        throw ByteSourceError(Reason::allocationLimitExceeded);
    }
    return backend_->readChecked(range);
}

void ByteSource::readInto(ByteRange range, std::span<std::uint8_t> destination) const {
    teskPrecondition(static_cast<std::uint64_t>(range.length().rawValue()) == destination.size(),
                     "byte source read into a buffer of another length");
    teskCheckCancellation();
    validateRangeEnd(range);
    backend_->readCheckedInto(range, destination);
}

std::optional<std::span<const std::uint8_t>> ByteSource::view(ByteRange range) const {
    validateRangeEnd(range);
    return backend_->viewChecked(range);
}

namespace {

// The pieces of `range`, in order, each of at most 1 MiB and at most the allocation limit; each
// one is a cancellation point, even where the bytes lie in memory.
template <typename Each>
void forEachPieceRange(const TeskInputLimits& limits, ByteRange range, Each&& each) {
    constexpr std::uint64_t largestPiece = 1048576;
    // The lower bound of 1 matters when the allocation limit is 0: pieces of length 0 would never
    // advance the loop. The upper bound also keeps the cast in range. A range of 2500000 bytes
    // under a large limit gives pieces of 1048576, 1048576 and 402848; an empty range gives none.
    const auto pieceLength = static_cast<std::int64_t>(
        std::min(std::max<std::uint64_t>(limits.maximumAllocationBytes, 1), largestPiece));
    for (ByteOffset position = range.start(); position < range.end();) {
        const auto count = ByteLength(std::min(pieceLength, range.end().rawValue() - position.rawValue()));
        const auto piece = ByteRange::fromStartLength(position, count);
        if (!piece) {
            throw ByteSourceError(ByteSourceErrorReason::offsetOverflow);
        }
        // Checked before the piece is handed over, so a cancelled task stops between pieces and
        // never inside one.
        teskCheckCancellation();
        each(*piece);
        position = piece->end();
    }
}

} // namespace

void ByteSource::forEachPiece(ByteRange range,
                              const std::function<void(std::span<const std::uint8_t>)>& each) const {
    validateRangeEnd(range);
    std::vector<std::uint8_t> buffer;
    forEachPieceRange(limits(), range, [&](ByteRange piece) {
        if (const auto view = backend_->viewChecked(piece)) {
            each(*view);
        } else {
            // Keeps its capacity between pieces, so after the first one no further allocation is
            // needed: later pieces are equal or shorter.
            buffer.resize(static_cast<std::size_t>(piece.length().rawValue()));
            backend_->readCheckedInto(piece, buffer);
            each(buffer);
        }
    });
}

// Existing content of the output is kept and the pieces go behind it. A throw midway does not roll
// back what was already appended.
void ByteSource::appendTo(ByteRange range, std::vector<std::uint8_t>& output,
                          const std::function<void(std::span<const std::uint8_t>)>& each) const {
    validateRangeEnd(range);
    forEachPieceRange(limits(), range, [&](ByteRange piece) {
        // An index rather than a pointer or iterator, since growing the vector may move its
        // storage.
        const auto at = output.size();
        if (const auto view = backend_->viewChecked(piece)) {
            output.insert(output.end(), view->begin(), view->end());
        } else {
            output.resize(at + static_cast<std::size_t>(piece.length().rawValue()));
            backend_->readCheckedInto(piece, std::span(output).subspan(at));
        }
        // Calling an empty std::function would throw, and the default argument is empty.
        if (each) {
            each(std::span<const std::uint8_t>(output).subspan(at));
        }
    });
}

ByteRange ByteSource::checkedRange(ByteOffset offset, ByteLength length) const {
    const auto range = ByteRange::fromStartLength(offset, length);
    if (!range) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    validateRangeEnd(*range);
    return *range;
}

ByteRange ByteSource::checkedIntegerRange(std::int64_t offset, std::int64_t length) const {
    const auto start = ByteOffset::fromRawValue(offset);
    const auto count = ByteLength::fromRawValue(length);
    if (!start || !count) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    return checkedRange(*start, *count);
}

// Checking the end is enough: a ByteRange never starts below 0 or after its own end.
void ByteSource::validateRangeEnd(const ByteRange& range) const {
    if (range.end().rawValue() > byteCount().rawValue()) {
        throw ByteSourceError(Reason::rangeOutOfBounds);
    }
}

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void checkSearchArguments(std::span<const std::uint8_t> pattern, std::int64_t maximumDistance,
                          const TeskInputLimits& limits) {
    // Both preconditions come before the limit test, whose cast to unsigned would turn a negative
    // distance into a huge one.
    teskPrecondition(!pattern.empty(), "byte search with an empty pattern");
    teskPrecondition(maximumDistance >= 0, "byte search with a negative distance");
    if (static_cast<std::uint64_t>(maximumDistance) > limits.maximumScanDistanceBytes) {
        throw ByteSourceError(Reason::scanDistanceLimitExceeded);
    }
}

// Turns an index within the window into a source offset: index 4 in a window starting at 70 is 74.
ByteOffset offsetInWindow(const ByteRange& window, std::size_t position) {
    const auto inside = ByteLength::fromSize(position);
    const auto offset = inside ? window.start().advanced(*inside) : std::nullopt;
    if (!offset) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    return *offset;
}

} // namespace

std::optional<ByteOffset> ByteSource::firstRange(std::span<const std::uint8_t> pattern, std::int64_t start,
                                                 std::int64_t maximumDistance) const {
    checkSearchArguments(pattern, maximumDistance, limits());
    std::int64_t remaining = 0;
    // With 100 bytes, a start of 90 leaves 10, a start of 100 leaves 0 and gives an empty window
    // without a match, and 101 is refused.
    if (__builtin_sub_overflow(byteCount().rawValue(), start, &remaining) || remaining < 0) {
        throw ByteSourceError(Reason::rangeOutOfBounds);
    }
    // The window is cut at the end of the source: with 10 bytes remaining and a distance of 30 it
    // is 10 long.
    const auto window = checkedIntegerRange(start, std::min(remaining, maximumDistance));
    // An ordinary read, so a window longer than the allocation limit throws even when the scan
    // distance is permitted.
    const auto bytes = read(window);
    const auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    if (found == bytes.end()) {
        return std::nullopt;
    }
    return offsetInWindow(window, static_cast<std::size_t>(found - bytes.begin()));
}

std::optional<ByteOffset> ByteSource::firstRange(std::string_view pattern, std::int64_t start,
                                                 std::int64_t maximumDistance) const {
    return firstRange(bytesOf(pattern), start, maximumDistance);
}

std::optional<ByteOffset> ByteSource::lastRange(std::span<const std::uint8_t> pattern, std::int64_t end,
                                                std::int64_t maximumDistance) const {
    checkSearchArguments(pattern, maximumDistance, limits());
    // An end of 100 with a distance of 30 gives the window [70, 100); an end of 20 gives [0, 20).
    // A negative end becomes the width itself, which fromRawValue then rejects.
    const std::int64_t width = std::min(end, maximumDistance);
    // end - width cannot overflow: width is end itself or a non-negative value below it.
    const auto start = ByteOffset::fromRawValue(end - width);
    const auto length = ByteLength::fromRawValue(width);
    if (!start || !length) {
        throw ByteSourceError(Reason::rangeOutOfBounds);
    }
    const auto window = ByteRange::fromStartLength(*start, *length);
    if (!window) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    validateRangeEnd(*window);
    const auto bytes = read(*window);
    // Returns the last match, overlapping ones included: "aa" in "aaa" is found at index 1. A
    // pattern longer than the window yields the end iterator, hence nothing.
    const auto found = std::find_end(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    if (found == bytes.end()) {
        return std::nullopt;
    }
    return offsetInWindow(*window, static_cast<std::size_t>(found - bytes.begin()));
}

std::optional<ByteOffset> ByteSource::lastRange(std::string_view pattern, std::int64_t end,
                                                std::int64_t maximumDistance) const {
    return lastRange(bytesOf(pattern), end, maximumDistance);
}

std::vector<std::uint8_t> ByteSource::sha256Digest(std::span<const ByteRange> ranges) const {
    auto digest = updateHash(ranges, PlatformDigest(PlatformDigestAlgorithm::sha256));
    if (digest.size() != 32) {
        throw TeskInvariantError("sha256-digest-length");
    }
    return digest;
}

// Runs two passes, so a bad range late in the list is refused before earlier ones are hashed. [0,
// 10) followed by [10, 20) passes, while [0, 10) followed by [5, 15) throws. An empty list gives
// the digest of no bytes.
std::vector<std::uint8_t> ByteSource::updateHash(std::span<const ByteRange> ranges, PlatformDigest state) const {
    ByteOffset previousEnd = ByteOffset::zero;
    for (const auto& range : ranges) {
        if (range.start() < previousEnd) {
            throw ByteSourceError(Reason::rangesNotOrderedAndDisjoint);
        }
        validateRangeEnd(range);
        previousEnd = range.end();
    }
    for (const auto& range : ranges) {
        // Captured by reference so that one state runs through all ranges, which makes the result
        // equal to hashing their bytes joined together.
        forEachPiece(range, [&state](std::span<const std::uint8_t> piece) { state.update(piece); });
    }
    return state.finish();
}

DataByteSource::DataByteSource(std::vector<std::uint8_t> data, const TeskInputLimits& limits)
    : ByteSource(makeWholeDataBackend(std::move(data), limits)) {}

DataByteSource::DataByteSource(std::shared_ptr<const std::vector<std::uint8_t>> storage, ByteRange slice,
                               const TeskInputLimits& limits)
    : ByteSource(makeDataBackend(std::move(storage), slice, limits)) {}

} // namespace tesk
