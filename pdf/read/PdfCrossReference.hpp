#pragma once

// The cross-reference data of a document: entries, sections, revisions and the chain of
// revisions with the provenance of every resolved object. Values only; nothing here reads.

#include "pdf/read/PdfObject.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tesk {

enum class PdfCrossReferenceErrorReason {
    unsupportedHeader,
    missingEndOfFileMarker,
    trailingBytesAfterEndOfFileMarker,
    malformedStartXref,
    invalidOffset,
    missingCrossReferenceSection,
    crossReferenceStreamType,
    malformedSubsectionHeader,
    malformedFieldWidths,
    malformedIndex,
    crossReferenceStreamSizeMismatch,
    unsupportedEntryType,
    malformedEntry,
    overlappingSubsections,
    entryLimitExceeded,
    missingTrailer,
    missingTrailerKey,
    invalidTrailerValue,
    offsetDoesNotAddressObject,
    objectNotInSection,
    objectNotInDocument,
    cyclicRevisionChain,
    forwardRevisionLink,
    overlappingCrossReferenceSections,
    ambiguousTrailer,
    unterminatedRevision,
    revisionBoundaryViolation,
    revisionLimitExceeded,
    cyclicIndirectReference,
    objectStreamType,
    malformedObjectStream,
    invalidObjectStreamOffset,
    duplicateObjectInObjectStream,
    nestedObjectStream,
    objectStreamIndexMismatch,
    objectStreamLimitExceeded,
    hybridSectionMismatch,
    // Told apart from an unsupported header so that the person hears what the file is: nothing
    // at all, not a PDF, or a PDF with other bytes before its header.
    emptyFile,
    missingPdfHeader,
    headerNotAtStart,
};

constexpr auto teskRawValueTable(PdfCrossReferenceErrorReason) {
    using R = PdfCrossReferenceErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::unsupportedHeader, "unsupported-pdf-header"},
        {R::missingEndOfFileMarker, "missing-end-of-file-marker"},
        {R::trailingBytesAfterEndOfFileMarker, "trailing-bytes-after-end-of-file-marker"},
        {R::malformedStartXref, "malformed-startxref"},
        {R::invalidOffset, "invalid-offset"},
        {R::missingCrossReferenceSection, "missing-cross-reference-section"},
        {R::crossReferenceStreamType, "cross-reference-stream-type"},
        {R::malformedSubsectionHeader, "malformed-subsection-header"},
        {R::malformedFieldWidths, "malformed-xref-field-widths"},
        {R::malformedIndex, "malformed-xref-index"},
        {R::crossReferenceStreamSizeMismatch, "xref-stream-size-mismatch"},
        {R::unsupportedEntryType, "unsupported-xref-entry-type"},
        {R::malformedEntry, "malformed-entry"},
        {R::overlappingSubsections, "overlapping-subsections"},
        {R::entryLimitExceeded, "entry-limit-exceeded"},
        {R::missingTrailer, "missing-trailer"},
        {R::missingTrailerKey, "missing-trailer-key"},
        {R::invalidTrailerValue, "invalid-trailer-value"},
        {R::offsetDoesNotAddressObject, "xref-offset-does-not-address-object"},
        {R::objectNotInSection, "object-not-in-section"},
        {R::objectNotInDocument, "object-not-in-document"},
        {R::cyclicRevisionChain, "cyclic-revision-chain"},
        {R::forwardRevisionLink, "forward-revision-link"},
        {R::overlappingCrossReferenceSections, "overlapping-cross-reference-sections"},
        {R::ambiguousTrailer, "ambiguous-trailer"},
        {R::unterminatedRevision, "unterminated-revision"},
        {R::revisionBoundaryViolation, "revision-boundary-violation"},
        {R::revisionLimitExceeded, "revision-limit-exceeded"},
        {R::cyclicIndirectReference, "cyclic-indirect-reference"},
        {R::objectStreamType, "object-stream-type"},
        {R::malformedObjectStream, "malformed-object-stream"},
        {R::invalidObjectStreamOffset, "invalid-object-stream-offset"},
        {R::duplicateObjectInObjectStream, "duplicate-object-in-object-stream"},
        {R::nestedObjectStream, "nested-object-stream"},
        {R::objectStreamIndexMismatch, "object-stream-index-mismatch"},
        {R::objectStreamLimitExceeded, "object-stream-limit-exceeded"},
        {R::hybridSectionMismatch, "hybrid-section-mismatch"},
        {R::emptyFile, "empty-file"},
        {R::missingPdfHeader, "missing-pdf-header"},
        {R::headerNotAtStart, "pdf-header-not-at-start"},
    });
}

// The one error of cross-reference reading, object streams and reference resolution.
class PdfCrossReferenceError final : public TeskReasonError<PdfCrossReferenceErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = PdfCrossReferenceErrorReason;
    using TeskReasonError::TeskReasonError;
    PdfCrossReferenceError(Reason r, std::string version)
        : TeskReasonError(r), declaredVersion(std::move(version)) {}
    std::string userMessage() const override;

    // With `unsupportedHeader`: the version the header declares ("2.0"), so that the person is
    // told which version the file is; empty when it is not written as a version number.
    std::string declaredVersion;
};

struct PdfFreeEntry {
    std::int64_t nextFreeObjectNumber = 0;
    std::int64_t nextGeneration = 0;
    friend bool operator==(const PdfFreeEntry&, const PdfFreeEntry&) = default;
};

struct PdfInUseEntry {
    ByteOffset offset; // never 0
    std::int64_t generation = 0;
    friend bool operator==(const PdfInUseEntry&, const PdfInUseEntry&) = default;
};

