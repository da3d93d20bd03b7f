#include "pdf/prepare/PdfPreparedSignature.hpp"

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/write/PdfSignaturePreparationError.hpp"
#include "pdf/write/PdfWriterError.hpp"
#include "platform/Digest.hpp"
#include "platform/LargeBuffer.hpp"
#include "support/ConcurrentTask.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace tesk {

namespace {

using Reason = PdfSignaturePreparationError::Reason;

[[noreturn]] void refuse(Reason reason) { throw PdfSignaturePreparationError(reason); }

struct Placeholders {
    ByteRange contents;
    std::array<ByteRange, 4> slots;
};

// `revision` is the appended revision, which starts at `lowerBound`; the placeholders must lie in it.
Placeholders locatePlaceholders(const PdfDictionary& dictionary, ByteOffset lowerBound, std::int64_t capacity,
                                std::int64_t digits, std::span<const std::uint8_t> revision) {
    Placeholders found;
    const auto* byteRange = dictionary.object("ByteRange");
    if (byteRange == nullptr || byteRange->array() == nullptr || byteRange->array()->size() != 4) {
        refuse(Reason::byteRangePlaceholderNotAsWritten);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& member = (*byteRange->array())[i];
        if (member.integer() == nullptr || *member.integer() != 0 || member.range.length().rawValue() != digits ||
            member.range.start() < lowerBound) {
            refuse(Reason::byteRangePlaceholderNotAsWritten);
        }
        found.slots[i] = member.range;
    }
    const auto* contents = dictionary.object("Contents");
    if (contents == nullptr || contents->hexString() == nullptr) {
        refuse(Reason::contentsPlaceholderNotAsWritten);
    }
    const auto& value = contents->hexString()->bytes;
    const auto& range = contents->range;
    const bool allZero = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
    const auto base = lowerBound.rawValue();
    if (static_cast<std::int64_t>(value.size()) != capacity || !allZero ||
        range.length().rawValue() != 2 * capacity + 2 || range.start() < lowerBound ||
        static_cast<std::uint64_t>(range.end().rawValue() - base) > revision.size() ||
        revision[static_cast<std::size_t>(range.start().rawValue() - base)] != '<' ||
        revision[static_cast<std::size_t>(range.end().rawValue() - 1 - base)] != '>') {
        refuse(Reason::contentsPlaceholderNotAsWritten);
    }
    found.contents = range;
    return found;
}

// Equal values, wherever they were written.
bool sameValue(const PdfObject& a, const PdfObject& b);

bool sameEntries(const PdfDictionary& a, const PdfDictionary& b, std::string_view except) {
    const auto counted = [&](const PdfDictionary& d) { return d.count() - (d.object(except) != nullptr ? 1 : 0); };
    if (counted(a) != counted(b)) {
        return false;
    }
    for (const auto& [key, value] : a.entries()) {
        const auto keyText = std::string_view(reinterpret_cast<const char*>(key.view().data()), key.view().size());
        if (keyText == except) {
            continue;
        }
        const auto* other = b.object(keyText);
        if (other == nullptr || !sameValue(value, *other)) {
            return false;
        }
    }
    return true;
}

bool sameValue(const PdfObject& a, const PdfObject& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    if (const auto* array = a.array()) {
        return std::equal(array->begin(), array->end(), b.array()->begin(), b.array()->end(), sameValue);
    }
    if (const auto* dictionary = a.dictionary()) {
        return sameEntries(*dictionary, *b.dictionary(), {});
    }
    if (a.stream() != nullptr) {
        return false;
    }
    return a.value == b.value;
}

void verifyPreparedRevision(const ByteSource& filled, const PdfReference& signatureDictionary,
                            const std::array<ByteRange, 2>& coveredRanges, const ByteRange& contents,
                            PdfSignatureFieldAppend& append) {
    PdfObjectResolver resolver(filled);
    auto touched = PdfPreparedSignature::pagesAsPrepared(resolver, std::move(append.sourcePages), append.sourcePageTreeRoot, append.page,
                                   append.update.objects);
    const auto pages = touched ? std::move(*touched) : PdfPageTree::read(resolver);
    const auto form = PdfAcroForm::read(pages, resolver);
    const auto signatures = PdfSignatureInventory::read(form, resolver);
    const auto signature = std::find_if(signatures.begin(), signatures.end(), [&](const PdfExistingSignature& s) {
        return s.reference == signatureDictionary;
    });
    if (signature == signatures.end() ||
        !std::equal(signature->coveredRanges.begin(), signature->coveredRanges.end(), coveredRanges.begin(),
                    coveredRanges.end()) ||
        signature->contents != contents || signature->coveredRevision != 0 ||
        signature->validation != PdfSignatureValidation::notValidatedStructureRead) {
        refuse(Reason::preparedRevisionNotAsWritten);
    }
}

Sha256Fingerprint fingerprintOf(const std::vector<std::uint8_t>& digest) {
    const auto fingerprint = Sha256Fingerprint::fromRawBytes(digest);
    if (!fingerprint) {
        throw TeskInvariantError("sha256-digest-length");
    }
    return *fingerprint;
}

bool isHexDigit(std::uint8_t b) noexcept {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// The digits between "<" and ">": the value's bytes as upper-case hexadecimal, then "0"s.
PdfBytes contentsDigits(std::span<const std::uint8_t> value, std::int64_t capacity) {
    if (static_cast<std::uint64_t>(value.size()) > static_cast<std::uint64_t>(capacity)) {
        refuse(Reason::signatureValueLargerThanReservation);
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    PdfBytes text(static_cast<std::size_t>(2 * capacity), '0');
    for (std::size_t i = 0; i < value.size(); ++i) {
        text[2 * i] = static_cast<std::uint8_t>(digits[value[i] >> 4]);
        text[2 * i + 1] = static_cast<std::uint8_t>(digits[value[i] & 0x0F]);
    }
    return text;
}

// The prepared document with other digits in /Contents, read without copying the document.
class SignedDocumentBackend final : public ByteSourceBackend {
public:
    SignedDocumentBackend(ByteSource prepared, ByteOffset digitsStart, PdfBytes digits)
        : prepared_(std::move(prepared)), digitsStart_(digitsStart), digits_(std::move(digits)) {}

    ByteLength byteCount() const noexcept override { return prepared_.byteCount(); }
    const TeskInputLimits& limits() const noexcept override { return prepared_.limits(); }
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length().rawValue()));
        readCheckedInto(range, bytes);
        return bytes;
    }
    void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const override {
        prepared_.readInto(range, destination);
        const auto start = range.start().rawValue();
        const auto [from, to] = digitsWithin(start, range.end().rawValue());
        if (from < to) {
            std::memcpy(destination.data() + (from - start), digits_.data() + (from - digitsStart_.rawValue()),
                        static_cast<std::size_t>(to - from));
        }
    }
    // Ranges outside the digits are lent where the prepared document holds them in memory.
    std::optional<std::span<const std::uint8_t>> viewChecked(ByteRange range) const override {
        if (const auto [from, to] = digitsWithin(range.start().rawValue(), range.end().rawValue()); from < to) {
            return std::nullopt;
        }
        return prepared_.view(range);
    }
    bool vouchesUnchanged() const noexcept override { return prepared_.vouchesUnchanged(); }

private:
    std::pair<std::int64_t, std::int64_t> digitsWithin(std::int64_t start, std::int64_t end) const {
        const auto digitsEnd = digitsStart_.rawValue() + static_cast<std::int64_t>(digits_.size());
        return {std::max(start, digitsStart_.rawValue()), std::min(end, digitsEnd)};
    }

