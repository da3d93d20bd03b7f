#pragma once

// One signature revision written out and ready for its CMS value. Preparing appends the
// signature field, finds the /ByteRange and /Contents placeholders again by parsing what was
// written, fills /ByteRange in place, reads the result back as a PDF and digests the signed
// spans. Embedding writes the value into /Contents without moving a byte.
//
// The prepared document is held once in memory and shared: the record, the byte source over
// it and every copy of the record refer to the same buffer.

#include "pdf/prepare/PdfSignatureFieldAppend.hpp"
#include "support/Sha256Fingerprint.hpp"

#include <array>
#include <memory>
#include <span>

namespace tesk {

struct PdfPreparedSignature {
    PdfSignatureFieldName name;
    PdfPreflight preflight;
    PdfReference page;
    PdfReference field;
    PdfReference signatureDictionary;
    // The signature dictionary's indirect object in the prepared bytes.
    ByteRange signatureDictionaryRange;
    std::set<PdfApprovalChange> changes;
    std::int64_t contentsCapacityBytes = 0;
    std::int64_t byteRangeSlotDigits = 0;
    // 0, the offset of the "<" of /Contents, the offset after its ">", the bytes from there on.
    std::array<std::int64_t, 4> byteRange{};
    std::array<ByteRange, 2> coveredRanges;
    // The /Contents string, "<" and ">" included.
    ByteRange contents;
    Sha256Fingerprint bytesToSignSha256;
    ByteLength sourceByteCount;
    ByteLength byteCount;
    // The whole prepared document; /Contents still holds only "0" digits. Shared, never copied.
    std::shared_ptr<const PdfBytes> preparedBytes;
    TeskInputLimits limits;

    // Appends the signature field to `document` and prepares the result.
    static PdfPreparedSignature prepare(const PdfSignatureFieldAppendRequest& request, const ByteSource& document);
    // Prepares the update of `append`, which must have been made from `document`. The append's
    // update is consumed: its output becomes the prepared bytes.
    static PdfPreparedSignature init(PdfSignatureFieldAppend append, const ByteSource& document);

    // Fails with preparedBytesChanged unless `bytes` equal the prepared bytes everywhere outside
    // the hexadecimal digits of /Contents.
    void verifyUnchangedOutsideContents(std::span<const std::uint8_t> bytes) const;
    // The signed document: the prepared bytes with `signatureValue` (DER) in /Contents as
    // upper-case hexadecimal, padded with "0". The record is left unchanged.
    PdfBytes embedSignatureValue(std::span<const std::uint8_t> signatureValue) const;
    // The same document as a source that shares the prepared bytes and overlays /Contents, so
    // a large document is never held twice.
    ByteSource signedDocumentSource(std::span<const std::uint8_t> signatureValue) const;
    ByteSource preparedByteSource() const;

    // The smaller of maximumTotalBytes and 2147483647.
    static std::uint64_t maximumByteRangeValue(const TeskInputLimits& limits) noexcept;
    // The decimal digits of maximumByteRangeValue; byteRangeSlotNotWritable outside 1 to 64.
    static std::int64_t slotDigitsForLimits(const TeskInputLimits& limits);
};

} // namespace tesk
