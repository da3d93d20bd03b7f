/*
 * Stages the objects that add one signature field to a PDF and turns them into an incremental
 * update. init runs the preflight, takes over the pages and form it read, then lets stageAppend
 * put the signature dictionary, the widget, the page change and the form change into one
 * PdfIncrementalWriter before committing. checkDocument sends the first page through the same
 * stageAppend and tries the /Annots change alone on the others, discarding what was staged. The
 * writer is the shared state: helpers reserve numbers and replace objects in it, and the page must
 * be handled before the form, because the form step needs to know which array already received the
 * field.
 */
#include "pdf/prepare/PdfSignatureFieldAppend.hpp"

#include "pdf/model/PdfAcroForm.hpp"
#include "pdf/model/PdfClaimedTime.hpp"
#include "pdf/model/PdfPageTree.hpp"
#include "pdf/prepare/PdfPreparedSignature.hpp"
#include "pdf/write/PdfSignaturePreparationError.hpp"

#include <array>
#include <cstdio>

namespace tesk {

PdfSignatureFieldName PdfSignatureFieldName::random(TeskRandomNumberGenerator& generator) {
    // Two separate statements fix the order of the draws. With first = 1 and second = 255 the
    // digits are 0000000000000001 followed by 00000000000000ff.
    const auto first = generator.nextUInt64();
    const auto second = generator.nextUInt64();
    // Room for 32 digits and the terminating zero that snprintf writes. The %016 padding keeps
    // leading zeros, so the text has the same length for every draw.
    std::array<char, 33> digits{};
    std::snprintf(digits.data(), digits.size(), "%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    auto identifier = SignatureFieldIdentifier::fromName(std::string(prefix) + digits.data());
    // The prefix and digits are produced here, not by a user, so a refusal is a programming error
    // and ends in teskFatal instead of an exception.
    if (!identifier) {
        teskFatal("generated signature field name refused");
    }
    return PdfSignatureFieldName{std::move(*identifier)};
}

namespace {

using Dictionary = PdfWritableValue::Dictionary;

PdfBytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

[[noreturn]] void wrongObjectType() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }

// Builds the dictionary with placeholders of their final size, so the real byte range and
// signature can later overwrite them without moving any byte. The caller must have passed
// `capacity` through checkedSlotDigits, since it is cast to an unsigned size here. A capacity of
// 65536 zero bytes takes 131072 hexadecimal digits in /Contents.
PdfWritableValue signatureDictionaryValue(const PdfBytes& claimedTime, std::int64_t capacity, std::int64_t digits) {
    PdfWritableValue::Array slots;
    for (int i = 0; i < 4; ++i) {
        // Each of the four numbers is a zero padded to `digits` characters. A plain 0 would leave
        // no room for the real offsets and lengths.
        slots.push_back(PdfWritableValue::fixedWidthInteger(0, digits));
    }
    return PdfWritableValue::dictionaryFromTextKeys({
        {"Type", PdfWritableValue::nameFromText("Sig")},
        {"Filter", PdfWritableValue::nameFromText("Adobe.PPKLite")},
        {"SubFilter", PdfWritableValue::nameFromText("ETSI.CAdES.detached")},
        {"M", PdfWritableValue::literalString(claimedTime)},
        {"ByteRange", PdfWritableValue::array(std::move(slots))},
        {"Contents", PdfWritableValue::hexString(PdfBytes(static_cast<std::size_t>(capacity), 0))},
    });
}

// One dictionary serves as both field (/FT, /T, /V) and annotation (/Subtype, /Rect, /P), so a
// single reference can go into both the form's /Fields and the page's /Annots.
PdfWritableValue widgetValue(const PdfSignatureFieldName& name, const PdfReference& page,
                             const PdfReference& signatureDictionary,
                             const std::optional<std::pair<PdfReference, PdfRectangle>>& appearance) {
    std::map<std::string, PdfWritableValue> entries{
        {"Type", PdfWritableValue::nameFromText("Annot")},
        {"Subtype", PdfWritableValue::nameFromText("Widget")},
        {"FT", PdfWritableValue::nameFromText("Sig")},
        {"T", PdfWritableValue::literalString(bytesOf(name.partialName.name()))},
        {"V", PdfWritableValue::reference(signatureDictionary)},
        {"P", PdfWritableValue::reference(page)},
        // Print (4) and Locked (128).
        {"F", PdfWritableValue::integer(132)},
    };
    if (appearance) {
        const auto& [form, rectangle] = *appearance;
        entries.emplace("Rect", PdfWritableValue::array({PdfWritableValue::real(rectangle.minX),
                                                         PdfWritableValue::real(rectangle.minY),
                                                         PdfWritableValue::real(rectangle.maxX),
                                                         PdfWritableValue::real(rectangle.maxY)}));
        entries.emplace("AP", PdfWritableValue::dictionaryFromTextKeys({{"N", PdfWritableValue::reference(form)}}));
    } else {
        // An invisible signature still needs a /Rect, because every annotation must have one. The
        // rectangle has zero size and no /AP is written.
        entries.emplace("Rect", PdfWritableValue::array({PdfWritableValue::integer(0), PdfWritableValue::integer(0),
                                                         PdfWritableValue::integer(0), PdfWritableValue::integer(0)}));
    }
    return PdfWritableValue::dictionaryFromTextKeys(entries);
}

Dictionary writableDictionary(const PdfDictionary& dictionary) {
    Dictionary result;
    // The parsed entries come in the same byte order: each goes at the end without a search.
    for (const auto& [key, value] : dictionary.entries()) {
        result.emplace_hint(result.end(), key.copy(), PdfWritableValue::fromParsedObject(value, std::nullopt));
    }
    return result;
}

using AnnotsUsers = PdfSignatureFieldAppend::AnnotsArrayUsers;

// Adds the field to an array that is its own object. The array is read as a value, extended and
// stored under the same number, so whatever refers to it sees the new member and the referring
// dictionary need not be rewritten. A value that is not an array throws before anything is
// replaced.
void appendToIndirectArray(const PdfReference& array, const PdfReference& field, PdfIncrementalWriter& writer) {
    auto value = writer.writableValue(array);
    auto* members = std::get_if<PdfWritableValue::Array>(&value.value);
    if (members == nullptr) {
        wrongObjectType();
    }
    members->push_back(PdfWritableValue::reference(field));
    writer.replaceObject(array, std::move(value));
}

// The reference of the page's /Annots when that array is an indirect object.
std::optional<PdfReference> appendToPageAnnots(const PdfReference& field, const PdfPage& page,
                                               const AnnotsUsers& users, PdfIncrementalWriter& writer) {
    // Three cases follow: an indirect array is extended in its own object, a direct array is
    // copied into a rewritten page, and a missing or null entry becomes a new array holding just
    // the field. Any other kind of value is refused.
    const auto* annots = page.dictionary.object("Annots");
    if (annots != nullptr && annots->reference() != nullptr) {
        const auto reference = *annots->reference();
        // Extending an array that two pages name would put the widget on both, so a count of 2 is
        // refused. at() throws for a reference that was not counted, which is why `users` must
        // come from the same page tree as `page`.
        if (users.at(reference) != 1) {
            throw PdfFieldAppendError(PdfFieldAppendError::Reason::annotationsArraySharedByPages);
        }
        appendToIndirectArray(reference, field, writer);
        return reference;
    }
    // The page with its /Annots set, written from the parsed page: the preflight does this for
    // every page, and a writable copy of each would cost more than the rest of the change.
    PdfWritableValue::checkCopyableWithoutSource(page.dictionary);
    auto members = PdfWritableValue::array({});
    if (annots != nullptr && !annots->isNull()) {
        if (annots->array() == nullptr) {
            wrongObjectType();
        }
        members = PdfWritableValue::fromParsedObject(*annots, std::nullopt);
    }
    std::get<PdfWritableValue::Array>(members.value).push_back(PdfWritableValue::reference(field));
    writer.replaceObjectWithEntry(page.reference, page.dictionary, bytesOf("Annots"), std::move(members));
    return std::nullopt;
}

// Needed when the catalog itself must change: either a new form gets its first reference there, or
// the form is a direct dictionary inside the catalog. insert_or_assign covers both a missing and
// an existing /AcroForm.
void replaceCatalogAcroForm(const PdfReference& catalog, PdfWritableValue value, PdfIncrementalWriter& writer) {
    auto catalogValue = writer.writableValue(catalog);
    auto* entries = std::get_if<Dictionary>(&catalogValue.value);
    if (entries == nullptr) {
        wrongObjectType();
    }
    (*entries).insert_or_assign(bytesOf("AcroForm"), std::move(value));
    writer.replaceObject(catalog, std::move(catalogValue));
}

// Sets bits 1 (SignaturesExist) and 2 (AppendOnly); true when the dictionary itself changed.
bool updateSignatureFlags(const PdfDictionary& form, Dictionary& dictionary, PdfIncrementalWriter& writer) {
    const auto key = bytesOf("SigFlags");
    // An absent entry and a null one are treated alike: both become a direct 3.
    const auto* flags = form.nonNullObject("SigFlags");
    if (flags == nullptr) {
        dictionary.insert_or_assign(key, PdfWritableValue::integer(3));
        return true;
    }
    if (const auto* value = flags->integer()) {
        if (*value < 0) {
            throw PdfObjectError(PdfObjectError::Reason::invalidValue);
        }
        // Other bits are kept: 1 becomes 3 and 4 becomes 7, while 7 already has both bits and
        // leaves the dictionary alone.
        if ((*value & 3) != 3) {
            dictionary.insert_or_assign(key, PdfWritableValue::integer(*value | 3));
            return true;
        }
        return false;
    }
    if (const auto* reference = flags->reference()) {
        // A reference whose object is missing or null counts as no flags. The reference in the
        // form dictionary is then replaced by a direct 3, so this path reports a change.
        const auto existing = writer.existingWritableValue(*reference);
        if (!existing || std::holds_alternative<PdfWritableValue::Null>(existing->value)) {
            dictionary.insert_or_assign(key, PdfWritableValue::integer(3));
            return true;
        }
        const auto* value = std::get_if<PdfWritableValue::Integer>(&existing->value);
        if (value == nullptr) {
            wrongObjectType();
        }
        if (value->value < 0) {
            throw PdfObjectError(PdfObjectError::Reason::invalidValue);
        }
        // The number lives in its own object, so that object is replaced and the form dictionary
        // stays as it is. The result is therefore false even when 5 has just become 7.
        if ((value->value | 3) != value->value) {
            writer.replaceObject(*reference, PdfWritableValue::integer(value->value | 3));
        }
        return false;
    }
    wrongObjectType();
}

// An indirect /Fields array may be the chosen page's /Annots (the field is then appended once),
// but not another page's.
void checkFieldsArray(const PdfAcroForm& form, const std::optional<PdfReference>& annotsArray,
                      const AnnotsUsers& users) {
    // Without a form dictionary there is nothing to check. An empty `annotsArray` differs from
    // every reference, so a page whose /Annots was direct or missing is still refused when /Fields
    // is some page's /Annots array.
    const auto* fields = form.dictionary ? form.dictionary->object("Fields") : nullptr;
    if (fields != nullptr && fields->reference() != nullptr && annotsArray != *fields->reference() &&
        users.contains(*fields->reference())) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::formFieldsArrayIsPageAnnotations);
    }
}

