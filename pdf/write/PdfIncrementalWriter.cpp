#include "pdf/write/PdfIncrementalWriter.hpp"

#include "pdf/read/PdfEncryption.hpp"
#include "platform/LargeBuffer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace tesk {
namespace {

using Reason = PdfWriterError::Reason;
using V = PdfWritableValue;

constexpr std::int64_t largestInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t writableIntegerBound = std::int64_t{1} << 31;

[[noreturn]] void fail(Reason reason) { throw PdfWriterError(reason); }

void append(PdfBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void appendPadded(PdfBytes& out, std::int64_t value, int width) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.insert(out.end(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, width - (result.ptr - buffer))), '0');
    out.insert(out.end(), buffer, result.ptr);
}

bool isNotListed(const PdfCrossReferenceError& error) {
    return error.reason == PdfCrossReferenceError::Reason::objectNotInSection ||
           error.reason == PdfCrossReferenceError::Reason::objectNotInDocument;
}

// Offsets into the complete output: the source's byte count plus a position in the appended bytes.
std::int64_t outputOffset(ByteLength sourceByteCount, std::size_t appended) {
    std::int64_t offset = 0;
    if (appended > static_cast<std::uint64_t>(largestInt64) ||
        __builtin_add_overflow(sourceByteCount.rawValue(), static_cast<std::int64_t>(appended), &offset)) {
        fail(Reason::stagedOutputLimitExceeded);
    }
    return offset;
}

void collectReferences(const V& value, std::int64_t depth, std::int64_t maximumDepth, std::vector<PdfReference>& into) {
    const auto members = [&](const auto& each) {
        if (depth + 1 > maximumDepth) {
            fail(Reason::nestingLimitExceeded);
        }
        each();
    };
    if (const auto* reference = value.referenceValue()) {
        into.push_back(*reference);
    } else if (const auto* array = value.arrayValue()) {
        members([&] {
            for (const auto& member : *array) collectReferences(member, depth + 1, maximumDepth, into);
        });
    } else if (const auto* dictionary = value.dictionaryValue()) {
        members([&] {
            for (const auto& [key, member] : *dictionary) collectReferences(member, depth + 1, maximumDepth, into);
        });
    } else if (const auto* stream = value.streamValue()) {
        members([&] {
            for (const auto& [key, member] : stream->dictionary) collectReferences(member, depth + 1, maximumDepth, into);
        });
    }
}

} // namespace

std::vector<PdfIndexRun> consecutiveRuns(std::span<const std::int64_t> numbers) {
    std::vector<PdfIndexRun> runs;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (runs.empty() || numbers[i - 1] == largestInt64 || numbers[i] != numbers[i - 1] + 1) {
            runs.push_back({i, i + 1});
        } else {
            runs.back().end = i + 1;
        }
    }
    return runs;
}

PdfIncrementalWriter::PdfIncrementalWriter(PdfObjectResolver document)
    : document_(std::move(document)),
      source_(document_.source()),
      limits_(document_.limits()),
      serializer_(limits_) {
    // The new revision starts right after the source's last byte, so that byte must end an
    // end-of-file line.
    const auto count = source_.byteCount().rawValue();
    const auto tailLength = std::min<std::int64_t>(count, 7);
    const auto tail = source_.read(source_.checkedIntegerRange(count - tailLength, tailLength));
    const std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());
    if (!text.ends_with("%%EOF\r\n") && !text.ends_with("%%EOF\n") && !text.ends_with("%%EOF\r")) {
        fail(Reason::sourceDoesNotEndAtRevisionBoundary);
    }

    // The new trailer's /Prev names the newest section; the appended revision reads back only
    // when that section's own startxref marker is what ends the source. A source whose last
    // marker follows a comment or other bytes after the section reads as one revision, but not
    // once a revision is appended to it.
    const auto& chain = document_.chain();
    {
        PdfCrossReferenceParser sections(source_, {});
        std::optional<ByteRange> closing;
        for (const auto& link : chain.links) {
            if (link.revision != 0 || closing) break;
            closing = sections.checkRevisionBoundary(link.crossReference, chain.links.front().offset);
        }
        if (!closing || closing->end().rawValue() != count) {
            fail(Reason::sourceDoesNotEndAtRevisionBoundary);
        }
    }

    if (declaresEncryption(chain)) {
        fail(Reason::encryptedSource);
    }

    const auto& newest = chain.links.front();
    const auto& primary = newest.crossReference.primary;
    previousCrossReferenceOffset_ = newest.offset;
    previousTrailer_ = primary.trailer;
    root_ = document_.rootReference();
    previousSectionIsCrossReferenceStream_ = primary.form == PdfCrossReferenceSection::Form::crossReferenceStream;

    std::int64_t size = 1;
    for (const auto& link : chain.links) {
        for (const auto& section : link.crossReference.sections()) {
            size = std::max(size, section->size);
            for (const auto& [number, entry] : section->entries) {
                if (number == largestInt64) {
                    fail(Reason::objectLimitExceeded);
                }
                size = std::max(size, number + 1);
            }
        }
    }
    effectiveSize_ = size;
    nextObjectNumber_ = size;
}

