#pragma once

// The signatures a document already carries, read for structure only: the signature dictionary
// is an indirect object stored directly in the file, names a filter, has a hexadecimal
// /Contents, and its /ByteRange covers everything from the start of the file to the end of
// its revision except exactly that /Contents. No digest, CMS or certificate is looked at.

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "platform/RawValue.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tesk {

// Whether a signature's form is one the system would know how to validate; never validated.
enum class PdfSignatureValidation { notValidatedStructureRead, notValidatedUnsupportedForm };

constexpr auto teskRawValueTable(PdfSignatureValidation) {
    using V = PdfSignatureValidation;
    return std::to_array<RawValueEntry<V>>({
        {V::notValidatedStructureRead, "not-validated-structure-read"},
        {V::notValidatedUnsupportedForm, "not-validated-unsupported-form"},
    });
}

// One element of a signature's /Reference; interpreted by the permissions.
struct PdfSignatureTransform {
    // The /TransformMethod name.
    PdfBytes method;
    // /TransformParams as written: a direct dictionary, or a reference known to resolve to one.
    std::optional<PdfObject> parameters;
    // /Data as written, neither resolved nor tested.
    std::optional<PdfObject> data;

    friend bool operator==(const PdfSignatureTransform&, const PdfSignatureTransform&) = default;
};

struct PdfExistingSignature {
    // Index of the signature field in the form's fields.
    std::int64_t field = 0;
    // The reference the field's /V holds.
    PdfReference reference;
    // The signature dictionary's indirect object in the file.
    ByteRange range;
    PdfObjectProvenance provenance;
    PdfDictionary dictionary;
    PdfBytes filter;
    std::optional<PdfBytes> subFilter;
    // The bytes of the /M string, not parsed here.
    std::optional<PdfBytes> claimedTime;
    // The /Contents string token, "<" to ">" inclusive.
    ByteRange contents;
    std::vector<ByteRange> coveredRanges;
    // The revision index (0 newest) in which the dictionary was found.
    std::int64_t coveredRevision = 0;
    std::vector<PdfSignatureTransform> transforms;
    PdfSignatureValidation validation = PdfSignatureValidation::notValidatedUnsupportedForm;

    // The instant of /M when it is a date the claimed-time reader accepts; never throws.
    std::optional<std::chrono::system_clock::time_point> claimedInstant() const;

    friend bool operator==(const PdfExistingSignature&, const PdfExistingSignature&) = default;
};

struct PdfSignatureInventory {
    // In the order of their fields in the form.
    std::vector<PdfExistingSignature> signatures;

    PdfSignatureInventory() = default;
    explicit PdfSignatureInventory(std::vector<PdfExistingSignature> list) : signatures(std::move(list)) {}
    // The inventory of the document `document` opened, from the form read through it.
    PdfSignatureInventory(const PdfAcroForm& form, PdfObjectResolver& document) : signatures(read(form, document)) {}

    // Reads the signed signature fields of `form`. The first problem ends the reading with
    // PdfSignatureError, PdfObjectError, ByteSourceError or a resolution error.
    static std::vector<PdfExistingSignature> read(const PdfAcroForm& form, PdfObjectResolver& document);

    friend bool operator==(const PdfSignatureInventory&, const PdfSignatureInventory&) = default;
};

} // namespace tesk