void updateAcroForm(const PdfReference& field, const PdfAcroForm& form, const AnnotsUsers& users,
                    const std::optional<PdfReference>& annotsArray, const PdfReference& catalog,
                    PdfIncrementalWriter& writer) {
    // With no form yet, a new one is staged as its own object with both signature flags set, and
    // the catalog is pointed at it.
    if (!form.dictionary) {
        const auto reference = writer.reserveObjectNumber();
        writer.stageObject(PdfWritableValue::dictionaryFromTextKeys({
                               {"Fields", PdfWritableValue::array({PdfWritableValue::reference(field)})},
                               {"SigFlags", PdfWritableValue::integer(3)},
                           }),
                           reference);
        replaceCatalogAcroForm(catalog, PdfWritableValue::reference(reference), writer);
        return;
    }
    // An editable copy of the form. It is written back further down only if `changed` ends up
    // true.
    auto dictionary = writableDictionary(*form.dictionary);
    bool changed = false;
    const auto* fields = form.dictionary->object("Fields");
    if (fields != nullptr && fields->array() != nullptr) {
        std::get<PdfWritableValue::Array>(dictionary.at(bytesOf("Fields")).value)
            .push_back(PdfWritableValue::reference(field));
        changed = true;
    } else if (fields != nullptr && fields->reference() != nullptr) {
        const auto reference = *fields->reference();
        // Runs before the append, because extending an array that is also another page's /Annots
        // would place the widget on that page too.
        checkFieldsArray(form, annotsArray, users);
        // When /Fields and the page's /Annots are the same array, appendToPageAnnots has already
        // added the field. A second append would list it twice.
        if (annotsArray != reference) {
            appendToIndirectArray(reference, field, writer);
        }
    } else {
        // A form dictionary that has no /Fields entry ends here as well, not just one with an
        // entry of the wrong kind.
        wrongObjectType();
    }
    // The call stands left of || on purpose. With `changed` first, a direct /Fields array would
    // short-circuit the expression and the signature flags would never be updated.
    changed = updateSignatureFlags(*form.dictionary, dictionary, writer) || changed;
    // Reached with false when /Fields is indirect and the flags were already set or live in their
    // own object. Rewriting the form dictionary would then add nothing.
    if (!changed) {
        return;
    }
    // A form without a reference is a direct value in the catalog, so it can be replaced only by
    // rewriting the catalog.
    if (!form.reference) {
        replaceCatalogAcroForm(catalog, PdfWritableValue::dictionary(std::move(dictionary)), writer);
    } else {
        writer.replaceObject(*form.reference, PdfWritableValue::dictionary(std::move(dictionary)));
    }
}

