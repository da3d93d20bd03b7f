#include "pdf/prepare/PdfPreparedSignature.hpp"

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/write/PdfSignaturePreparationError.hpp"
#include "platform/Digest.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tesk {

namespace {

using Reason = PdfSignaturePreparationError::Reason;

[[noreturn]] void refuse(Reason reason) { throw PdfSignaturePreparationError(reason); }

struct Placeholders {
    ByteRange contents;
    std::array<ByteRange, 4> slots;
};

Placeholders locatePlaceholders(const PdfDictionary& dictionary, ByteOffset lowerBound, std::int64_t capacity,
                                std::int64_t digits, const PdfBytes& output) {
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
    if (static_cast<std::int64_t>(value.size()) != capacity || !allZero ||
        range.length().rawValue() != 2 * capacity + 2 || range.start() < lowerBound ||
        static_cast<std::uint64_t>(range.end().rawValue()) > output.size() ||
        output[static_cast<std::size_t>(range.start().rawValue())] != '<' ||
        output[static_cast<std::size_t>(range.end().rawValue() - 1)] != '>') {
        refuse(Reason::contentsPlaceholderNotAsWritten);
    }
    found.contents = range;
    return found;
}

void verifyPreparedRevision(const ByteSource& filled, const PdfReference& signatureDictionary,
                            const std::array<ByteRange, 2>& coveredRanges, const ByteRange& contents) {
    PdfObjectResolver resolver(filled);
    const auto pages = PdfPageTree::read(resolver);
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

// The prepared bytes with other digits in /Contents, read without copying the document.
class SignedDocumentBackend final : public ByteSourceBackend {
public:
    SignedDocumentBackend(std::shared_ptr<const PdfBytes> prepared, ByteOffset digitsStart, PdfBytes digits,
                          const TeskInputLimits& limits)
        : prepared_(std::move(prepared)), digitsStart_(digitsStart), digits_(std::move(digits)), limits_(limits) {}

    ByteLength byteCount() const noexcept override {
        return ByteLength(static_cast<std::int64_t>(prepared_->size()));
    }
    const TeskInputLimits& limits() const noexcept override { return limits_; }
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.length().rawValue()));
        readCheckedInto(range, bytes);
        return bytes;
    }
    void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const override {
        const auto start = range.start().rawValue();
        const auto end = range.end().rawValue();
        std::copy(prepared_->begin() + start, prepared_->begin() + end, destination.begin());
        const auto [from, to] = digitsWithin(start, end);
        if (from < to) {
            std::memcpy(destination.data() + (from - start), digits_.data() + (from - digitsStart_.rawValue()),
                        static_cast<std::size_t>(to - from));
        }
    }
    // Ranges outside the digits are lent straight from the prepared buffer.
    std::optional<std::span<const std::uint8_t>> viewChecked(ByteRange range) const override {
        const auto start = range.start().rawValue();
        const auto end = range.end().rawValue();
        if (const auto [from, to] = digitsWithin(start, end); from < to) {
            return std::nullopt;
        }
        return std::span<const std::uint8_t>(*prepared_).subspan(static_cast<std::size_t>(start),
                                                                 static_cast<std::size_t>(end - start));
    }

private:
    std::pair<std::int64_t, std::int64_t> digitsWithin(std::int64_t start, std::int64_t end) const {
        const auto digitsEnd = digitsStart_.rawValue() + static_cast<std::int64_t>(digits_.size());
        return {std::max(start, digitsStart_.rawValue()), std::min(end, digitsEnd)};
    }

    std::shared_ptr<const PdfBytes> prepared_;
    ByteOffset digitsStart_;
    PdfBytes digits_;
    TeskInputLimits limits_;
};

} // namespace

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

PdfPreparedSignature PdfPreparedSignature::prepare(const PdfSignatureFieldAppendRequest& request,
                                                   const ByteSource& document) {
    return init(PdfSignatureFieldAppend::init(request, document), document);
}

