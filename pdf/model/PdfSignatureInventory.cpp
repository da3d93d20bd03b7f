/*
 * Builds the list of signatures a form already carries and refuses the whole document at the first
 * one whose structure does not hold. read walks the form's fields and hands each signed one to
 * readSignature, which resolves the dictionary, reads its entries and has checkCoverage compare
 * the byte ranges with the place of /Contents and with the end of the revision. Errors leave as
 * exceptions, so a returned list is complete. The coverage check has to come before the revision
 * is taken from the provenance, because it turns away a dictionary without one.
 */
#include "pdf/model/PdfSignatureInventory.hpp"

#include "pdf/model/PdfClaimedTime.hpp"
#include "pdf/model/PdfDocumentModelErrors.hpp"

#include <set>

namespace tesk {
namespace {

using Reason = PdfSignatureError::Reason;

// Neither helper returns, so the code after a failed check can use the checked pointer without
// another test.
[[noreturn]] void fail(Reason reason) { throw PdfSignatureError(reason); }
[[noreturn]] void wrongKind() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }

bool bytesEqual(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() == text.size() && std::equal(bytes.begin(), bytes.end(), text.begin());
}

// Copies the bytes, since a span only borrows them and the result outlives the resolved object.
PdfBytes owned(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Turns the flat array of offset and length pairs into ranges: [0 100 300 200] becomes 0 to 100
// and 300 to 500. Elements must be direct, non-negative integers; a reference inside the array
// counts as the wrong kind.
std::vector<ByteRange> readByteRange(const PdfDictionary& signature, PdfObjectResolver& document) {
    if (signature.nonNullObject("ByteRange") == nullptr) {
        fail(Reason::missingByteRange);
    }
    const auto value = document.resolvedValue("ByteRange", signature);
    const PdfArray* array = value->array();
    if (array == nullptr) {
        wrongKind();
    }
    if (array->empty() || array->size() % 2 != 0) {
        fail(Reason::malformedByteRange);
    }
    const auto integerAt = [&](std::size_t i) {
        const std::int64_t* integer = (*array)[i].integer();
        if (integer == nullptr) {
            wrongKind();
        }
        if (*integer < 0) {
            throw PdfObjectError(PdfObjectError::Reason::invalidValue);
        }
        return *integer;
    };
    std::vector<ByteRange> ranges;
    for (std::size_t i = 0; i < array->size(); i += 2) {
        const auto offset = integerAt(i);
        const auto length = integerAt(i + 1);
        const ByteRange range = document.source().checkedIntegerRange(offset, length);
        // Each range must start at or after the end of the one before, which refuses descending
        // order as well as overlap. Touching ranges pass, and checkCoverage joins them.
        if (!ranges.empty() && range.start() < ranges.back().end()) {
            fail(Reason::overlappingByteRange);
        }
        ranges.push_back(range);
    }
    return ranges;
}

// With /Contents at 100 to 300 and a revision ending at 500, the ranges 0 to 100 and 300 to 500
// pass: the first loop stops at expected 100 with i at 1, the gap equals /Contents on both sides,
// and the last range ends at the boundary. The caller must pass at least one range, which
// readByteRange ensures.
void checkCoverage(const std::vector<ByteRange>& ranges, const ByteRange& contents,
                   const std::optional<std::int64_t>& revision, PdfObjectResolver& document) {
    ByteOffset expected = ByteOffset::zero;
    std::size_t i = 0;
    // Joins the ranges that run on from byte 0 without a gap. If the first one starts later, i
    // stays 0 and the gap starts at byte 0, where it has to match /Contents like any other.
    while (i < ranges.size() && ranges[i].start() == expected) {
        expected = ranges[i].end();
        ++i;
    }
    if (i == ranges.size()) {
        fail(Reason::excludedSpanIsNotContents); // no gap at all
    }
    if (expected != contents.start() || ranges[i].start() != contents.end()) {
        fail(Reason::excludedSpanIsNotContents);
    }
    // After the one gap the ranges must follow each other directly; a second gap would leave bytes
    // unsigned outside /Contents.
    for (std::size_t j = i + 1; j < ranges.size(); ++j) {
        if (ranges[j].start() != ranges[j - 1].end()) {
            fail(Reason::multipleExcludedSpans);
        }
    }
    if (!revision) {
        fail(Reason::byteRangeNotCovering);
    }
    const auto boundary = document.chain().boundary(*revision);
    // The end is compared with the revision that holds the dictionary, not with the end of the
    // file, so a signature followed by later updates still passes.
    if (!boundary || ranges.back().end() != boundary->end()) {
        fail(Reason::byteRangeNotCovering);
    }
}

std::vector<PdfSignatureTransform> readTransforms(const PdfDictionary& signature, PdfObjectResolver& document) {
    std::vector<PdfSignatureTransform> transforms;
    const auto value = document.resolvedValue("Reference", signature);
    if (!value) {
        return transforms;
    }
    const PdfArray* array = value->array();
    if (array == nullptr) {
        wrongKind();
    }
    for (const PdfObject& element : *array) {
        // The element is copied so that the dictionary pointer taken from it stays valid for the
        // whole iteration, also when it came from a resolved reference.
        PdfObject resolvedElement = element;
        if (const PdfReference* reference = element.reference()) {
            resolvedElement = document.resolve(*reference).object.object;
        }
        const PdfDictionary* dictionary = resolvedElement.dictionary();
        if (dictionary == nullptr) {
            wrongKind();
        }
        if (dictionary->nonNullObject("TransformMethod") == nullptr) {
            fail(Reason::missingTransformMethod);
        }
        PdfSignatureTransform transform;
        transform.method = owned(*dictionary->optionalName("TransformMethod"));
        if (const PdfObject* parameters = dictionary->nonNullObject("TransformParams")) {
            // The reference is resolved only to test that it leads to a dictionary; what is stored
            // below is still the reference.
            if (const PdfReference* reference = parameters->reference()) {
                if (document.resolve(*reference).object.object.dictionary() == nullptr) {
                    wrongKind();
                }
            } else if (parameters->dictionary() == nullptr) {
                wrongKind();
            }
            transform.parameters = *parameters;
        }
        if (const PdfObject* data = dictionary->nonNullObject("Data")) {
            transform.data = *data;
        }
        transforms.push_back(std::move(transform));
    }
    return transforms;
}

PdfExistingSignature readSignature(std::int64_t index, const PdfFormField& field, PdfObjectResolver& document) {
    const PdfReference* reference = field.value->reference();
    if (reference == nullptr) {
        fail(Reason::signatureValueNotAnObject);
    }
    auto resolved = document.resolve(*reference);
    // The dictionary must stand directly in the file. Inside an object stream its /Contents would
    // have no file position to compare with the byte ranges.
    if (!std::holds_alternative<PdfInUseEntry>(resolved.provenance.entry)) {
        fail(Reason::compressedSignatureDictionary);
    }
    const PdfDictionary* dictionary = resolved.object.object.dictionary();
    if (dictionary == nullptr) {
        fail(Reason::notASignatureDictionary);
    }
    // /Type may be absent, but when present it must name one of the two signature types.
    if (const auto type = dictionary->optionalName("Type")) {
        if (!bytesEqual(*type, "Sig") && !bytesEqual(*type, "DocTimeStamp")) {
            fail(Reason::notASignatureDictionary);
        }
    }
    PdfExistingSignature signature;
    if (dictionary->nonNullObject("Filter") == nullptr) {
        fail(Reason::missingSignatureFilter);
    }
    signature.filter = owned(*dictionary->optionalName("Filter"));
    const PdfObject* contents = dictionary->nonNullObject("Contents");
    if (contents == nullptr || contents->hexString() == nullptr) {
        fail(Reason::unusableSignatureContents);
    }
    signature.contents = contents->range;
    signature.coveredRanges = readByteRange(*dictionary, document);
    if (const auto subFilter = dictionary->optionalName("SubFilter")) {
        signature.subFilter = owned(*subFilter);
    }
    // /M may be either kind of string. Its bytes are kept unparsed, so a malformed date does not
    // refuse the signature; claimedInstant then gives nothing.
    if (const PdfObject* claimed = dictionary->nonNullObject("M")) {
        if (const auto* literal = claimed->literalString()) {
            signature.claimedTime = literal->bytes.copy();
        } else if (const auto* hex = claimed->hexString()) {
            signature.claimedTime = hex->bytes.copy();
        } else {
            wrongKind();
        }
    }
    // Must stay ahead of the line that dereferences the revision below: this call throws when
    // there is none.
    checkCoverage(signature.coveredRanges, signature.contents, resolved.provenance.revision, document);
    signature.transforms = readTransforms(*dictionary, document);
    // Both names must match. Any other pair is still listed, only marked as an unsupported form,
    // which the preflight reports as a finding of its own.
    const bool knownForm = bytesEqual(signature.filter, "Adobe.PPKLite") && signature.subFilter &&
                           (bytesEqual(*signature.subFilter, "ETSI.CAdES.detached") ||
                            bytesEqual(*signature.subFilter, "adbe.pkcs7.detached"));
    signature.validation = knownForm ? PdfSignatureValidation::notValidatedStructureRead
                                     : PdfSignatureValidation::notValidatedUnsupportedForm;
    signature.field = index;
    signature.reference = *reference;
    signature.range = resolved.object.range;
    signature.coveredRevision = *resolved.provenance.revision;
    signature.dictionary = *dictionary;
    // Moved last, because the revision above is read from the same provenance.
    signature.provenance = std::move(resolved.provenance);
    return signature;
}

} // namespace

std::optional<std::chrono::system_clock::time_point> PdfExistingSignature::claimedInstant() const {
    if (!claimedTime) {
        return std::nullopt;
    }
    const auto parsed = PdfClaimedTime::parse(*claimedTime);
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->instant;
}

std::vector<PdfExistingSignature> PdfSignatureInventory::read(const PdfAcroForm& form, PdfObjectResolver& document) {
    std::vector<PdfExistingSignature> signatures;
    std::set<std::int64_t> revisions;
    for (std::size_t i = 0; i < form.fields.size(); ++i) {
        // The index i counts all fields, also the skipped ones: with a text field at 0 and a
        // signed field at 1, the only signature has field 1.
        const PdfFormField& field = form.fields[i];
        if (!field.isSignature() || !field.hasValue()) {
            continue;
        }
        auto signature = readSignature(static_cast<std::int64_t>(i), field, document);
        // Two signatures in one revision would both have to end at the same boundary, which leaves
        // no order between them. Two fields that point to the same dictionary are refused here as
        // well.
        if (!revisions.insert(signature.coveredRevision).second) {
            fail(Reason::ambiguousSignatureRevision);
        }
        signatures.push_back(std::move(signature));
    }
    return signatures;
}

} // namespace tesk