void PdfIncrementalWriter::requireOpen() const {
    if (hasFinished_) {
        fail(Reason::updateAlreadyFinished);
    }
}

std::vector<PdfIncrementalWriter::StagedObject>::iterator PdfIncrementalWriter::firstHeldFrom(std::int64_t number) noexcept {
    return std::lower_bound(staged_.begin(), staged_.end(), number,
                            [](const StagedObject& held, std::int64_t n) { return held.reference.number < n; });
}

PdfIncrementalWriter::StagedObject* PdfIncrementalWriter::stagedObject(std::int64_t number) noexcept {
    const auto it = firstHeldFrom(number);
    return it != staged_.end() && it->reference.number == number ? &*it : nullptr;
}

void PdfIncrementalWriter::holdObject(StagedObject object) {
    const auto number = object.reference.number;
    // New numbers are the largest, so they go at the end.
    if (staged_.empty() || staged_.back().reference.number < number) {
        staged_.push_back(std::move(object));
        return;
    }
    const auto it = firstHeldFrom(number);
    if (it != staged_.end() && it->reference.number == number) {
        *it = std::move(object);
    } else {
        staged_.insert(it, std::move(object));
    }
}

PdfReference PdfIncrementalWriter::reserveObjectNumber() {
    requireOpen();
    if (stagedCount() >= limits_.maximumObjectCount) {
        fail(Reason::objectLimitExceeded);
    }
    const auto number = nextObjectNumber_;
    if (number < 1 || number == largestInt64) {
        fail(Reason::objectLimitExceeded);
    }
    nextObjectNumber_ = number + 1;
    const PdfReference reference{number, 0};
    holdObject(StagedObject{reference, std::nullopt, false});
    return reference;
}

void PdfIncrementalWriter::stageObject(PdfWritableValue value, const PdfReference& reference) {
    requireOpen();
    auto* held = stagedObject(reference.number);
    if (held == nullptr || held->reference != reference || held->replacesExistingObject) {
        fail(Reason::objectNumberNotReserved);
    }
    if (held->value) {
        fail(Reason::objectStagedTwice);
    }
    held->value = std::move(value);
}

PdfReference PdfIncrementalWriter::appendObject(PdfWritableValue value) {
    const auto reference = reserveObjectNumber();
    stageObject(std::move(value), reference);
    return reference;
}

void PdfIncrementalWriter::replaceObject(const PdfReference& reference, PdfWritableValue value) {
    checkReplaceable(reference);
    holdObject(StagedObject{reference, std::move(value), true});
}

void PdfIncrementalWriter::replaceObjectWithEntry(const PdfReference& reference, const PdfDictionary& dictionary,
                                                  PdfBytes key, PdfWritableValue value) {
    checkReplaceable(reference);
    holdObject(StagedObject{reference, std::move(value), true, dictionary, std::move(key)});
}

void PdfIncrementalWriter::checkReplaceable(const PdfReference& reference) {
    requireOpen();
    if (stagedObject(reference.number) != nullptr) {
        fail(Reason::objectStagedTwice);
    }
    if (stagedCount() >= limits_.maximumObjectCount) {
        fail(Reason::objectLimitExceeded);
    }
    // An object already resolved (the page a field is added to, say) is in the document.
    if (!document_.resolvedRange(reference)) {
        requireInDocument(reference, Reason::replacedObjectNotInDocument);
    }
}