    ByteSource prepared_;
    ByteOffset digitsStart_;
    PdfBytes digits_;
};

// Feeds `digest` the parts of a piece at `at` that lie in the covered ranges.
void digestCovered(PlatformDigest& digest, const std::array<ByteRange, 2>& coveredRanges, ByteOffset at,
                   std::span<const std::uint8_t> piece) {
    const auto start = at.rawValue();
    const auto end = start + static_cast<std::int64_t>(piece.size());
    for (const auto& range : coveredRanges) {
        const auto from = std::max(start, range.start().rawValue());
        const auto to = std::min(end, range.end().rawValue());
        if (from < to) {
            digest.update(piece.subspan(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from)));
        }
    }
}

} // namespace

std::optional<PdfPageTree> PdfPreparedSignature::pagesAsPrepared(PdfObjectResolver& resolver, std::shared_ptr<PdfPageTree> source,
                                           const std::optional<PdfReference>& sourceRoot, const PdfReference& page,
                                           const std::vector<PdfWrittenObject>& written) {
    if (!source || !sourceRoot) {
        return std::nullopt;
    }
    const auto catalogReference = resolver.rootReference();
    const auto catalog = resolver.resolve(catalogReference);
    const auto* catalogDictionary = catalog.object.object.dictionary();
    if (catalogDictionary == nullptr) {
        return std::nullopt;
    }
    const auto* root = catalogDictionary->nonNullObject("Pages");
    if (root == nullptr || root->reference() == nullptr || !(*root->reference() == *sourceRoot)) {
        return std::nullopt;
    }
    const auto signedPage = std::find_if(source->pages.begin(), source->pages.end(),
                                         [&](const PdfPage& p) { return p.reference == page; });
    if (signedPage == source->pages.end()) {
        return std::nullopt;
    }
    auto newPage = resolver.resolve(page);
    const auto* newPageDictionary = newPage.object.object.dictionary();
    if (newPageDictionary == nullptr || !sameEntries(*newPageDictionary, signedPage->dictionary, "Annots")) {
        return std::nullopt;
    }
    std::optional<PdfReference> annots;
    if (const auto* entry = newPageDictionary->nonNullObject("Annots"); entry != nullptr && entry->reference() != nullptr) {
        annots = *entry->reference();
    }
    std::optional<PdfReference> form;
    std::optional<PdfReference> fields;
    if (const auto* entry = catalogDictionary->nonNullObject("AcroForm"); entry != nullptr) {
        std::optional<PdfResolvedObject> resolvedForm;
        const PdfDictionary* formDictionary = entry->dictionary();
        if (const auto* reference = entry->reference()) {
            form = *reference;
            resolvedForm = resolver.resolve(*reference);
            formDictionary = resolvedForm->object.object.dictionary();
        }
        if (formDictionary != nullptr) {
            if (const auto* list = formDictionary->nonNullObject("Fields"); list != nullptr && list->reference() != nullptr) {
                fields = *list->reference();
            }
        }
    }
    for (const auto& object : written) {
        const auto& reference = object.reference;
        if (!object.replacesExistingObject || reference == catalogReference || reference == page) {
            continue;
        }
        if (!(annots && reference == *annots) && !(form && reference == *form) && !(fields && reference == *fields)) {
            return std::nullopt;
        }
        // What the revision names as a form or an /Annots array must be no node of the tree.
        const auto replaced = resolver.resolve(reference);
        if (const auto* dictionary = replaced.object.object.dictionary();
            dictionary != nullptr && (dictionary->object("Kids") != nullptr || dictionary->object("Parent") != nullptr)) {
            return std::nullopt;
        }
    }
    const auto index = static_cast<std::size_t>(signedPage - source->pages.begin());
    auto pages = source.use_count() == 1 ? std::move(*source) : *source;
    for (auto& each : pages.pages) {
        if (each.provenance.revision) {
            ++*each.provenance.revision;  // one revision older now
        }
    }
    auto& substituted = pages.pages[index];
    // Its own /Resources, when it has them, are now read from the revision (inherited ones are not).
    if (auto resources = resolver.dictionaryEntry("Resources", *newPageDictionary)) {
        substituted.resources = std::move(resources);
    }
    substituted.dictionary = *newPageDictionary;
    substituted.provenance = std::move(newPage.provenance);
    return pages;
}

