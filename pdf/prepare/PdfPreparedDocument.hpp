#pragma once

// A document with a revision appended to it: the bytes of the source it was made from, read
// from that source whenever they are needed, followed by the appended revision, held once in
// memory. Nothing of the source is copied: a file stays a file and a buffer is shared. Copies of
// the value share the source and the revision.

#include "pdf/read/PdfObject.hpp"
#include "support/ByteSource.hpp"

#include <functional>
#include <memory>
#include <span>

namespace tesk {

class PdfPreparedDocument {
public:
    // `revision` follows the last byte of `source`. offsetOverflow when the two together are
    // longer than a byte length can be.
    PdfPreparedDocument(ByteSource source, std::shared_ptr<const PdfBytes> revision);

    const ByteSource& source() const noexcept { return source_; }
    std::span<const std::uint8_t> revision() const noexcept { return *revision_; }
    ByteLength sourceByteCount() const noexcept { return source_.byteCount(); }
    ByteLength byteCount() const noexcept { return byteCount_; }

    // The whole document as one source under `limits`: the source's bytes are read from it (or
    // lent, where it holds them in memory), the revision's are lent. totalSizeLimitExceeded when
    // the document is longer than maximumTotalBytes.
    ByteSource byteSource(const TeskInputLimits& limits) const;

    // The whole document in one new buffer, reserved once and filled straight from the source
    // and the revision. `eachWritten`, when given, sees each part just after it is written, with
    // its offset in the document, so a caller can digest it while it is at hand. Fails with the
    // source's read errors.
    PdfBytes copy(const std::function<void(ByteOffset at, std::span<const std::uint8_t> written)>& eachWritten = {}) const;

private:
    ByteSource source_;
    std::shared_ptr<const PdfBytes> revision_;
    ByteLength byteCount_;
};

} // namespace tesk