void PdfIncrementalWriter::requireInDocument(const PdfReference& reference, Reason missing) {
    try {
        document_.resolve(reference);
    } catch (const PdfCrossReferenceError& error) {
        if (isNotListed(error)) {
            fail(missing);
        }
        throw;
    }
}

PdfWritableValue PdfIncrementalWriter::writableValue(const PdfReference& reference) {
    const auto resolved = document_.resolve(reference);
    return PdfWritableValue::fromParsedObject(resolved.object.object, source_);
}

std::optional<PdfWritableValue> PdfIncrementalWriter::existingWritableValue(const PdfReference& reference) {
    try {
        return writableValue(reference);
    } catch (const PdfCrossReferenceError& error) {
        if (isNotListed(error)) {
            return std::nullopt;
        }
        throw;
    }
}

void PdfIncrementalWriter::discardStaged() {
    staged_.clear();
    nextObjectNumber_ = effectiveSize_;
}

void PdfIncrementalWriter::checkReferences() {
    std::vector<PdfReference> references;
    for (const auto& object : staged_) {
        if (!object.replacesExistingObject) {
            collectReferences(*object.value, 0, limits_.maximumNestingDepth, references);
        }
    }
    // Each reference once, by number, then generation.
    std::sort(references.begin(), references.end());
    references.erase(std::unique(references.begin(), references.end()), references.end());
    for (const auto& reference : references) {
        const auto* held = stagedObject(reference.number);
        if (held == nullptr || held->reference != reference) {
            requireInDocument(reference, Reason::unresolvedReference);
        }
    }
}

PdfWritableValue::Dictionary PdfIncrementalWriter::trailerEntries(std::int64_t size) const {
    const auto previous = previousCrossReferenceOffset_.rawValue();
    if (size >= writableIntegerBound || previous >= writableIntegerBound) {
        fail(Reason::unwritableInteger);
    }
    auto entries = V::nameKeyedEntries({
        {"Size", V::integer(size)},
        {"Root", V::reference(root_)},
        {"Prev", V::integer(previous)},
    });
    if (const auto* info = previousTrailer_.object("Info")) {
        if (const auto* reference = info->reference()) {
            entries.emplace(PdfBytes{'I', 'n', 'f', 'o'}, V::reference(*reference));
        } else if (!info->isNull()) {
            fail(Reason::unsupportedTrailerEntry);
        }
    }
    if (const auto* id = previousTrailer_.object("ID")) {
        if (!id->isNull()) {
            const auto* members = id->array();
            if (members == nullptr || members->size() != 2) {
                fail(Reason::unsupportedTrailerEntry);
            }
            for (const auto& member : *members) {
                if (member.literalString() == nullptr && member.hexString() == nullptr) {
                    fail(Reason::unsupportedTrailerEntry);
                }
            }
            entries.emplace(PdfBytes{'I', 'D'}, V::fromParsedObject(*id, std::nullopt));
        }
    }
    // ISO 32000-1 7.5.6: an added trailer holds every entry of the previous one but /Prev, so
    // that whatever hangs from other keys (/DocChecksum, an application's own) stays reachable.
    // Left out: what this section states anew, the hybrid pointer /XRefStm, and the keys that
    // describe a previous cross-reference stream rather than the document.
    static constexpr std::string_view notCarried[] = {"Prev", "XRefStm", "Size", "Root", "Info", "ID"};
    static constexpr std::string_view streamOnly[] = {"Type", "W", "Index", "Length", "Filter", "DecodeParms",
                                                      "F", "FFilter", "FDecodeParms", "DL"};
    const auto isOneOf = [](std::span<const std::uint8_t> key, std::span<const std::string_view> names) {
        const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
        return std::find(names.begin(), names.end(), text) != names.end();
    };
    for (const auto& [key, value] : previousTrailer_.entries()) {
        if (value.isNull() || isOneOf(key, notCarried) ||
            (previousSectionIsCrossReferenceStream_ && isOneOf(key, streamOnly))) {
            continue;
        }
        entries.emplace(key.copy(), V::fromParsedObject(value, std::nullopt));
    }
    return entries;
}