std::uint64_t PdfPreparedSignature::maximumByteRangeValue(const TeskInputLimits& limits) noexcept {
    return std::min<std::uint64_t>(limits.maximumTotalBytes, 2147483647);
}

std::int64_t PdfPreparedSignature::slotDigitsForLimits(const TeskInputLimits& limits) {
    auto value = maximumByteRangeValue(limits);
    std::int64_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    if (digits < 1 || digits > 64) {
        refuse(Reason::byteRangeSlotNotWritable);
    }
    return digits;
}

// The published document's start, taken once by whichever copy of the record embeds first.
class PdfPreparedSignature::PublishedStart {
public:
    explicit PublishedStart(PdfBytes bytes) : bytes_(std::move(bytes)) {}

    std::optional<PdfBytes> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(bytes_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<PdfBytes> bytes_;
};

// The covered ranges start at byte 0 and /Contents lies in the appended revision (checked in
// init), so every byte of the source is covered: it is digested as it is read, once. That read
// is independent of the preflight, the append and the read-back, which read the same source
// (a source that changes meanwhile fails its reads), so it runs beside them. A source that
// vouches for its bytes is read into the published document's buffer and digested there: the
// embedding then publishes exactly what was digested without reading the source again, and
// the fresh memory of that buffer, dear on these machines, is paid beside the preflight too.
class PdfPreparedSignature::SourceDigest {
public:
    // `revisionRoom` is the room the buffer keeps for the revision (address space only until
    // used); a larger revision is still appended, at the cost of a copy.
    SourceDigest(const ByteSource& document, std::uint64_t revisionRoom)
        : task_([this, document, revisionRoom] {
              const auto each = [this](std::span<const std::uint8_t> piece) { digest_.update(piece); };
              if (!document.vouchesUnchanged()) {
                  document.forEachPiece(document.fullRange(), each);
                  return;
              }
              // The room is bounded (revisionRoom), so the sum cannot overflow.
              const auto size = static_cast<std::uint64_t>(document.byteCount().rawValue());
              PdfBytes start;
              platformReserveLargeBuffer(start, static_cast<std::size_t>(std::min(
                                                    size + revisionRoom, std::max(size, document.limits().maximumTotalBytes))));
              document.appendTo(document.fullRange(), start, each);
              start_ = std::move(start);
          }) {}

