#pragma once

#include "pdf/read/PdfObjectResolver.hpp"
#include "pdf/write/PdfObjectSerializer.hpp"
#include "pdf/write/PdfWritableValue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

// One object of an update, with its range in the complete output: from the first digit of its
// number to the end of "endobj".
struct PdfWrittenObject {
    PdfReference reference;
    ByteRange range;
    bool replacesExistingObject = false;

    friend bool operator==(const PdfWrittenObject&, const PdfWrittenObject&) = default;
};

// A finished update: only the appended bytes are held; the complete output is assembled from
// the source on demand.
struct PdfIncrementalUpdate {
    PdfBytes appendedBytes;
    // Ascending object numbers; the cross-reference stream is not among them.
    std::vector<PdfWrittenObject> objects;
    // Absent when a classic table was written.
    std::optional<PdfReference> crossReferenceObject;
    ByteOffset crossReferenceOffset;
    ByteOffset previousCrossReferenceOffset;
    std::int64_t size = 0;
    ByteLength sourceByteCount;
    ByteLength outputByteCount;
    ByteSource source;

    // The source's bytes as they read now, followed by the appended bytes. Fails with
    // outputLimitExceeded above the source's maximumTotalBytes and with the source's read errors.
    PdfBytes outputBytes() const;
    // The range of the first written object with that number and generation.
    std::optional<ByteRange> writtenRange(const PdfReference& reference) const;
};

// A run of consecutive numbers: the positions [start, end) of the list given.
struct PdfIndexRun {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const PdfIndexRun&, const PdfIndexRun&) = default;
};

// The maximal runs of an ascending list in which each number is one more than the one before.
std::vector<PdfIndexRun> consecutiveRuns(std::span<const std::int64_t> numbers);

// Collects the new and replaced objects of one incremental update and writes them after the
// untouched bytes of the document, with a cross-reference section of the newest revision's
// form, a trailer linked by /Prev, startxref and %%EOF. An update that cannot be completed in
// full is never produced.
class PdfIncrementalWriter {
public:
    // Refuses a source that does not end right after an end-of-file line
    // (sourceDoesNotEndAtRevisionBoundary) and an encrypted document (encryptedSource).
    explicit PdfIncrementalWriter(PdfObjectResolver document);

    // A new object number (generation 0) held without a value, so that objects can refer to
    // each other before any is written.
    PdfReference reserveObjectNumber();
    // Gives a reservation its value, exactly once.
    void stageObject(PdfWritableValue value, const PdfReference& reference);
    PdfReference appendObject(PdfWritableValue value);
    // A new value for an object the document has, written under its number and generation.
    void replaceObject(const PdfReference& reference, PdfWritableValue value);
    // replaceObject with the writable copy of `dictionary`, parsed from the document, with `key`
    // set to `value`, written and checked as that copy would be without making it. The caller
    // first refuses what the copy refuses (PdfWritableValue::checkCopyableWithoutSource).
    void replaceObjectWithEntry(const PdfReference& reference, const PdfDictionary& dictionary, PdfBytes key,
                                PdfWritableValue value);

    // The writable copy of a document object, streams with their stored body.
    PdfWritableValue writableValue(const PdfReference& reference);
    // The same, absent when the document does not list the object.
    std::optional<PdfWritableValue> existingWritableValue(const PdfReference& reference);

    std::int64_t stagedCount() const noexcept { return static_cast<std::int64_t>(staged_.size()); }
    // Drops every held object and restarts the numbering; the finished state stays.
    void discardStaged();

    // Writes everything held; the writer is left as it was, so a second call gives the same update.
    PdfIncrementalUpdate finish();
    // The checks finish makes of the held objects (every reservation given a value, every
    // reference of a new object resolving, every value writable within the limits), without
    // the cross-reference section; the writer is left as it was.
    void checkStaged();
    // finish, then the writer refuses every further change. A failed commit drops everything held.
    PdfIncrementalUpdate commit();

    PdfObjectResolver& document() noexcept { return document_; }
    const ByteSource& source() const noexcept { return source_; }
    const TeskInputLimits& limits() const noexcept { return limits_; }
    ByteOffset previousCrossReferenceOffset() const noexcept { return previousCrossReferenceOffset_; }
    const PdfDictionary& previousTrailer() const noexcept { return previousTrailer_; }
    const PdfReference& root() const noexcept { return root_; }
    std::int64_t effectiveSize() const noexcept { return effectiveSize_; }
    bool previousSectionIsCrossReferenceStream() const noexcept { return previousSectionIsCrossReferenceStream_; }
    std::int64_t nextObjectNumber() const noexcept { return nextObjectNumber_; }
    bool hasFinished() const noexcept { return hasFinished_; }

private:
    struct StagedObject {
        PdfReference reference;
        std::optional<PdfWritableValue> value;
        bool replacesExistingObject = false;
        // When present, the object is this dictionary with `entryKey` set to `value`.
        std::optional<PdfDictionary> parsedDictionary{};
        PdfBytes entryKey{};
    };

    void requireOpen() const;
    // The refusals of replaceObject before anything is held.
    void checkReplaceable(const PdfReference& reference);
    // Fails with `missing` when the document does not list the object; other reading errors pass.
    void requireInDocument(const PdfReference& reference, PdfWriterErrorReason missing);
    // The first held object whose number is not below `number`.
    std::vector<StagedObject>::iterator firstHeldFrom(std::int64_t number) noexcept;
    // The held object with that number, or nullptr.
    StagedObject* stagedObject(std::int64_t number) noexcept;
    // Holds `object` in its ordered place, replacing one held under the same number.
    void holdObject(StagedObject object);
    void checkReferences();
    // Steps of finish up to the cross-reference section: the held objects written in order,
    // each one's place recorded in `written` when it is given.
    void writeStaged(PdfBytes& output, std::vector<PdfWrittenObject>* written);
    PdfWritableValue::Dictionary trailerEntries(std::int64_t size) const;
    void writeClassicSection(PdfBytes& output, const std::vector<PdfWrittenObject>& objects,
                             std::int64_t size) const;
    void writeStreamSection(PdfBytes& output, const std::vector<PdfWrittenObject>& objects,
                            const PdfReference& stream, ByteOffset offset, std::int64_t size) const;

    PdfObjectResolver document_;
    ByteSource source_;
    TeskInputLimits limits_;
    PdfObjectSerializer serializer_;
    ByteOffset previousCrossReferenceOffset_;
    PdfDictionary previousTrailer_;
    PdfReference root_;
    std::int64_t effectiveSize_ = 1;
    bool previousSectionIsCrossReferenceStream_ = false;
    std::int64_t nextObjectNumber_ = 1;
    // Ascending object numbers, one entry each. An update holds a handful of objects, and new
    // numbers come after every existing one, so a sorted vector needs no node per object and
    // keeps its capacity when the preflight stages and drops one change per page.
    std::vector<StagedObject> staged_;
    // The output of checkStaged, kept between calls (cleared, capacity kept up to a bound).
    PdfBytes checkOutput_;
    bool hasFinished_ = false;
};

} // namespace tesk
