/*
 * Joins a source and an appended revision into one run of offsets: those below the source's length
 * belong to the source, the rest to the revision after subtracting that length. The constructor
 * fixes the total length once. From there a document is either read in place, through a backend
 * that splits each request at that boundary, or written out whole into one buffer. Both ways read
 * the source anew on each call, so its read errors surface there and not at construction.
 */
#include "pdf/prepare/PdfPreparedDocument.hpp"

#include "platform/LargeBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace tesk {

namespace {

using Reason = ByteSourceErrorReason;

ByteLength totalOf(const ByteSource& source, const std::shared_ptr<const PdfBytes>& revision) {
    teskPrecondition(revision != nullptr, "prepared document without a revision");
    const auto revisionLength = ByteLength::fromSize(revision->size());
    // Empty when the revision's size does not fit a byte length or the sum overflows; both end in
    // the same error.
    const auto total = revisionLength ? source.byteCount().adding(*revisionLength) : std::nullopt;
    if (!total) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    return *total;
}

// Reads of the source's part go to the source; the revision's part is lent or copied from memory.
class PreparedDocumentBackend final : public ByteSourceBackend {
public:
    PreparedDocumentBackend(PdfPreparedDocument document, const TeskInputLimits& limits)
        : document_(std::move(document)), limits_(limits) {}

    ByteLength byteCount() const noexcept override { return document_.byteCount(); }
    const TeskInputLimits& limits() const noexcept override { return limits_; }

    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length().rawValue()));
        readCheckedInto(range, bytes);
        return bytes;
    }

    void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const override {
        const auto start = range.start().rawValue();
        const auto end = range.end().rawValue();
        const auto boundary = document_.sourceByteCount().rawValue();
        // With a source of 100 bytes, a read of 90 to 120 takes 10 bytes from the source here,
        // then 20 from the revision's start, placed at destination offset 10.
        if (start < boundary) {
            const auto sourceEnd = std::min(end, boundary);
            document_.source().readInto(*ByteRange::fromStartEnd(range.start(), ByteOffset(sourceEnd)),
                                        destination.first(static_cast<std::size_t>(sourceEnd - start)));
        }
        if (end > boundary) {
            const auto from = std::max(start, boundary);
            std::memcpy(destination.data() + (from - start), document_.revision().data() + (from - boundary),
                        static_cast<std::size_t>(end - from));
        }
    }

    // A range that lies wholly in one part is lent where that part is in memory.
    std::optional<std::span<const std::uint8_t>> viewChecked(ByteRange range) const override {
        const auto boundary = document_.sourceByteCount().rawValue();
        if (range.end().rawValue() <= boundary) {
            return document_.source().view(range);
        }
        if (range.start().rawValue() >= boundary) {
            return document_.revision().subspan(static_cast<std::size_t>(range.start().rawValue() - boundary),
                                                static_cast<std::size_t>(range.length().rawValue()));
        }
        // A range across the boundary has no contiguous memory to lend, so the caller must read it
        // into a buffer of its own.
        return std::nullopt;
    }

    // The revision is never written once shared; the source speaks for itself.
    bool vouchesUnchanged() const noexcept override { return document_.source().vouchesUnchanged(); }

private:
    PdfPreparedDocument document_;
    TeskInputLimits limits_;
};

} // namespace

// The total is taken from the members, since the parameters are already moved from; this relies on
// byteCount_ being declared last.
PdfPreparedDocument::PdfPreparedDocument(ByteSource source, std::shared_ptr<const PdfBytes> revision)
    : source_(std::move(source)), revision_(std::move(revision)), byteCount_(totalOf(source_, revision_)) {}

ByteSource PdfPreparedDocument::byteSource(const TeskInputLimits& limits) const {
    if (static_cast<std::uint64_t>(byteCount_.rawValue()) > limits.maximumTotalBytes) {
        throw ByteSourceError(Reason::totalSizeLimitExceeded);
    }
    // The backend holds its own copy of this value, so the returned source may outlive it.
    return ByteSource(std::make_shared<const PreparedDocumentBackend>(*this, limits));
}

PdfBytes PdfPreparedDocument::copy(
    const std::function<void(ByteOffset at, std::span<const std::uint8_t> written)>& eachWritten) const {
    PdfBytes output;
    platformReserveLargeBuffer(output, static_cast<std::size_t>(byteCount_.rawValue()));
    const auto written = [&](std::span<const std::uint8_t> piece) {
        if (eachWritten) {
            // The offset is the piece's distance from the buffer's start, so each piece must point
            // into `output` as it lies at that moment.
            eachWritten(ByteOffset(static_cast<std::int64_t>(piece.data() - output.data())), piece);
        }
    };
    source_.appendTo(source_.fullRange(), output, written);
    const auto sourceEnd = output.size();
    output.insert(output.end(), revision_->begin(), revision_->end());
    written(std::span<const std::uint8_t>(output).subspan(sourceEnd));
    return output;
}

} // namespace tesk