    // The digest of the whole source, to be continued; raises what reading the source raised.
    PlatformDigest& finished() {
        task_.wait();
        return digest_;
    }
    // After finished: the source's bytes as digested, when it vouched for them.
    std::optional<PdfBytes> takeStart() { return std::exchange(start_, std::nullopt); }

private:
    // Declared first: the task, which writes them, is stopped and joined before they go.
    PlatformDigest digest_{PlatformDigestAlgorithm::sha256};
    std::optional<PdfBytes> start_;
    TeskConcurrentTask task_;
};

namespace {

// Room for a revision: its /Contents placeholder and what else an append writes (a page, the
// form, an appearance with its font and image), generously; only what is used is touched.
std::uint64_t revisionRoom(std::int64_t contentsCapacityBytes) {
    constexpr std::uint64_t rest = std::uint64_t{32} << 20;
    constexpr std::int64_t largestCounted = std::int64_t{1} << 40;
    return 2 * static_cast<std::uint64_t>(std::clamp<std::int64_t>(contentsCapacityBytes, 0, largestCounted)) + rest;
}

} // namespace

PdfPreparedSignature PdfPreparedSignature::prepare(const PdfSignatureFieldAppendRequest& request,
                                                   const ByteSource& document) {
    SourceDigest source(document, revisionRoom(request.contentsCapacityBytes));
    return init(PdfSignatureFieldAppend::init(request, document), document, source);
}

PdfPreparedSignature PdfPreparedSignature::init(PdfSignatureFieldAppend append, const ByteSource& document) {
    SourceDigest source(document, append.update.appendedBytes.size());
    return init(std::move(append), document, source);
}

PdfPreparedSignature PdfPreparedSignature::init(PdfSignatureFieldAppend append, const ByteSource& document,
                                                SourceDigest& source) {
    if (document.byteCount() != append.update.sourceByteCount) {
        throw TeskInvariantError("pdf-prepared-source");
    }
    const auto limits = document.limits();
    if (static_cast<std::uint64_t>(append.update.outputByteCount.rawValue()) > limits.maximumTotalBytes) {
        throw PdfWriterError(PdfWriterErrorReason::outputLimitExceeded);
    }
    const auto sourceEnd = append.update.sourceByteCount.rawValue();
    if (static_cast<std::uint64_t>(append.update.outputByteCount.rawValue() - sourceEnd) !=
        append.update.appendedBytes.size()) {
        throw TeskInvariantError("pdf-prepared-length");
    }
    auto& digest = source.finished();
    auto start = source.takeStart();
    // The update's copy of the appended revision becomes the prepared one; nothing else needs it.
    auto revision = std::make_shared<PdfBytes>(std::move(append.update.appendedBytes));
    append.update.appendedBytes = PdfBytes();
    const auto byteCount = append.update.outputByteCount;

    ByteRange dictionaryRange;
    Placeholders placeholders;
    {
        const PdfPreparedDocument unfilled(document, revision);
        PdfObjectResolver resolver(unfilled.byteSource(limits));
        const auto resolved = resolver.resolve(append.signatureDictionary);
        const auto* dictionary = resolved.object.object.dictionary();
        if (dictionary == nullptr || !std::holds_alternative<PdfInUseEntry>(resolved.provenance.entry)) {
            refuse(Reason::byteRangePlaceholderNotAsWritten);
        }
        dictionaryRange = resolved.object.range;
        placeholders = locatePlaceholders(*dictionary, ByteOffset(sourceEnd), append.contentsCapacityBytes,
                                          append.byteRangeSlotDigits, *revision);
    }

    const auto& contents = placeholders.contents;
    const auto tail = contents.end().distance(ByteOffset(byteCount.rawValue()));
    if (!tail) {
        refuse(Reason::byteRangePlaceholderNotAsWritten);
    }
    const std::array<ByteRange, 2> coveredRanges{
        *ByteRange::fromStartEnd(ByteOffset::zero, contents.start()),
        *ByteRange::fromStartLength(contents.end(), *tail),
    };
    const std::array<std::int64_t, 4> byteRange{0, contents.start().rawValue(), contents.end().rawValue(),
                                                tail->rawValue()};

    // The revision is not shared any more (the resolver is gone): the slots are filled in place.
    const auto digits = append.byteRangeSlotDigits;
    for (std::size_t i = 0; i < 4; ++i) {
        if (static_cast<std::uint64_t>(byteRange[i]) > maximumByteRangeValue(limits) || digits < 1 || digits > 64) {
            refuse(Reason::byteRangeSlotNotWritable);
        }
        std::array<char, 24> text{};
        const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), byteRange[i]);
        const auto length = end - text.data();
        if (error != std::errc() || length > digits) {
            refuse(Reason::byteRangeSlotNotWritable);
        }
        const auto slot = placeholders.slots[i];
        auto* target = revision->data() + (slot.start().rawValue() - sourceEnd);
        std::fill(target, target + (digits - length), static_cast<std::uint8_t>('0'));
        std::memcpy(target + (digits - length), text.data(), static_cast<std::size_t>(length));
    }

    auto prepared = std::make_shared<const PdfPreparedDocument>(document, std::move(revision));
    if (prepared->byteCount() != byteCount) {
        throw TeskInvariantError("pdf-prepared-length");
    }
    verifyPreparedRevision(prepared->byteSource(limits), append.signatureDictionary, coveredRanges, contents, append);
    const auto sourceDigest = fingerprintOf(digest.copy().finish());
    // The rest of the covered bytes, all in the appended revision, with the slots filled.
    digestCovered(digest, coveredRanges, ByteOffset(sourceEnd), prepared->revision());
    const auto bytesToSign = fingerprintOf(digest.finish());

    return PdfPreparedSignature{std::move(append.name),
                                std::move(append.preflight),
                                append.page,
                                append.field,
                                append.signatureDictionary,
                                dictionaryRange,
                                std::move(append.changes),
                                append.contentsCapacityBytes,
                                digits,
                                byteRange,
                                coveredRanges,
                                contents,
                                bytesToSign,
                                sourceDigest,
                                append.update.sourceByteCount,
                                byteCount,
                                std::move(prepared),
                                limits,
                                start ? std::make_shared<PublishedStart>(std::move(*start)) : nullptr};
}

