/*
 * Turns a document's page annotations and its field tree into two flat lists that refer to one
 * another by index. Annotations are read first, page by page, and indexed by object reference; the
 * recursive walk over the field tree then looks up its widgets in that index, so the order cannot
 * be swapped. Inherited attributes and the qualified name travel down as arguments, while the
 * visited nodes and used names are shared by the whole walk. Structural problems end the read with
 * an exception, so a caller gets a complete form or none.
 */
#include "pdf/model/PdfAcroForm.hpp"

#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "support/RepairedUtf8String.hpp"

#include <unordered_map>
#include <unordered_set>

namespace tesk {
namespace {

using Reason = PdfAcroFormError::Reason;

// These helpers throw and do not return, which the walk relies on: it dereferences a pointer or
// optional right after the check that calls one of them.
[[noreturn]] void fail(Reason reason) { throw PdfAcroFormError(reason); }
[[noreturn]] void wrongKind() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }
[[noreturn]] void invalidValue() { throw PdfObjectError(PdfObjectError::Reason::invalidValue); }

// Encodes one code point as UTF-8 by its size: U+20AC takes the three-byte branch and gives E2 82
// AC. Surrogates are not rejected here, so the caller has to pair or refuse them first.
void appendUtf8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// Null means the object is neither kind of string. Otherwise the result points at the caller's
// `storage`, whose span owns no bytes, so both must be used while the storage and the string's
// bytes are still alive.
const std::span<const std::uint8_t>* stringBytes(const PdfObject& object, std::span<const std::uint8_t>& storage) {
    if (const auto* literal = object.literalString()) {
        storage = literal->bytes;
        return &storage;
    }
    if (const auto* hex = object.hexString()) {
        storage = hex->bytes;
        return &storage;
    }
    return nullptr;
}

// A qualified name as the number of its parent's name and its last component; names are
// numbered as they are first met, the empty name being 0. Checking a name for uniqueness
// thus costs one component, however deep the field.
struct NameStep {
    // For a.b the top component is {0, a}, numbered 1 if it comes first, and the second is {1, b}.
    // The same component under another parent is therefore a different key.
    std::int64_t parent = 0;
    SignatureFieldIdentifier component;
    friend bool operator==(const NameStep&, const NameStep&) = default;
};

// Mixes both members, because the same component often occurs under different parents. A collision
// costs time but no correctness, since equality still compares both.
struct NameStepHash {
    std::size_t operator()(const NameStep& step) const noexcept {
        const auto seed = std::hash<std::int64_t>{}(step.parent);
        return seed ^ (std::hash<SignatureFieldIdentifier>{}(step.component) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
};

// The parent's full name and its number must describe the same path: the name is extended for
// output, the number for the uniqueness test. The pointer owns nothing and has to outlive the
// visit it is passed to.
struct ParentName {
    const PdfQualifiedFieldName* name = nullptr;
    std::int64_t number = 0;
};

// The attributes in force at a node. A kid starts from a copy, so what one kid overrides does not
// reach its siblings.
struct Inherited {
    std::optional<PdfFormFieldType> type;
    std::int64_t flags = 0;
    std::optional<PdfObject> value;
    std::optional<PdfObject> defaultValue;
};

// The reference is what a kid's /Parent must equal; the index is what the kid records as its
// parent.
struct ParentLink {
    PdfReference reference;
    std::int64_t index;
};

class PdfAcroFormWalk {
public:
    explicit PdfAcroFormWalk(PdfObjectResolver& document) : document_(document), limits_(document.limits()) {}

    // Has to finish before readFields, because claimWidget finds widgets through the index filled
    // here.
    void readPageAnnotations(const PdfPageTree& tree) {
        for (const PdfPage& page : tree.pages) {
            pdfVisitReferenceArray(
                document_, "Annots", page.dictionary,
                [&](const PdfReference& reference) { readAnnotation(reference, page); }, wrongKind);
        }
    }

    void readFields(const PdfDictionary& form) {
        const auto visitTopField = [&](const PdfReference& reference) {
            // A top field has no parent, inherits nothing and starts from the empty name, number
            // 0, at depth 1.
            visitField(reference, std::nullopt, Inherited{}, ParentName{&emptyName_, 0}, 1);
        };
        // A false result is an error here, whereas the walk ignores it for /Annots and /Kids.
        if (!pdfVisitReferenceArray(document_, "Fields", form, visitTopField, wrongKind)) {
            fail(Reason::missingFormFields);
        }
    }

    std::vector<PdfFormField> fields;
    std::vector<PdfAnnotation> annotations;

private:
    void readAnnotation(const PdfReference& reference, const PdfPage& page) {
        // An annotation carries a single page index, so a second listing of the same reference
        // fails, whether on another page or on the same one.
        if (annotationsByReference_.contains(reference)) {
            fail(Reason::ambiguousAnnotationPage);
        }
        auto resolved = document_.resolve(reference);
        const PdfDictionary* dictionary = resolved.object.object.dictionary();
        if (dictionary == nullptr) {
            fail(Reason::notAnAnnotation);
        }
        const PdfObject* subtype = dictionary->nonNullObject("Subtype");
        if (subtype == nullptr) {
            fail(Reason::notAnAnnotation);
        }
        if (subtype->name() == nullptr) {
            wrongKind();
        }
        // /P may be missing, but when present it must name the page whose /Annots led here.
        if (const PdfObject* pageEntry = dictionary->nonNullObject("P")) {
            const PdfReference* pageReference = pageEntry->reference();
            if (pageReference == nullptr) {
                wrongKind();
            }
            if (*pageReference != page.reference) {
                fail(Reason::ambiguousAnnotationPage);
            }
        }
        const PdfObject* rectEntry = dictionary->nonNullObject("Rect");
        if (rectEntry == nullptr) {
            fail(Reason::missingAnnotationRectangle);
        }
        std::optional<PdfRectangle> rectangle;
        // The rectangle may be held through a reference, which is resolved once before the array
        // is read.
        if (const PdfReference* rectReference = rectEntry->reference()) {
            rectangle = PdfRectangle::initFromArray(document_.resolve(*rectReference).object.object);
        } else {
            rectangle = PdfRectangle::initFromArray(*rectEntry);
        }
        if (!rectangle) {
            invalidValue();
        }
        const auto uiRectangle = page.transform().uiRectangle(*rectangle);
        if (!uiRectangle) {
            invalidValue();
        }
        // The current size is the position the annotation takes when it is pushed below, so this
        // must come before the push.
        annotationsByReference_.emplace(reference, static_cast<std::int64_t>(annotations.size()));
        PdfAnnotation annotation;
        annotation.reference = reference;
        annotation.range = resolved.object.range;
        annotation.provenance = resolved.provenance;
        annotation.pageIndex = page.index;
        annotation.subtype = subtype->name()->bytes.copy();
        annotation.rectangle = *rectangle;
        annotation.uiRectangle = *uiRectangle;
        annotation.liesInsideVisibleBox = page.visibleBox.contains(*rectangle);
        annotation.flags = dictionary->optionalNonNegativeInteger("F").value_or(0);
        annotation.appearance = document_.dictionaryEntry("AP", *dictionary);
        annotation.dictionary = *dictionary;
        annotations.push_back(std::move(annotation));
    }

    // Handles one node and then its kids. After the depth, cycle and /Parent checks, a pure widget
    // is attached to its parent and ends there; another node is recorded as a field, claims itself
    // if it is also a widget, and then visits its kids with its own attributes and name.
    void visitField(const PdfReference& reference, const std::optional<ParentLink>& parent, const Inherited& inherited,
                    const ParentName& parentName, std::int64_t depth) {
        // Bounds the recursion. Top fields have depth 1, so a limit of 3 admits three levels, and
        // widget kids count as a level too.
        if (depth > limits_.maximumNestingDepth) {
            fail(Reason::fieldTreeDepthExceeded);
        }
        // The set covers the whole walk and is not unwound on return, so a node listed under two
        // parents, or twice under one, fails just as a true loop does.
        if (!visited_.insert(reference).second) {
            fail(Reason::cyclicFieldTree);
        }
        auto resolved = document_.resolve(reference);
        const PdfDictionary* dictionary = resolved.object.object.dictionary();
        if (dictionary == nullptr) {
            fail(Reason::notAFormField);
        }
        // The link must hold in both directions: a kid names the node that listed it, and a top
        // field names no parent. The widget test sits inside this branch, so an untitled widget at
        // the top level is still recorded as a field.
        if (const PdfObject* parentEntry = dictionary->nonNullObject("Parent")) {
            const PdfReference* parentReference = parentEntry->reference();
            if (parentReference == nullptr) {
                wrongKind();
            }
            if (!parent || *parentReference != parent->reference) {
                fail(Reason::invalidFieldParent);
            }
            if (isPureWidget(*dictionary)) {
                claimWidget(reference, parent->index);
                return;
            }
        } else if (parent) {
            fail(Reason::invalidFieldParent);
        }
        const Inherited attributes = inherit(*dictionary, inherited);
        PdfQualifiedFieldName name = *parentName.name;
        std::int64_t nameNumber = parentName.number;
        if (const PdfObject* title = dictionary->nonNullObject("T")) {
            std::span<const std::uint8_t> storage;
            const auto* bytes = stringBytes(*title, storage);
            if (bytes == nullptr) {
                wrongKind();
            }
            // Names are compared as decoded text, so (a) and the UTF-16 string <FEFF0061> count as
            // the same component.
            auto text = pdfTextStringText(*bytes);
            if (!text) {
                fail(Reason::unusableFieldName);
            }
            auto identifier = SignatureFieldIdentifier::fromName(std::move(*text));
            if (!identifier) {
                fail(Reason::unusableFieldName);
            }
            // The first new name gets 1, leaving 0 to the empty name. A step met before keeps its
            // old number, as the proposed one is then ignored. The identifier is copied into the
            // key because it is moved into the name below.
            const auto numbered = nameNumbers_.try_emplace(NameStep{nameNumber, *identifier},
                                                           static_cast<std::int64_t>(nameNumbers_.size()) + 1);
            nameNumber = numbered.first->second;
            name.push_back(std::move(*identifier));
        }
        // A node without /T keeps its parent's number, so below a recorded field it fails here
        // unless it was a pure widget. At the top level one untitled field can take number 0; a
        // second one is a duplicate.
        if (!usedNames_.insert(nameNumber).second) {
            fail(Reason::duplicateFieldName);
        }
        // Taken before the push, so it is this field's position. A parent is pushed before its
        // kids, hence a parent index is smaller than its kids' indexes.
        const auto index = static_cast<std::int64_t>(fields.size());
        PdfFormField field;
        field.reference = reference;
        field.range = resolved.object.range;
        field.provenance = resolved.provenance;
        field.parent = parent ? std::optional<std::int64_t>(parent->index) : std::nullopt;
        field.qualifiedName = std::move(name);
        field.type = attributes.type;
        field.flags = attributes.flags;
        field.value = attributes.value;
        field.defaultValue = attributes.defaultValue;
        field.lock = document_.dictionaryEntry("Lock", *dictionary);
        field.dictionary = *dictionary;
        fields.push_back(std::move(field));

        // One object can be both field and widget; it then claims itself and must be listed in
        // some page's /Annots.
        if (const PdfObject* subtype = dictionary->nonNullObject("Subtype")) {
            if (subtype->name() == nullptr) {
                wrongKind();
            }
            if (subtype->isName("Widget")) {
                claimWidget(reference, index);
            }
        }
        const ParentLink self{reference, index};
        // The field's own name, copied at the first kid: `fields` may grow while the kids are
        // visited.
        std::optional<PdfQualifiedFieldName> ownName;
        pdfVisitReferenceArray(
            document_, "Kids", *dictionary,
            [&](const PdfReference& kid) {
                // Filled once, so a field without kids copies nothing; the local `name` has
                // already been moved into the record. The optional outlives the visits that hold a
                // pointer to it.
                if (!ownName) {
                    ownName = *fields.at(static_cast<std::size_t>(index)).qualifiedName;
                }
                visitField(kid, self, attributes, ParentName{&*ownName, nameNumber}, depth + 1);
            },
            wrongKind);
    }

    // Tells a kid that merely displays its parent from one that is a field: it has no /T, its
    // subtype is Widget and it has no /Kids. A /T or /Subtype of the wrong type throws instead of
    // deciding the answer.
    static bool isPureWidget(const PdfDictionary& dictionary) {
        if (const PdfObject* title = dictionary.nonNullObject("T")) {
            if (title->literalString() != nullptr || title->hexString() != nullptr) {
                return false;
            }
            wrongKind();
        }
        const PdfObject* subtype = dictionary.nonNullObject("Subtype");
        if (subtype == nullptr) {
            return false;
        }
        if (subtype->name() == nullptr) {
            wrongKind();
        }
        if (!subtype->isName("Widget")) {
            return false;
        }
        return dictionary.nonNullObject("Kids") == nullptr;
    }

    // Copies the parent's attributes and replaces those the node states itself. With parent flags
    // 2, a kid without /Ff keeps 2, while a kid with /Ff 0 gets 0, because presence decides and
    // not the value.
    static Inherited inherit(const PdfDictionary& dictionary, const Inherited& parent) {
        Inherited attributes = parent;
        if (const PdfObject* type = dictionary.nonNullObject("FT")) {
            const PdfName* name = type->name();
            if (name == nullptr) {
                wrongKind();
            }
            // The name must match a raw value of the enum exactly, such as Tx for text; another
            // name fails instead of leaving the inherited type in force.
            const auto fieldType = fromRawValue<PdfFormFieldType>(repairedUtf8String(name->bytes).text);
            if (!fieldType) {
                fail(Reason::unknownFieldType);
            }
            attributes.type = fieldType;
        }
        if (const auto flags = dictionary.optionalNonNegativeInteger("Ff")) {
            attributes.flags = *flags;
        }
        if (const PdfObject* value = dictionary.nonNullObject("V")) {
            attributes.value = *value;
        }
        if (const PdfObject* value = dictionary.nonNullObject("DV")) {
            attributes.defaultValue = *value;
        }
        return attributes;
    }

    // Sets the link on both sides, annotation to field and field to annotation. A reference is
    // visited at most once and a visit claims at most once, so an earlier claim is not
    // overwritten.
    void claimWidget(const PdfReference& annotation, std::int64_t fieldIndex) {
        const auto found = annotationsByReference_.find(annotation);
        if (found == annotationsByReference_.end()) {
            fail(Reason::widgetNotOnAnyPage);
        }
        annotations.at(static_cast<std::size_t>(found->second)).field = fieldIndex;
        fields.at(static_cast<std::size_t>(fieldIndex)).widgets.push_back(found->second);
    }

    PdfObjectResolver& document_;
    TeskInputLimits limits_;
    // Maps to positions in `annotations`, which stay valid because that list just grows.
    std::unordered_map<PdfReference, std::int64_t> annotationsByReference_;
    std::unordered_set<PdfReference> visited_;
    // Gives top fields a name to point at for as long as the walk lives.
    const PdfQualifiedFieldName emptyName_;
    std::unordered_map<NameStep, std::int64_t, NameStepHash> nameNumbers_;
    // Numbers held by recorded fields. Kept apart from nameNumbers_ because an untitled field uses
    // up a number without adding a step.
    std::unordered_set<std::int64_t> usedNames_;
};

} // namespace

bool PdfAnnotation::isWidget() const noexcept {
    static constexpr std::string_view widget = "Widget";
    // The sizes are compared first, since std::equal reads as many bytes from the second range as
    // the first one has.
    return subtype.size() == widget.size() && std::equal(subtype.begin(), subtype.end(), widget.begin());
}

std::optional<std::string> pdfTextStringText(std::span<const std::uint8_t> bytes) {
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        const auto units = bytes.subspan(2);
        // Code units take two bytes, so an odd remainder is undecodable. The mark alone leaves no
        // units and gives an empty text.
        if (units.size() % 2 != 0) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < units.size(); i += 2) {
            const std::uint32_t unit = (std::uint32_t{units[i]} << 8) | units[i + 1];
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return std::nullopt; // a low surrogate without its high one
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // The low surrogate occupies bytes i + 2 and i + 3, so a high one at the end of
                // the string is refused.
                if (i + 3 >= units.size()) {
                    return std::nullopt;
                }
                const std::uint32_t low = (std::uint32_t{units[i + 2]} << 8) | units[i + 3];
                if (low < 0xDC00 || low > 0xDFFF) {
                    return std::nullopt;
                }
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2
                // then skips the low unit, which would otherwise be refused as unpaired.
                appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
            } else {
                appendUtf8(text, unit);
            }
        }
        return text;
    }
    // A Latin-1 byte equals its code point, so E9 becomes the two bytes C3 A9.
    for (const std::uint8_t byte : bytes) {
        appendUtf8(text, byte);
    }
    return text;
}