void refuseNameInUse(const PdfAcroForm& form, const SignatureFieldIdentifier& name) {
    // Compared as text: canonically equivalent names are one name.
    for (const auto& existing : form.fields) {
        // The new field has no parent, so it can clash only with a name of exactly one part.
        // Deeper names and fields without a qualified name are passed over.
        if (existing.qualifiedName && existing.qualifiedName->size() == 1 && existing.qualifiedName->front() == name) {
            throw PdfFieldAppendError(PdfFieldAppendError::Reason::fieldNameAlreadyInUse);
        }
    }
}

// The /ByteRange slot width; refuses a reservation the allocation limit cannot hold.
std::int64_t checkedSlotDigits(const TeskInputLimits& limits, std::int64_t contentsCapacityBytes) {
    // /Contents needs two digits per byte plus its two angle brackets. With a limit of 1000 the
    // largest capacity is (1000 - 2) / 2 = 499, and 500 is refused. Dividing the limit instead of
    // doubling the capacity avoids overflow, and testing for a limit below 2 first keeps the
    // subtraction from wrapping.
    if (contentsCapacityBytes < 1 || limits.maximumAllocationBytes < 2 ||
        static_cast<std::uint64_t>(contentsCapacityBytes) > (limits.maximumAllocationBytes - 2) / 2) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::unusableContentsReservation);
    }
    return PdfPreparedSignature::slotDigitsForLimits(limits);
}

