#pragma once

// The interactive form and the annotations of all pages in one value: every node of the field
// tree with the attributes it inherits and its qualified name, and every annotation with its
// rectangle in PDF and display space and the field that claims it as a widget.

#include "pdf/model/PdfPageGeometry.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/read/PdfObjectResolver.hpp"
#include "platform/RawValue.hpp"
#include "support/SignatureFieldIdentifier.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk {

enum class PdfFormFieldType { button, text, choice, signature };

constexpr auto teskRawValueTable(PdfFormFieldType) {
    using T = PdfFormFieldType;
    return std::to_array<RawValueEntry<T>>({
        {T::button, "Btn"},
        {T::text, "Tx"},
        {T::choice, "Ch"},
        {T::signature, "Sig"},
    });
}

// A qualified field name, outermost component first.
using PdfQualifiedFieldName = std::vector<SignatureFieldIdentifier>;

struct PdfFormField {
    PdfReference reference;
    ByteRange range;
    PdfObjectProvenance provenance;
    PdfDictionary dictionary;
    // Index in the form's fields of the field whose /Kids lists this one.
    std::optional<std::int64_t> parent;
    // Always set by the reader; empty when no node on the path has /T.
    std::optional<PdfQualifiedFieldName> qualifiedName;
    // Inherited /FT, /Ff, /V and /DV; values as written, references not followed.
    std::optional<PdfFormFieldType> type;
    std::int64_t flags = 0;
    std::optional<PdfObject> value;
    std::optional<PdfObject> defaultValue;
    // The field's own /Lock as written (a dictionary or a reference to one); not inherited.
    std::optional<PdfObject> lock;
    // Indexes into the form's annotations, in the order they were claimed.
    std::vector<std::int64_t> widgets;

    bool isSignature() const noexcept { return type == PdfFormFieldType::signature; }
    bool hasValue() const noexcept { return value.has_value(); }

    friend bool operator==(const PdfFormField&, const PdfFormField&) = default;
};

struct PdfAnnotation {
    PdfReference reference;
    ByteRange range;
    PdfObjectProvenance provenance;
    PdfDictionary dictionary;
    std::int64_t pageIndex = 0;
    // The /Subtype name without its slash.
    PdfBytes subtype;
    // /Rect in PDF user space, ordered.
    PdfRectangle rectangle;
    // The same rectangle in the display space of its page.
    PdfRectangle uiRectangle;
    // Inside the page's visible box, edges included.
    bool liesInsideVisibleBox = false;
    std::int64_t flags = 0;
    // /AP as written (a dictionary or a reference to one).
    std::optional<PdfObject> appearance;
    // Index in the form's fields of the field that claims this annotation as its widget.
    std::optional<std::int64_t> field;

    bool isWidget() const noexcept;

    friend bool operator==(const PdfAnnotation&, const PdfAnnotation&) = default;
};

struct PdfAcroForm {
    // The catalog's /AcroForm, resolved; absent without a form.
    std::optional<PdfDictionary> dictionary;
    // The reference under which the catalog holds /AcroForm; absent when direct or no form.
    std::optional<PdfReference> reference;
    // Every node of the field tree in pre-order; pure widget kids are not fields.
    std::vector<PdfFormField> fields;
    // Pages in order, within a page in /Annots order.
    std::vector<PdfAnnotation> annotations;

    // Reads the form and the annotations of `pageTree`, which was read from the same resolver.
    // Throws PdfAcroFormError, PdfObjectError and whatever resolving raises.
    static PdfAcroForm read(const PdfPageTree& pageTree, PdfObjectResolver& document);

    // A fully qualified name such as an entry of a FieldMDP /Fields array, split at every full
    // stop; absent when a part is not a valid identifier (so "a..b", ".a", "a." and "").
    static std::optional<PdfQualifiedFieldName> fieldNamePath(std::span<const std::uint8_t> textString);

    friend bool operator==(const PdfAcroForm&, const PdfAcroForm&) = default;
};

// The text of a PDF text string: UTF-16BE after a FE FF mark, else ISO Latin-1; absent when
// the UTF-16 cannot be decoded. Returned as UTF-8.
std::optional<std::string> pdfTextStringText(std::span<const std::uint8_t> bytes);

} // namespace tesk
