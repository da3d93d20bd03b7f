#pragma once

// One signature revision written out and ready for its CMS value. Preparing appends the
// signature field, finds the /ByteRange and /Contents placeholders again by parsing what was
// written, fills /ByteRange in place, reads the result back as a PDF and digests the signed
// spans. Embedding writes the value into /Contents without moving a byte.
//
// The prepared document is the source the signature was prepared over, followed by the
// appended revision: the prepared document reads its source (a file stays a file, a buffer is
// shared) and the revision is held once, shared by the record, the sources over it and every
// copy of the record. The published document (embedSignatureValue) is the one whole copy. For a
// source that vouches for its bytes it is made while the preparation digests the source, from
// the very bytes digested, on the digest's thread beside the preflight, and the first embedding
// takes it over; otherwise the embedding copies the source and proves the copy by its digest.

#include "pdf/prepare/PdfPreparedDocument.hpp"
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
    // The source alone, taken on the way to bytesToSignSha256 (the source is its first span).
    Sha256Fingerprint sourceSha256;
    ByteLength sourceByteCount;
    ByteLength byteCount;
    // The whole prepared document (the source, then the revision with its /ByteRange filled);
    // /Contents still holds only "0" digits. Shared, never copied.
    std::shared_ptr<const PdfPreparedDocument> preparedBytes;
    TeskInputLimits limits;
    // The source's bytes exactly as digested for bytesToSignSha256, with room for the revision:
    // the published document's start, made beside the preflight. Shared by copies of the
    // record and taken by the first embedSignatureValue; never made for a source that does not
    // vouch for its bytes.
    class PublishedStart;
    std::shared_ptr<PublishedStart> publishedStart;

    // Appends the signature field to `document` and prepares the result.
    static PdfPreparedSignature prepare(const PdfSignatureFieldAppendRequest& request, const ByteSource& document);
    // Prepares the update of `append`, which must have been made from `document`. The append's
    // update is consumed: its output becomes the prepared bytes.
    static PdfPreparedSignature init(PdfSignatureFieldAppend append, const ByteSource& document);

    // Fails with preparedBytesChanged unless `bytes` equal the prepared bytes everywhere outside
    // the hexadecimal digits of /Contents: the same length, "<" and ">" in place, hexadecimal
    // digits between them and the covered ranges digesting to bytesToSignSha256.
    void verifyUnchangedOutsideContents(std::span<const std::uint8_t> bytes) const;
    // The same checks of a prepared document as it reads now (its source may be a file that
    // changed since). A source that fails to read is reported as preparedBytesChanged as well.
    void verifyUnchangedOutsideContents(const PdfPreparedDocument& document) const;
    // The signed document in one new buffer: the prepared bytes with `signatureValue` (DER) in
    // /Contents as upper-case hexadecimal, padded with "0". Refused with preparedBytesChanged
    // unless it passes the checks above, so a source that changed since the preparation is
    // never published: the first embedding of a source that vouches for its bytes (see
    // ByteSource::vouchesUnchanged) takes publishedStart, the bytes digested at preparation,
    // and is refused when the source does not vouch for them any more; a later one copies a
    // source that vouches before and after the copy; any other source is digested as it is
    // copied. The record's values are left unchanged.
    PdfBytes embedSignatureValue(std::span<const std::uint8_t> signatureValue) const;
    // The same document as a source that reads the prepared document and overlays /Contents,
    // copying nothing. It does not digest what it reads: unlike embedSignatureValue, it proves
    // nothing about a source that changed after the preparation.
    ByteSource signedDocumentSource(std::span<const std::uint8_t> signatureValue) const;
    // The prepared document as a source under the record's limits.
    ByteSource preparedByteSource() const;

    // The pages of a prepared document (read by `resolver`) without walking its tree again,
    // where the appended revision leaves the tree as the preflight read it from the source:
    // the catalog names the same root (`sourcePageTreeRoot`), and every object the revision
    // replaces (`written`) is the catalog, the signed `page`, its /Annots array, the form's
    // dictionary or its /Fields array. The other nodes then read exactly as in the source (the
    // covered bytes are the source's), and the signed page is the revision's, whose dictionary
    // must equal the source's but for /Annots, so nothing it passes down changed. The result
    // equals PdfPageTree::read of the prepared document; nothing when any condition fails, and
    // the tree must then be read whole. `sourcePages` is reused when nobody else holds it.
    static std::optional<PdfPageTree> pagesAsPrepared(PdfObjectResolver& resolver,
                                                      std::shared_ptr<PdfPageTree> sourcePages,
                                                      const std::optional<PdfReference>& sourcePageTreeRoot,
                                                      const PdfReference& page,
                                                      const std::vector<PdfWrittenObject>& written);

    // The smaller of maximumTotalBytes and 2147483647.
    static std::uint64_t maximumByteRangeValue(const TeskInputLimits& limits) noexcept;
    // The decimal digits of maximumByteRangeValue; byteRangeSlotNotWritable outside 1 to 64.
    static std::int64_t slotDigitsForLimits(const TeskInputLimits& limits);

private:
    // The digest of the whole source, made on a thread of its own while the rest is done.
    class SourceDigest;
    static PdfPreparedSignature init(PdfSignatureFieldAppend append, const ByteSource& document, SourceDigest& source);
};

} // namespace tesk