// What stageAppend hands back for the result of init. The object values themselves stay in the
// writer until it commits or discards them.
struct StagedAppend {
    PdfReference field;
    PdfReference signatureDictionary;
    std::set<PdfApprovalChange> changes;
    std::optional<SignatureAppearanceStream> appearance;
};

// Stages every object of the append in `writer`, which was opened on the document `form` and
// `users` were read from.
StagedAppend stageAppend(PdfIncrementalWriter& writer, const PdfSignatureFieldName& name, const PdfPage& page,
                         const AnnotsUsers& users, const PdfAcroForm& form,
                         const std::optional<SignatureAppearanceRequest>& appearance, const PdfBytes& claimedTime,
                         std::int64_t contentsCapacityBytes, std::int64_t slotDigits) {
    const auto catalog = writer.root();
    StagedAppend staged;
    // Both numbers are reserved before any value is built, because the widget refers to the
    // signature dictionary, and the page and form refer to the field.
    staged.field = writer.reserveObjectNumber();
    staged.signatureDictionary = writer.reserveObjectNumber();
    staged.changes = {PdfApprovalChange::signatureFieldWidgetAdded, PdfApprovalChange::signatureDictionaryAdded,
                      PdfApprovalChange::crossReferenceSectionAppended, PdfApprovalChange::trailerAppended};
    writer.stageObject(signatureDictionaryValue(claimedTime, contentsCapacityBytes, slotDigits),
                       staged.signatureDictionary);

    std::optional<std::pair<PdfReference, PdfRectangle>> widgetAppearance;
    if (appearance) {
        // Tested before the appearance writer runs, so a rectangle outside the visible box stages
        // no appearance.
        if (!signatureRectangleLiesInside(appearance->rectangle, page.visibleBox)) {
            throw SignatureAppearanceError(SignatureAppearanceError::Reason::rectangleOutsidePage);
        }
        if (!appearance->write) {
            teskFatal("visible signature requested without an appearance writer");
        }
        staged.appearance = appearance->write(appearance->rectangle, page.rotation, writer);
        widgetAppearance.emplace(staged.appearance->reference, appearance->rectangle);
        staged.changes.insert(PdfApprovalChange::appearanceStreamAdded);
    }
    writer.stageObject(widgetValue(name, page.reference, staged.signatureDictionary, widgetAppearance), staged.field);

    // Must precede updateAcroForm: the returned reference tells it whether the form's /Fields
    // array is the one just extended.
    const auto annotsArray = appendToPageAnnots(staged.field, page, users, writer);
    staged.changes.insert(PdfApprovalChange::pageAnnotsExtended);
    updateAcroForm(staged.field, form, users, annotsArray, catalog, writer);
    staged.changes.insert(PdfApprovalChange::acroFormFieldsExtended);
    return staged;
}

} // namespace