namespace {

// "<" and ">" around hexadecimal digits: what /Contents must hold in any copy.
bool contentsWellFormed(std::span<const std::uint8_t> text) {
    return text.size() >= 2 && text.front() == '<' && text.back() == '>' &&
           std::all_of(text.begin() + 1, text.end() - 1, isHexDigit);
}

// What every copy of the prepared document must show: /Contents well formed and the covered
// ranges digesting to what was signed.
bool asPrepared(std::span<const std::uint8_t> contentsText, const std::vector<std::uint8_t>& coveredDigest,
                const Sha256Fingerprint& bytesToSign) {
    const auto fingerprint = Sha256Fingerprint::fromRawBytes(coveredDigest);
    return contentsWellFormed(contentsText) && fingerprint && *fingerprint == bytesToSign;
}

} // namespace

void PdfPreparedSignature::verifyUnchangedOutsideContents(std::span<const std::uint8_t> bytes) const {
    const auto changed = [] { refuse(Reason::preparedBytesChanged); };
    // The bytes are digested where they lie: a source over them would only add a copy. What
    // opening one could refuse, a size above the limit, is refused the same way.
    if (static_cast<std::int64_t>(bytes.size()) != byteCount.rawValue() || bytes.size() > limits.maximumTotalBytes) {
        changed();
    }
    try {
        PlatformDigest digest(PlatformDigestAlgorithm::sha256);
        digestCovered(digest, coveredRanges, ByteOffset::zero, bytes);
        if (!asPrepared(bytes.subspan(static_cast<std::size_t>(contents.start().rawValue()),
                                      static_cast<std::size_t>(contents.length().rawValue())),
                        digest.finish(), bytesToSignSha256)) {
            changed();
        }
    } catch (const PdfSignaturePreparationError&) {
        throw;
    } catch (const std::exception&) {
        changed();
    }
}