PdfPreparedSignature PdfPreparedSignature::init(PdfSignatureFieldAppend append, const ByteSource& document) {
    if (document.byteCount() != append.update.sourceByteCount) {
        throw TeskInvariantError("pdf-prepared-source");
    }
    const auto limits = document.limits();
    // The covered ranges start at byte 0 and /Contents lies in the appended revision (checked
    // below), so every byte of the source is covered: it is digested as it is copied.
    PlatformDigest digest(PlatformDigestAlgorithm::sha256);
    auto output = std::make_shared<PdfBytes>(
        append.update.outputBytes([&digest](std::span<const std::uint8_t> chunk) { digest.update(chunk); }));
    if (static_cast<std::int64_t>(output->size()) != append.update.outputByteCount.rawValue()) {
        throw TeskInvariantError("pdf-prepared-length");
    }
    // Nothing else needs the update's copy of the appended revision.
    append.update.appendedBytes = PdfBytes();
    const auto byteCount = ByteLength(static_cast<std::int64_t>(output->size()));

    ByteRange dictionaryRange;
    Placeholders placeholders;
    {
        PdfObjectResolver resolver(DataByteSource(output, ByteRange(byteCount), limits));
        const auto resolved = resolver.resolve(append.signatureDictionary);
        const auto* dictionary = resolved.object.object.dictionary();
        if (dictionary == nullptr || !std::holds_alternative<PdfInUseEntry>(resolved.provenance.entry)) {
            refuse(Reason::byteRangePlaceholderNotAsWritten);
        }
        dictionaryRange = resolved.object.range;
        placeholders = locatePlaceholders(*dictionary, ByteOffset(append.update.sourceByteCount.rawValue()),
                                          append.contentsCapacityBytes, append.byteRangeSlotDigits, *output);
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

    // The buffer is not shared yet: the slots are filled in place, so no second copy exists.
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
        auto* target = output->data() + slot.start().rawValue();
        std::fill(target, target + (digits - length), static_cast<std::uint8_t>('0'));
        std::memcpy(target + (digits - length), text.data(), static_cast<std::size_t>(length));
    }

    std::shared_ptr<const PdfBytes> prepared = std::move(output);
    const DataByteSource filled(prepared, ByteRange(byteCount), limits);
    verifyPreparedRevision(filled, append.signatureDictionary, coveredRanges, contents);
    // The rest of the covered bytes, all in the appended revision, with the slots filled.
    const auto sourceEnd = static_cast<std::size_t>(append.update.sourceByteCount.rawValue());
    const auto bytes = std::span<const std::uint8_t>(*prepared);
    digest.update(bytes.subspan(sourceEnd, static_cast<std::size_t>(contents.start().rawValue()) - sourceEnd));
    digest.update(bytes.subspan(static_cast<std::size_t>(contents.end().rawValue())));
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
                                append.update.sourceByteCount,
                                byteCount,
                                std::move(prepared),
                                limits};
}

void PdfPreparedSignature::verifyUnchangedOutsideContents(std::span<const std::uint8_t> bytes) const {
    const auto changed = [] { refuse(Reason::preparedBytesChanged); };
    if (static_cast<std::int64_t>(bytes.size()) != byteCount.rawValue()) {
        changed();
    }
    const auto first = static_cast<std::size_t>(contents.start().rawValue());
    const auto last = static_cast<std::size_t>(contents.end().rawValue() - 1);
    if (bytes[first] != '<' || bytes[last] != '>') {
        changed();
    }
    if (!std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                     bytes.begin() + static_cast<std::ptrdiff_t>(last), isHexDigit)) {
        changed();
    }
    // The bytes are digested where they lie: a source over them would only add a copy. What
    // opening one could refuse, a size above the limit, is refused the same way.
    if (bytes.size() > limits.maximumTotalBytes) {
        changed();
    }
    try {
        PlatformDigest digest(PlatformDigestAlgorithm::sha256);
        for (const auto& range : coveredRanges) {
            digest.update(bytes.subspan(static_cast<std::size_t>(range.start().rawValue()),
                                        static_cast<std::size_t>(range.length().rawValue())));
        }
        const auto fingerprint = Sha256Fingerprint::fromRawBytes(digest.finish());
        if (!fingerprint || !(*fingerprint == bytesToSignSha256)) {
            changed();
        }
    } catch (const PdfSignaturePreparationError&) {
        throw;
    } catch (const std::exception&) {
        changed();
    }
}

PdfBytes PdfPreparedSignature::embedSignatureValue(std::span<const std::uint8_t> signatureValue) const {
    const auto digits = contentsDigits(signatureValue, contentsCapacityBytes);
    PdfBytes signedBytes(*preparedBytes);
    std::copy(digits.begin(), digits.end(), signedBytes.begin() + contents.start().rawValue() + 1);
    verifyUnchangedOutsideContents(signedBytes);
    return signedBytes;
}

ByteSource PdfPreparedSignature::signedDocumentSource(std::span<const std::uint8_t> signatureValue) const {
    auto digits = contentsDigits(signatureValue, contentsCapacityBytes);
    // Outside /Contents the source reads the prepared buffer itself, which is immutable and
    // was digested when it was made, so the bytes to sign are unchanged by construction; no
    // second walk of the document is needed to prove it.
    return ByteSource(std::make_shared<SignedDocumentBackend>(
        preparedBytes, ByteOffset(contents.start().rawValue() + 1), std::move(digits), limits));
}

ByteSource PdfPreparedSignature::preparedByteSource() const {
    return DataByteSource(preparedBytes, ByteRange(byteCount), limits);
}

} // namespace tesk