// Counts pages per indirect array, starting from the zero that operator[] creates. Two pages
// naming the same object give 2. Direct or missing /Annots get no entry, since they cannot be
// shared by reference.
PdfSignatureFieldAppend::AnnotsArrayUsers PdfSignatureFieldAppend::annotsArrayUsers(const PdfPageTree& pageTree) {
    AnnotsArrayUsers users;
    for (const auto& page : pageTree.pages) {
        const auto* annots = page.dictionary.object("Annots");
        if (annots != nullptr && annots->reference() != nullptr) {
            ++users[*annots->reference()];
        }
    }
    return users;
}

void PdfSignatureFieldAppend::checkDocument(PdfIncrementalWriter& writer, const PdfPageTree& pageTree,
                                            const AnnotsArrayUsers& users, const PdfAcroForm& form,
                                            const PdfSignatureFieldName& name, std::int64_t contentsCapacityBytes) {
    // The capacity and name checks come first, so nothing is staged when they refuse. `pageTree`
    // must hold at least one page, because front() is taken below.
    const auto slotDigits = checkedSlotDigits(writer.limits(), contentsCapacityBytes);
    refuseNameInUse(form, name.partialName);
    // The whole append on the first page, finished as init finishes it.
    const auto claimedTime = PdfClaimedTime::pdfDateString(std::chrono::system_clock::time_point());
    stageAppend(writer, name, pageTree.pages.front(), users, form, std::nullopt, claimedTime,
                contentsCapacityBytes, slotDigits);
    writer.finish();
    // On every other page, what differs from page to page: its /Annots change, and whether the
    // form's /Fields array is that of another page. Each page is written alone, so the work
    // stays proportional to the document.
    for (std::size_t i = 1; i < pageTree.pages.size(); ++i) {
        // Drops what the previous round staged, so each check sees one page's change and the
        // staged objects do not pile up.
        writer.discardStaged();
        const auto field = writer.reserveObjectNumber();
        // A null object stands in for the widget, giving the reference added to /Annots a staged
        // object to point to.
        writer.stageObject(PdfWritableValue::null(), field);
        const auto annotsArray = appendToPageAnnots(field, pageTree.pages[i], users, writer);
        checkFieldsArray(form, annotsArray, users);
        writer.checkStaged();
    }
    writer.discardStaged();
}