void PdfIncrementalWriter::writeClassicSection(PdfBytes& output, const std::vector<PdfWrittenObject>& objects,
                                               std::int64_t size) const {
    append(output, "xref\n");
    std::vector<std::int64_t> numbers;
    for (const auto& object : objects) numbers.push_back(object.reference.number);
    for (const auto& run : consecutiveRuns(numbers)) {
        appendPadded(output, numbers[run.start], 0);
        output.push_back(' ');
        appendPadded(output, static_cast<std::int64_t>(run.end - run.start), 0);
        output.push_back('\n');
        for (std::size_t i = run.start; i < run.end; ++i) {
            const auto offset = objects[i].range.start().rawValue();
            const auto generation = objects[i].reference.generation;
            if (offset > 9'999'999'999 || generation < 0 || generation > 99'999) {
                fail(Reason::crossReferenceOffsetTooLarge);
            }
            appendPadded(output, offset, 10);
            output.push_back(' ');
            appendPadded(output, generation, 5);
            append(output, " n\r\n");
        }
    }
    append(output, "trailer\n");
    serializer_.writeValue(V::dictionary(trailerEntries(size)), output, 0);
    output.push_back('\n');
}

void PdfIncrementalWriter::writeStreamSection(PdfBytes& output, const std::vector<PdfWrittenObject>& objects,
                                              const PdfReference& stream, ByteOffset offset,
                                              std::int64_t size) const {
    struct Listed {
        std::int64_t number;
        std::int64_t offset;
        std::int64_t generation;
    };
    std::vector<Listed> listed;
    for (const auto& object : objects) {
        listed.push_back({object.reference.number, object.range.start().rawValue(), object.reference.generation});
    }
    listed.push_back({stream.number, offset.rawValue(), 0});

    std::vector<std::int64_t> numbers;
    for (const auto& entry : listed) numbers.push_back(entry.number);
    V::Array index;
    for (const auto& run : consecutiveRuns(numbers)) {
        const auto first = numbers[run.start];
        const auto count = static_cast<std::int64_t>(run.end - run.start);
        if (first >= writableIntegerBound || count >= writableIntegerBound) {
            fail(Reason::unwritableInteger);
        }
        index.push_back(V::integer(first));
        index.push_back(V::integer(count));
    }

    PdfBytes body;
    body.reserve(listed.size() * 7);
    for (const auto& entry : listed) {
        if (entry.offset < 0 || entry.offset > 0xFFFF'FFFF || entry.generation < 0 || entry.generation > 0xFFFF) {
            fail(Reason::crossReferenceOffsetTooLarge);
        }
        body.push_back(1);
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<std::uint8_t>(entry.offset >> shift));
        }
        body.push_back(static_cast<std::uint8_t>(entry.generation >> 8));
        body.push_back(static_cast<std::uint8_t>(entry.generation));
    }

    auto dictionary = trailerEntries(size);
    dictionary.emplace(PdfBytes{'T', 'y', 'p', 'e'}, V::nameFromText("XRef"));
    dictionary.emplace(PdfBytes{'W'}, V::array({V::integer(1), V::integer(4), V::integer(2)}));
    dictionary.emplace(PdfBytes{'I', 'n', 'd', 'e', 'x'}, V::array(std::move(index)));
    serializer_.writeIndirectObject(V::stream(std::move(dictionary), std::move(body)), stream.number, 0, output);
}

void PdfIncrementalWriter::writeStaged(PdfBytes& output, std::vector<PdfWrittenObject>* written) {
    requireOpen();
    if (staged_.empty()) {
        fail(Reason::nothingStaged);
    }
    // staged_ is ordered by object number.
    for (const auto& object : staged_) {
        if (!object.value) {
            fail(Reason::reservedObjectNumberNotWritten);
        }
    }
    checkReferences();

    const auto sourceByteCount = source_.byteCount();
    const auto allocationLimit = limits_.maximumAllocationBytes;
    if (written != nullptr) {
        written->reserve(staged_.size());
    }
    for (const auto& object : staged_) {
        const auto start = outputOffset(sourceByteCount, output.size());
        const auto length =
            object.parsedDictionary
                ? serializer_.writeIndirectDictionaryWithEntry(*object.parsedDictionary, object.entryKey, *object.value,
                                                               object.reference.number, object.reference.generation,
                                                               output)
                : serializer_.writeIndirectObject(*object.value, object.reference.number, object.reference.generation,
                                                  output);
        if (output.size() > allocationLimit) {
            fail(Reason::stagedOutputLimitExceeded);
        }
        std::int64_t end = 0;
        if (__builtin_add_overflow(start, length, &end)) {
            throw TeskInvariantError("pdf-written-object-span");
        }
        const auto range = ByteRange::fromStartLength(ByteOffset(start), ByteLength(length));
        if (!range) {
            throw TeskInvariantError("pdf-written-object-span");
        }
        if (written != nullptr) {
            written->push_back({object.reference, *range, object.replacesExistingObject});
        }
    }
}