void PdfPreparedSignature::verifyUnchangedOutsideContents(const PdfPreparedDocument& document) const {
    const auto changed = [] { refuse(Reason::preparedBytesChanged); };
    if (document.byteCount() != byteCount) {
        changed();
    }
    try {
        // Refuses a document above the limit, as the span form does.
        const auto source = document.byteSource(limits);
        const auto view = source.view(contents);
        PdfBytes text;
        if (!view) {
            text.resize(static_cast<std::size_t>(contents.length().rawValue()));
            source.readInto(contents, text);
        }
        if (!asPrepared(view ? *view : std::span<const std::uint8_t>(text), source.sha256Digest(coveredRanges),
                        bytesToSignSha256)) {
            changed();
        }
    } catch (const PdfSignaturePreparationError&) {
        throw;
    } catch (const TeskCancellationError&) {
        throw;
    } catch (const std::exception&) {
        // A source that no longer reads as it did (a file changed or gone) is a changed document.
        changed();
    }
}

PdfBytes PdfPreparedSignature::embedSignatureValue(std::span<const std::uint8_t> signatureValue) const {
    const auto digits = contentsDigits(signatureValue, contentsCapacityBytes);
    const auto changed = [] { refuse(Reason::preparedBytesChanged); };
    // The revision is never written once shared, so the source decides: one that vouches for
    // its bytes now and after the copy still has the very bytes digested at preparation, which
    // the first embedding holds already (publishedStart) and a later one copies again (for a
    // file, every read of the copy checks that as well). Any other source is digested in the
    // same pass, each piece just after it is written, while it is still in the cache.
    const bool vouched = preparedBytes->source().vouchesUnchanged();
    auto start = publishedStart ? publishedStart->take() : std::nullopt;
    std::optional<PlatformDigest> digest;
    if (!vouched) {
        // Let go before the source is read again: that copy is then proved by its digest.
        start.reset();
        digest.emplace(PlatformDigestAlgorithm::sha256);
    }
    PdfBytes signedBytes;
    if (start) {
        // The source's bytes as digested at preparation: only the revision is added.
        signedBytes = std::move(*start);
        const auto revision = preparedBytes->revision();
        signedBytes.insert(signedBytes.end(), revision.begin(), revision.end());
    } else {
        try {
            signedBytes = preparedBytes->copy([&](ByteOffset at, std::span<const std::uint8_t> written) {
                if (digest) {
                    digestCovered(*digest, coveredRanges, at, written);
                }
            });
        } catch (const ByteSourceError&) {
            // The source no longer reads as it did when it was prepared (a file changed or gone).
            changed();
        }
    }
    if (static_cast<std::int64_t>(signedBytes.size()) != byteCount.rawValue() ||
        (vouched && !preparedBytes->source().vouchesUnchanged())) {
        changed();
    }
    // The digits go in afterwards; they lie outside the covered ranges.
    std::copy(digits.begin(), digits.end(), signedBytes.begin() + contents.start().rawValue() + 1);
    const auto contentsText = std::span<const std::uint8_t>(signedBytes)
                                  .subspan(static_cast<std::size_t>(contents.start().rawValue()),
                                           static_cast<std::size_t>(contents.length().rawValue()));
    if (digest ? !asPrepared(contentsText, digest->finish(), bytesToSignSha256) : !contentsWellFormed(contentsText)) {
        changed();
    }
    return signedBytes;
}

ByteSource PdfPreparedSignature::signedDocumentSource(std::span<const std::uint8_t> signatureValue) const {
    auto digits = contentsDigits(signatureValue, contentsCapacityBytes);
    // Nothing is digested here: the covered bytes are read from the prepared document as it
    // reads at that moment. Its revision is immutable, but its source may be a file that changed
    // since the preparation, and such a change is not noticed here (only a change of the file's
    // size or times, by the file source itself). Documents are published through
    // embedSignatureValue, which proves its copy by digest.
    return ByteSource(std::make_shared<SignedDocumentBackend>(
        preparedByteSource(), ByteOffset(contents.start().rawValue() + 1), std::move(digits)));
}

ByteSource PdfPreparedSignature::preparedByteSource() const { return preparedBytes->byteSource(limits); }

} // namespace tesk