PdfSignatureFieldAppend PdfSignatureFieldAppend::init(const PdfSignatureFieldAppendRequest& request,
                                                      const ByteSource& document) {
    const auto& name = request.name;
    const auto pageIndex = request.pageIndex;
    const auto contentsCapacityBytes = request.contentsCapacityBytes;
    PdfPreflight::Reading reading;
    // `reading` is filled as a by-product, which lets the code below take over the parsed
    // document, pages and form.
    auto preflight =
        PdfPreflight::init(document, name.qualifiedName(), request.diagnostics, request.correlation, reading);
    if (preflight.outcome() == PdfPreflightOutcome::block) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::documentRefusedByPreflight);
    }
    const auto claimedTime = PdfClaimedTime::pdfDateString(request.claimedSigningInstant);
    const auto slotDigits = checkedSlotDigits(document.limits(), contentsCapacityBytes);

    // The resolver, pages and form the preflight read from the same source; read again only
    // when it did not read them (it then blocks, so that is a safeguard). The resolver goes on
    // counting tokens from where the preflight stopped: the limit bounds the reading of the
    // whole preparation, not of each of its steps.
    PdfObjectResolver resolver = reading.document ? std::move(*reading.document) : PdfObjectResolver(document);
    // Held by shared_ptr because the result keeps the pages after this function returns. Moving
    // the contents out leaves `reading.tree` engaged, so the later test of it still tells whether
    // the page counts belong to this tree.
    const auto pages = std::make_shared<PdfPageTree>(reading.tree ? std::move(*reading.tree) : PdfPageTree::read(resolver));
    const auto& pageTree = *pages;
    const auto form = reading.form ? std::move(*reading.form) : PdfAcroForm::read(pageTree, resolver);
    // Counted by the preflight from the same tree, kept only together with it.
    const auto users = reading.tree && reading.annotsArrayUsers ? std::move(*reading.annotsArrayUsers)
                                                                : annotsArrayUsers(pageTree);
    refuseNameInUse(form, name.partialName);
    // With 3 pages the indexes 0 to 2 pass and 3 is refused. Negative values are caught before the
    // cast to an unsigned index, which would turn them into huge ones.
    if (pageIndex < 0 || pageIndex >= static_cast<std::int64_t>(pageTree.pages.size())) {
        throw PdfFieldAppendError(PdfFieldAppendError::Reason::pageNotInDocument);
    }
    const auto& page = pageTree.pages[static_cast<std::size_t>(pageIndex)];

    // Stays empty when the catalog is not a dictionary or its /Pages is not a reference. That is
    // no error here.
    std::optional<PdfReference> pageTreeRoot;
    const auto catalogObject = resolver.resolve(resolver.rootReference());
    if (const auto* catalog = catalogObject.object.object.dictionary()) {
        if (const auto* root = catalog->nonNullObject("Pages"); root != nullptr && root->reference() != nullptr) {
            pageTreeRoot = *root->reference();
        }
    }

    PdfIncrementalWriter writer(resolver);
    auto staged = stageAppend(writer, name, page, users, form, request.appearance, claimedTime, contentsCapacityBytes,
                              slotDigits);
    // Comes after all staging, so an exception from any earlier step leaves without an update
    // having been built.
    auto update = writer.commit();
    return PdfSignatureFieldAppend{name,
                                   std::move(preflight),
                                   page.reference,
                                   staged.field,
                                   staged.signatureDictionary,
                                   contentsCapacityBytes,
                                   slotDigits,
                                   std::move(staged.changes),
                                   std::move(staged.appearance),
                                   std::move(update),
                                   pages,
                                   pageTreeRoot};
}

} // namespace tesk