void PdfIncrementalWriter::checkStaged() {
    // The preflight checks one change per page: the output buffer is reused, not grown anew each
    // time, but one that grew large (an appearance with an image) is not kept.
    struct Release {
        PdfBytes& output;
        ~Release() {
            if (output.capacity() > (std::size_t{1} << 20)) {
                PdfBytes().swap(output);
            }
        }
    } release{checkOutput_};
    checkOutput_.clear();
    writeStaged(checkOutput_, nullptr);
}

PdfIncrementalUpdate PdfIncrementalWriter::finish() {
    const auto sourceByteCount = source_.byteCount();
    const auto allocationLimit = limits_.maximumAllocationBytes;
    PdfBytes output;
    std::vector<PdfWrittenObject> written;
    writeStaged(output, &written);

    const auto sectionOffset = ByteOffset(outputOffset(sourceByteCount, output.size()));
    std::optional<PdfReference> streamReference;
    if (previousSectionIsCrossReferenceStream_) {
        if (stagedCount() >= limits_.maximumObjectCount || nextObjectNumber_ < 1) {
            fail(Reason::objectLimitExceeded);
        }
        streamReference = PdfReference{nextObjectNumber_, 0};
    }

    std::int64_t size = effectiveSize_;
    const auto raiseSize = [&](std::int64_t number) {
        if (number == largestInt64) {
            fail(Reason::objectLimitExceeded);
        }
        size = std::max(size, number + 1);
    };
    for (const auto& object : written) raiseSize(object.reference.number);
    if (streamReference) raiseSize(streamReference->number);

    if (streamReference) {
        writeStreamSection(output, written, *streamReference, sectionOffset, size);
    } else {
        writeClassicSection(output, written, size);
    }
    append(output, "startxref\n");
    appendPadded(output, sectionOffset.rawValue(), 0);
    append(output, "\n%%EOF\n");

    if (output.size() > allocationLimit) {
        fail(Reason::stagedOutputLimitExceeded);
    }
    const auto outputByteCount = outputOffset(sourceByteCount, output.size());
    if (static_cast<std::uint64_t>(outputByteCount) > limits_.maximumTotalBytes) {
        fail(Reason::outputLimitExceeded);
    }
    return PdfIncrementalUpdate{
        .appendedBytes = std::move(output),
        .objects = std::move(written),
        .crossReferenceObject = streamReference,
        .crossReferenceOffset = sectionOffset,
        .previousCrossReferenceOffset = previousCrossReferenceOffset_,
        .size = size,
        .sourceByteCount = sourceByteCount,
        .outputByteCount = ByteLength(outputByteCount),
        .source = source_,
    };
}

PdfIncrementalUpdate PdfIncrementalWriter::commit() {
    try {
        auto update = finish();
        hasFinished_ = true;
        staged_.clear();
        return update;
    } catch (...) {
        discardStaged();
        throw;
    }
}

PdfBytes PdfIncrementalUpdate::outputBytes() const {
    if (static_cast<std::uint64_t>(outputByteCount.rawValue()) > source.limits().maximumTotalBytes) {
        throw PdfWriterError(Reason::outputLimitExceeded);
    }
    PdfBytes output;
    platformReserveLargeBuffer(output, static_cast<std::size_t>(outputByteCount.rawValue()));
    source.appendTo(ByteRange(sourceByteCount), output);
    output.insert(output.end(), appendedBytes.begin(), appendedBytes.end());
    return output;
}

std::optional<ByteRange> PdfIncrementalUpdate::writtenRange(const PdfReference& reference) const {
    for (const auto& object : objects) {
        if (object.reference == reference) {
            return object.range;
        }
    }
    return std::nullopt;
}

} // namespace tesk