struct PdfCompressedEntry {
    std::int64_t objectStreamNumber = 0;
    std::int64_t indexInStream = 0; // generation 0
    friend bool operator==(const PdfCompressedEntry&, const PdfCompressedEntry&) = default;
};

using PdfCrossReferenceEntry = std::variant<PdfFreeEntry, PdfInUseEntry, PdfCompressedEntry>;

std::size_t pdfEntryHash(const PdfCrossReferenceEntry& entry) noexcept;

struct PdfDeferredRevisionLink {
    enum class Kind { previous, crossReferenceStream };
    Kind kind = Kind::previous;
    ByteOffset offset; // at least 1, inside the source
    friend bool operator==(const PdfDeferredRevisionLink&, const PdfDeferredRevisionLink&) = default;
};

// A section's entries by object number. Subsections are runs of consecutive numbers, usually
// written in ascending order: those are found by a binary search over the runs, with one array
// of entries and no node per entry. Runs out of order switch to a hash index of every number,
// so no order of subsections costs more than a hash lookup per entry.
class PdfCrossReferenceEntries {
public:
    using value_type = std::pair<std::int64_t, PdfCrossReferenceEntry>;
    using const_iterator = std::vector<value_type>::const_iterator;

    // Adds the entry unless the number is already there; whether it was added.
    bool add(std::int64_t number, const PdfCrossReferenceEntry& entry);
    // Room for `count` more entries, made at once (a table's subsection says how many follow).
    void reserve(std::size_t count);
    const PdfCrossReferenceEntry* find(std::int64_t number) const;

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    // In the order added.
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }

    // The same numbers with the same entries, in whatever order they were added.
    friend bool operator==(const PdfCrossReferenceEntries& a, const PdfCrossReferenceEntries& b);

private:
    struct Run {
        std::int64_t first = 0;
        std::int64_t count = 0;
        std::size_t item = 0; // index of the run's first entry in items_
    };
    std::vector<value_type> items_;
    std::vector<Run> runs_;                                  // ascending and disjoint until hashed
    std::unordered_map<std::int64_t, std::size_t> hashed_;   // used once a run came out of order
    bool useHash_ = false;
};

enum class PdfCrossReferenceSectionForm { classicTable, crossReferenceStream };

constexpr auto teskRawValueTable(PdfCrossReferenceSectionForm) {
    using F = PdfCrossReferenceSectionForm;
    return std::to_array<RawValueEntry<F>>({
        {F::classicTable, "classic-table"},
        {F::crossReferenceStream, "cross-reference-stream"},
    });
}

// One classic table with its trailer, or one cross-reference stream.
struct PdfCrossReferenceSection {
    using Form = PdfCrossReferenceSectionForm;

    PdfCrossReferenceEntries entries; // every number in [0, size)
    PdfDictionary trailer;                                             // the stream's dictionary for a stream
    std::int64_t size = 1;
    // As written; required only of the newest revision's primary section, since a linearized
    // file names its root only in the first-page trailer.
    std::optional<PdfReference> root;
    std::vector<PdfDeferredRevisionLink> deferredLinks; // /Prev first, then /XRefStm
    ByteRange range;
    Form form = Form::classicTable;

    const PdfCrossReferenceEntry* entry(std::int64_t objectNumber) const;

    friend bool operator==(const PdfCrossReferenceSection&, const PdfCrossReferenceSection&) = default;
};

// The section found at a startxref or /Prev offset, with a hybrid file's /XRefStm stream.
struct PdfCrossReferenceRevision {
    PdfCrossReferenceSection primary;
    std::optional<PdfCrossReferenceSection> crossReferenceStream;

    struct Listing {
        const PdfCrossReferenceEntry* entry;
        const PdfCrossReferenceSection* section;
    };
    // The deciding listing of a number: a primary entry that is not free, else the hybrid
    // stream's entry of any kind, else the primary's free entry.
    std::optional<Listing> lookup(std::int64_t objectNumber) const;
    const PdfCrossReferenceEntry* entry(std::int64_t objectNumber) const;
    // The primary first, then the hybrid stream.
    std::vector<const PdfCrossReferenceSection*> sections() const;

    friend bool operator==(const PdfCrossReferenceRevision&, const PdfCrossReferenceRevision&) = default;
};

// One primary section of the document with the revision it belongs to (0 is the newest).
struct PdfRevisionLink {
    std::int64_t revision = 0;
    ByteOffset offset;
    ByteRange boundary; // from 0 to the end of the revision's "%%EOF" line; the whole file for 0
    PdfCrossReferenceRevision crossReference;

    friend bool operator==(const PdfRevisionLink&, const PdfRevisionLink&) = default;
};

struct PdfRevisionChain {
    std::vector<PdfRevisionLink> links; // newest first

    std::int64_t revisionCount() const noexcept;
    std::optional<ByteRange> boundary(std::int64_t revision) const;

    friend bool operator==(const PdfRevisionChain&, const PdfRevisionChain&) = default;
};

// Where a resolved object came from.
struct PdfObjectProvenance {
    ByteRange section;
    PdfCrossReferenceEntry entry;
    std::optional<std::int64_t> revision;

    friend bool operator==(const PdfObjectProvenance&, const PdfObjectProvenance&) = default;
};

struct PdfResolvedObject {
    // For a member of an object stream the ranges lie in the decoded stream, not the file.
    PdfIndirectObject object;
    PdfObjectProvenance provenance;

    friend bool operator==(const PdfResolvedObject&, const PdfResolvedObject&) = default;
};

} // namespace tesk

template <>
struct std::hash<tesk::PdfObjectProvenance> {
    std::size_t operator()(const tesk::PdfObjectProvenance& p) const noexcept;
};