// Splits after decoding, so a 2E byte that is half of a UTF-16 unit is not taken for a full stop.
// For "a." the last start equals the length, which substr allows; the empty part is then refused.
std::optional<PdfQualifiedFieldName> PdfAcroForm::fieldNamePath(std::span<const std::uint8_t> textString) {
    const auto text = pdfTextStringText(textString);
    if (!text) {
        return std::nullopt;
    }
    PdfQualifiedFieldName path;
    std::size_t start = 0;
    while (true) {
        const auto stop = text->find('.', start);
        auto part = SignatureFieldIdentifier::fromName(text->substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (!part) {
            return std::nullopt;
        }
        path.push_back(std::move(*part));
        if (stop == std::string::npos) {
            return path;
        }
        start = stop + 1;
    }
}

PdfAcroForm PdfAcroForm::read(const PdfPageTree& pageTree, PdfObjectResolver& document) {
    PdfAcroFormWalk walk(document);
    walk.readPageAnnotations(pageTree);
    // The resolved catalog stays in a local because catalogDictionary points into it.
    const auto catalog = document.resolve(document.rootReference());
    const PdfDictionary* catalogDictionary = catalog.object.object.dictionary();
    if (catalogDictionary == nullptr) {
        wrongKind();
    }
    PdfAcroForm form;
    // Without this entry the result still holds the annotations, with no fields and no claims.
    if (const PdfObject* entry = catalogDictionary->nonNullObject("AcroForm")) {
        if (const PdfReference* reference = entry->reference()) {
            form.reference = *reference;
            auto resolved = document.resolve(*reference);
            const PdfDictionary* dictionary = resolved.object.object.dictionary();
            if (dictionary == nullptr) {
                wrongKind();
            }
            form.dictionary = *dictionary;
        } else if (const PdfDictionary* dictionary = entry->dictionary()) {
            form.dictionary = *dictionary;
        } else {
            wrongKind();
        }
        walk.readFields(*form.dictionary);
    }
    // Both lists move over whole and in order, so the indexes stored in them remain valid.
    form.fields = std::move(walk.fields);
    form.annotations = std::move(walk.annotations);
    return form;
}

} // namespace tesk
