/*
 * Finds out what stands in the way of signing a PDF and collects it as findings. init opens the
 * document, stops at encryption, reads the listed objects ahead in file order, tries the append's
 * own checks and then lets runChecks look at permissions, active content, overlapping objects,
 * pages and annotations. All of them share one resolver and one recorder. A thrown error ends the
 * step it occurs in and becomes a finding itself, while the findings recorded before it stay. The
 * read-ahead must precede the page walk, which uses the nodes it keeps.
 */
#include "pdf/prepare/PdfPreflight.hpp"

#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/model/PdfDocumentPermissions.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/prepare/PdfSignatureFieldAppend.hpp"
#include "pdf/read/PdfByteOrder.hpp"
#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/read/PdfEncryption.hpp"
#include "pdf/write/PdfIncrementalWriter.hpp"
#include "platform/LargeBuffer.hpp"
#include "support/RepairedUtf8String.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace tesk {
namespace {

using C = PdfPreflightFindingCode;

[[noreturn]] void wrongKind() { throw PdfObjectError(PdfObjectError::Reason::wrongObjectType); }

std::string textOf(std::span<const std::uint8_t> nameBytes) { return repairedUtf8String(nameBytes).text; }

template <typename Members>
bool isMember(std::string_view text, const Members& members) {
    return std::find(std::begin(members), std::end(members), text) != std::end(members);
}

// A braced list has no type a template parameter could be deduced from, so calls that write their
// list in place need this overload.
bool isMember(std::string_view text, std::initializer_list<std::string_view> members) {
    return std::find(members.begin(), members.end(), text) != members.end();
}

// The short lists of inert features; anything else is active content or unknown.
constexpr std::string_view inertAnnotationSubtypes[] = {
    "Text",     "Link",      "FreeText", "Line",  "Square", "Circle", "Polygon", "PolyLine",  "Highlight",   "Underline",
    "Squiggly", "StrikeOut", "Stamp",    "Caret", "Ink",    "Popup",  "Widget",  "Watermark", "PrinterMark", "TrapNet"};
// An action type outside this list is reported: /URI, for example, comes out of classifyAction as
// unsupportedActiveContent.
constexpr std::string_view inertActionTypes[] = {"GoTo"};
constexpr std::string_view inertNameTrees[] = {"Dests", "AP", "Pages", "IDS", "URLS"};
// The links checkOutlines follows from an item. /Parent is not among them, as the walk starts at
// the top and works downwards.
constexpr std::string_view outlineLinkKeys[] = {"First", "Last", "Next", "Prev"};

// Both reasons mean that no listing leads to the object. PDF treats such a reference as null, so
// callers can skip it instead of failing.
bool isMissingObject(const PdfCrossReferenceError& error) {
    return error.reason == PdfCrossReferenceError::Reason::objectNotInSection ||
           error.reason == PdfCrossReferenceError::Reason::objectNotInDocument;
}

using Where = PdfActiveContentPlace::Where;
using Kind = PdfActiveContentPlace::Kind;

// Every action of the dictionary that is active content, recorded with what it is and where.
void recordActions(const PdfDictionary& dictionary, PdfObjectResolver& document, PdfPreflightFindingRecorder& state,
                   Where where, std::int64_t pageIndex = 0) {
    // An inert action gets no code and leaves no finding. The page index carries meaning only
    // together with Where::page.
    for (const auto& action : PdfPreflight::actionDictionaries(dictionary, document)) {
        if (const auto code = PdfPreflight::classifyAction(action)) {
            // Classified: a type, when present, is a name.
            const PdfObject* type = action.nonNullObject("S");
            PdfActiveContentPlace place{action.nonNullObject("Next") != nullptr ? Kind::chainedAction : Kind::action,
                                        type != nullptr ? textOf(type->name()->bytes) : std::string(), where, pageIndex};
            state.recordFinding(*code, std::move(place));
        }
    }
}

// Visits the in-use entries of every section of every revision, so an object listed in several
// revisions is visited several times. Free and compressed entries are passed over.
template <typename Entry>
void forEachInUseEntry(const PdfRevisionChain& chain, Entry&& visit) {
    for (const auto& link : chain.links) {
        for (const PdfCrossReferenceSection* section : link.crossReference.sections()) {
            for (const auto& [number, entry] : section->entries) {
                if (const auto* inUse = std::get_if<PdfInUseEntry>(&entry)) {
                    visit(number, *inUse);
                }
            }
        }
    }
}

// The object, or nothing for a reference no listing leads to.
std::optional<PdfResolvedObject> resolveUnlessMissing(PdfObjectResolver& document, const PdfReference& reference) {
    try {
        return document.resolve(reference);
    } catch (const PdfCrossReferenceError& error) {
        if (isMissingObject(error)) {
            return std::nullopt;
        }
        // An object that is listed but cannot be read is an error of the document, not a missing
        // object.
        throw;
    }
}

// A stable sort that leaves a sorted sequence as it is without the sort's buffer, which is
// fresh memory as large as the sequence. A single section lists its objects by number, and
// most files write them in that order.
template <typename Values, typename Less>
void sortUnlessSorted(Values& values, Less less) {
    if (!std::is_sorted(values.begin(), values.end(), less)) {
        std::stable_sort(values.begin(), values.end(), less);
    }
}

struct ListedObject {
    PdfReference reference;
    ByteOffset offset; // of its first listing
};

// Every listed in-use (number, generation) a reference can name, once, by ascending number and,
// within a number, descending generation: a sorted vector, not a node per entry.
std::vector<ListedObject> listedObjects(const PdfRevisionChain& chain) {
    std::vector<ListedObject> listed;
    std::size_t count = 0;
    // Counted first so that the vector gets its memory once. The count is an upper bound, as
    // entries are filtered and duplicates removed afterwards.
    forEachInUseEntry(chain, [&](std::int64_t, const PdfInUseEntry&) { ++count; });
    platformReserveLargeBuffer(listed, count);
    forEachInUseEntry(chain, [&](std::int64_t number, const PdfInUseEntry& entry) {
        // Object 0 heads the list of free objects and generations end at 65535, so no usable
        // reference names anything outside these bounds.
        if (number >= 1 && entry.generation < 0x10000) listed.push_back({{number, entry.generation}, entry.offset});
    });
    sortUnlessSorted(listed, [](const ListedObject& a, const ListedObject& b) {
        return a.reference.number != b.reference.number ? a.reference.number < b.reference.number
                                                        : a.reference.generation > b.reference.generation;
    });
    // The sort is stable and unique keeps the first of equal references, so the offset is that of
    // the first listing visited. An object visited at offset 900 and then at 120 leaves one entry
    // with 900.
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const ListedObject& a, const ListedObject& b) { return a.reference == b.reference; }),
                 listed.end());
    return listed;
}

// Looks at /Type as written. A node whose /Type is missing or indirect is merely not kept, and the
// page walk reads it itself.
bool isPageTreeNode(const PdfObject& object) {
    const PdfDictionary* dictionary = object.dictionary();
    const PdfObject* type = dictionary == nullptr ? nullptr : dictionary->nonNullObject("Type");
    return type != nullptr && (type->isName("Page") || type->isName("Pages"));
}

// The overlap check parses every listed object to learn where it ends, and the page walk parses
// the page-tree nodes among them. Both are served by one read of the file in file order: each
// object is resolved once here, its range kept for the overlap check, and the catalog and
// the page-tree nodes kept for the walk. Anything that goes wrong stops this read ahead and
// nothing else: the checks that follow meet it again at the same object, as they would have.
// The ranges, in file order, are returned when every listed object was read: those the overlap
// check would take from the resolver one by one (see checkOverlappingObjects).
std::optional<std::vector<ByteRange>> readAheadInFileOrder(PdfObjectResolver& document) noexcept {
    std::vector<PdfResolvedObject> kept;
    std::optional<std::vector<ByteRange>> complete;
    try {
        auto listed = listedObjects(document.chain());
        document.reserveResolvedRanges(listed.size());
        // The list arrives ordered by object number; ordered by offset, the reads move forward
        // through the file.
        sortUnlessSorted(listed, [](const ListedObject& a, const ListedObject& b) { return a.offset < b.offset; });
        const auto root = document.rootReference();
        // Room for every object at most; only what is kept is ever written.
        platformReserveLargeBuffer(kept, listed.size());
        std::vector<ByteRange> spans;
        platformReserveLargeBuffer(spans, listed.size());
        for (const auto& [reference, offset] : listed) {
            auto resolved = resolveUnlessMissing(document, reference);
            // An old section can list an object as in use that a newer one has moved into an
            // object stream. It then resolves to a compressed entry, which has no span of its own
            // in the file.
            if (resolved && std::holds_alternative<PdfInUseEntry>(resolved->provenance.entry)) {
                spans.push_back(resolved->object.range);
            }
            if (resolved && (reference == root || isPageTreeNode(resolved->object.object))) {
                kept.push_back(std::move(*resolved));
            }
        }
        // Set only after the last object. A partial list could hide an overlap, so after an error
        // the caller gets nothing and the overlap check collects the ranges itself.
        complete = std::move(spans);
    } catch (...) {
        // Met again by the checks that follow; what was read before it still serves them.
    }
    // Has its own try, so the nodes collected before an error above are still handed over and
    // nothing leaves this noexcept function.
    try {
        document.keepForNextResolve(std::move(kept));
    } catch (...) {
        // Nothing kept: the walk reads its nodes again.
    }
    return complete;
}

// The name the append probe writes: the planned one when it is a top-level name, as every
// field this program adds is.
PdfSignatureFieldName probeFieldName(const PdfQualifiedFieldName& plannedFieldName) {
    if (plannedFieldName.size() == 1) {
        return PdfSignatureFieldName{plannedFieldName.front()};
    }
    return PdfSignatureFieldName{PdfPreflight::placeholderFieldNames().front()};
}

// A signing job's default reservation, or the largest the limits allow when that is smaller.
std::int64_t probeCapacity(const TeskInputLimits& limits) {
    // /Contents is written in hexadecimal between two brackets, so a capacity of n takes 2n + 2
    // bytes: a limit of 1000 allows 499. Below a limit of 4 the formula would give zero or drop
    // below it, so one byte is used.
    const auto largest = limits.maximumAllocationBytes < 4 ? 1 : (limits.maximumAllocationBytes - 2) / 2;
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(PdfSignatureFieldAppend::defaultContentsCapacityBytes, largest));
}

} // namespace

// The qualified name reaches the function in the namespace; without it this member would call
// itself.
bool PdfPreflight::declaresEncryption(const PdfRevisionChain& chain) { return tesk::declaresEncryption(chain); }

const PdfQualifiedFieldName& PdfPreflight::placeholderFieldNames() {
    // Built once, on the first call. The text has to be a name that fromName accepts, or the
    // precondition fails there.
    static const PdfQualifiedFieldName names = [] {
        auto identifier = SignatureFieldIdentifier::fromName("ZudeDoz_00000000000000000000000000000000");
        teskPrecondition(identifier.has_value(), "placeholder field name");
        return PdfQualifiedFieldName{std::move(*identifier)};
    }();
    return names;
}

PdfPreflight PdfPreflight::init(const ByteSource& source, const PdfQualifiedFieldName& plannedFieldName,
                                TeskDiagnosticSink* diagnostics,
                                std::optional<TeskCorrelationIdentifier> correlation) noexcept {
    // For callers that want only the findings; what was read along the way is dropped on return.
    Reading reading;
    return init(source, plannedFieldName, diagnostics, std::move(correlation), reading);
}

// On return, reading is filled only if the page tree and the form could be read and runChecks came
// through without throwing. Findings do not prevent that: a document that must not be signed can
// still fill it. Otherwise it stays as the caller passed it.
PdfPreflight PdfPreflight::init(const ByteSource& source, const PdfQualifiedFieldName& plannedFieldName,
                                TeskDiagnosticSink* diagnostics, std::optional<TeskCorrelationIdentifier> correlation,
                                Reading& reading) noexcept {
    PdfPreflightFindingRecorder state;
    const auto recordError = [&](std::exception_ptr error) {
        state.recordFinding(PdfPreflightFinding::initFromError(error));
    };
    try {
        PdfObjectResolver document(source);
        // An encrypted document gets this single finding, and none of its objects are checked
        // further.
        if (PdfPreflight::declaresEncryption(document.chain())) {
            state.recordFinding(C::encryptedDocument);
        } else {
            auto spans = readAheadInFileOrder(document);
            // A signature is appended by the field append and the incremental writer, which
            // refuse some documents that read well (a last "%%EOF" without its line end, a
            // trailer entry they cannot carry over, an /Annots array two pages share, a value
            // beyond the writer's limits). Their own checks run here, so the preflight refuses
            // exactly what signing would.
            std::optional<PdfPageTree> tree;
            std::optional<PdfAcroForm> form;
            std::optional<PdfSignatureFieldAppend::AnnotsArrayUsers> users;
            // A refusal here is recorded and the checks still run, since the optionals keep what
            // was read before it. If checkDocument refuses, tree and form are set and get used
            // below; if the writer's constructor refuses, both are empty and runChecks reads them
            // itself.
            try {
                PdfIncrementalWriter writer(document);
                tree = PdfPageTree::read(document);
                form = PdfAcroForm::read(*tree, document);
                users = PdfSignatureFieldAppend::annotsArrayUsers(*tree);
                PdfSignatureFieldAppend::checkDocument(writer, *tree, *users, *form, probeFieldName(plannedFieldName),
                                                       probeCapacity(document.limits()));
            } catch (...) {
                recordError(std::current_exception());
            }
            // The nodes were kept for the page walk above, which is over at this point.
            document.dropKept();
            if (tree && form) {
                runChecks(document, *tree, *form, plannedFieldName, state, std::move(spans));
                // The users are missing when computing them was what failed above, so they are
                // computed again. This has to happen before the tree is moved on the next line.
                reading.annotsArrayUsers = users ? std::move(*users) : PdfSignatureFieldAppend::annotsArrayUsers(*tree);
                reading.tree = std::move(tree);
                reading.form = std::move(form);
                // Moved last, after the checks that resolve through it.
                reading.document = std::move(document);
            } else {
                // Where reading the tree or the form failed before, it fails again here. The outer
                // catch records that error, and a code already recorded is not added twice.
                runChecks(document, plannedFieldName, state, std::move(spans));
            }
        }
    } catch (...) {
        // Also catches a document that cannot be opened at all, since the resolver is constructed
        // inside this try.
        recordError(std::current_exception());
    }
    auto findings = state.takeFindings();
    try {
        pdfPreflightRecordDiagnostics(diagnostics, correlation, findings);
    } catch (...) {
        // Building an event allocates; a failure to report changes nothing about the result.
    }
    return PdfPreflight{std::move(findings)};
}

void PdfPreflight::runChecks(PdfObjectResolver& document, const PdfQualifiedFieldName& plannedFieldName,
                             PdfPreflightFindingRecorder& state, std::optional<std::vector<ByteRange>> spans) {
    const auto tree = PdfPageTree::read(document);
    const auto form = PdfAcroForm::read(tree, document);
    runChecks(document, tree, form, plannedFieldName, state, std::move(spans));
}

void PdfPreflight::runChecks(PdfObjectResolver& document, const PdfPageTree& tree, const PdfAcroForm& form,
                             const PdfQualifiedFieldName& plannedFieldName, PdfPreflightFindingRecorder& state,
                             std::optional<std::vector<ByteRange>> spans) {
    // The signatures come first because the permissions are evaluated from them. An error thrown
    // here or in a later check skips the remaining checks, and init records it after the findings
    // made so far.
    const auto signatures = PdfSignatureInventory::read(form, document);
    // Held by value for the whole function, because catalog points into it.
    const auto catalogObject = document.resolve(document.rootReference());
    const PdfDictionary* catalog = catalogObject.object.object.dictionary();
    if (catalog == nullptr) {
        wrongKind();
    }
    const auto permissions = PdfDocumentPermissions::evaluate(plannedFieldName, signatures, form.fields, document);
    // A refusal is recorded rather than thrown, so the person also learns what the remaining
    // checks find.
    if (const auto refusal = permissions.appendPermission.refusal()) {
        state.recordFinding(C::permissionsForbidSignature, refusal->diagnosticCode());
    }
    checkActiveContent(*catalog, tree.pages, form, document, state);
    checkOverlappingObjects(document, state, std::move(spans));
    checkPagesAndAnnotations(tree.pages, form.annotations, state);
    if (!signatures.empty()) {
        state.recordFinding(C::existingSignaturesNotValidated);
        // One signature of an unsupported form is enough, as the recorder keeps one finding per
        // code.
        for (const auto& signature : signatures) {
            if (signature.validation == PdfSignatureValidation::notValidatedUnsupportedForm) {
                state.recordFinding(C::existingSignatureFormUnsupported);
                break;
            }
        }
    }
    if (isLinearized(document)) {
        state.recordFinding(C::linearizationNotPreserved);
    }
    // A claim of PDF/A conformance stands in the XMP metadata, which is not parsed here. Its mere
    // presence leads to the finding, also in a document that makes no such claim.
    if (catalog->nonNullObject("Metadata") != nullptr) {
        state.recordFinding(C::pdfAConformanceNotEvaluated);
    }
}

// The order of the steps decides the order of the findings and of the places within each. A new
// step in the middle changes which places survive when a finding reaches its maximum.
void PdfPreflight::checkActiveContent(const PdfDictionary& catalog, const std::vector<PdfPage>& pages,
                                      const PdfAcroForm& form, PdfObjectResolver& document,
                                      PdfPreflightFindingRecorder& state) {
    // Presence is enough; the XFA data itself is not read.
    if (form.dictionary && form.dictionary->nonNullObject("XFA") != nullptr) {
        state.recordFinding(C::activeContentXfa);
    }
    if (catalog.nonNullObject("Collection") != nullptr) {
        state.recordFinding(C::activeContentPortfolio);
    }
    // Only trees outside the inert list count, and one with an unknown name is reported as
    // unsupported rather than ignored.
    for (const auto& key : nameTreeKeys(catalog, document)) {
        if (isMember(key, inertNameTrees)) {
            continue;
        }
        const PdfActiveContentPlace place{Kind::nameTree, key, Where::document};
        if (key == "JavaScript") {
            state.recordFinding(C::activeContentJavaScript, place);
        } else if (key == "EmbeddedFiles") {
            state.recordFinding(C::activeContentEmbeddedFile, place);
        } else if (key == "Renditions") {
            state.recordFinding(C::activeContentRichMedia, place);
        } else {
            state.recordFinding(C::unsupportedActiveContent, place);
        }
    }
    recordActions(catalog, document, state, Where::document);
    // Page indexes start at 0 here, so the third page is recorded as 2.
    for (std::size_t index = 0; index < pages.size(); ++index) {
        recordActions(pages[index].dictionary, document, state, Where::page, static_cast<std::int64_t>(index));
    }
    for (const auto& annotation : form.annotations) {
        recordActions(annotation.dictionary, document, state, Where::page, annotation.pageIndex);
    }
    for (const auto& field : form.fields) {
        recordActions(field.dictionary, document, state, Where::formField);
    }
    if (form.dictionary) {
        recordActions(*form.dictionary, document, state, Where::form);
    }
    checkOutlines(catalog, document, state);
    // A second pass over the annotations, this time for what they are instead of what they
    // trigger. One annotation can therefore appear under two findings, once for its action and
    // once for its subtype.
    for (const auto& annotation : form.annotations) {
        const auto subtype = textOf(annotation.subtype);
        // What is not known to be inert counts as active: a /Redact annotation is in neither list
        // and ends as unsupportedActiveContent.
        if (isMember(subtype, inertAnnotationSubtypes)) {
            continue;
        }
        const PdfActiveContentPlace place{Kind::annotation, subtype, Where::page, annotation.pageIndex};
        if (isMember(subtype, {"Movie", "Screen", "Sound", "3D", "RichMedia"})) {
            state.recordFinding(C::activeContentRichMedia, place);
        } else if (subtype == "FileAttachment") {
            state.recordFinding(C::activeContentEmbeddedFile, place);
        } else {
            state.recordFinding(C::unsupportedActiveContent, place);
        }
    }
}

std::vector<std::string> PdfPreflight::nameTreeKeys(const PdfDictionary& catalog, PdfObjectResolver& document) {
    std::vector<std::string> keys;
    const auto names = document.resolvedValue("Names", catalog);
    if (!names) {
        return keys;
    }
    const PdfDictionary* dictionary = names->dictionary();
    if (dictionary == nullptr) {
        wrongKind();
    }
    for (const auto& [key, value] : dictionary->entries()) {
        keys.push_back(textOf(key));
    }
    // Sorted so that the places come out in the same order however the dictionary stores its
    // entries.
    std::stable_sort(keys.begin(), keys.end());
    return keys;
}

// Gathers actions from the three entries that can hold them, whatever kind of dictionary is
// passed: /OpenAction first, then /A, then the triggers of /AA. Chained actions are not collected;
// classifyAction reacts to the /Next that leads to them.
std::vector<PdfDictionary> PdfPreflight::actionDictionaries(const PdfDictionary& dictionary,
                                                            PdfObjectResolver& document) {
    std::vector<PdfDictionary> actions;
    if (const auto openAction = document.resolvedValue("OpenAction", dictionary)) {
        if (const PdfDictionary* action = openAction->dictionary()) {
            actions.push_back(*action);
        } else if (openAction->array() == nullptr) {
            wrongKind(); // an array is a destination, not an action
        }
    }
    if (const auto action = document.resolvedValue("A", dictionary)) {
        if (action->dictionary() == nullptr) {
            wrongKind();
        }
        actions.push_back(*action->dictionary());
    }
    if (const auto additional = document.resolvedValue("AA", dictionary)) {
        const PdfDictionary* triggers = additional->dictionary();
        if (triggers == nullptr) {
            wrongKind();
        }
        std::vector<PdfBytes> keys;
        for (const auto& [key, value] : triggers->entries()) {
            keys.push_back(key.copy());
        }
        // The triggers are visited in byte order of their names, which makes the order of the
        // recorded places repeatable.
        sortByteStrings(keys);
        for (const auto& key : keys) {
            // The lookup cannot miss, as the keys were copied from this same dictionary.
            const PdfObject& value = triggers->entries().find(key)->second;
            // In PDF a null value is the same as a missing entry.
            if (value.isNull()) {
                continue;
            }
            PdfObject resolved = value;
            if (const PdfReference* reference = value.reference()) {
                resolved = document.resolve(*reference).object.object;
            }
            if (resolved.dictionary() == nullptr) {
                wrongKind();
            }
            actions.push_back(*resolved.dictionary());
        }
    }
    return actions;
}

// The test for /Next comes before the type, so it outweighs it: a /JavaScript action with a chain
// is unsupportedActiveContent, and a /GoTo action, inert on its own, is reported too. Nothing is
// returned only for an unchained action of an inert type.
std::optional<PdfPreflightFindingCode> PdfPreflight::classifyAction(const PdfDictionary& action) {
    // A chain is not followed, so whatever it leads to is unknown.
    if (action.nonNullObject("Next") != nullptr) {
        return C::unsupportedActiveContent;
    }
    const PdfObject* type = action.nonNullObject("S");
    if (type == nullptr) {
        return C::unsupportedActiveContent;
    }
    if (type->name() == nullptr) {
        wrongKind();
    }
    const auto text = textOf(type->name()->bytes);
    if (isMember(text, inertActionTypes)) {
        return std::nullopt;
    }
    if (text == "JavaScript") {
        return C::activeContentJavaScript;
    }
    if (text == "Launch") {
        return C::activeContentLaunchAction;
    }
    if (isMember(text, {"Movie", "Sound", "Rendition", "RichMediaExecute"})) {
        return C::activeContentRichMedia;
    }
    // /GoToE jumps into a file embedded in the document, so it counts with the embedded files.
    if (text == "GoToE") {
        return C::activeContentEmbeddedFile;
    }
    return C::unsupportedActiveContent;
}

// Walks the outline with its own stack instead of recursion, so a deeply nested outline from the
// file cannot exhaust the call stack. The outline dictionary itself is examined like an item.
void PdfPreflight::checkOutlines(const PdfDictionary& catalog, PdfObjectResolver& document,
                                 PdfPreflightFindingRecorder& state) {
    const PdfObject* outlines = catalog.nonNullObject("Outlines");
    if (outlines == nullptr) {
        return;
    }
    // Items are told apart by their reference, so a direct dictionary could not be entered in the
    // visited set.
    if (outlines->reference() == nullptr) {
        wrongKind();
    }
    std::vector<PdfReference> work{*outlines->reference()};
    std::unordered_set<PdfReference> visited;
    while (!work.empty()) {
        const PdfReference reference = work.back();
        work.pop_back();
        // Neighbours point at each other through /Next and /Prev, so without this test the walk
        // would never end.
        if (!visited.insert(reference).second) {
            continue;
        }
        // Bounds the memory an outline can take. The error ends the remaining checks and becomes a
        // finding in init.
        if (static_cast<std::int64_t>(visited.size()) > document.limits().maximumCollectionCount) {
            throw PdfObjectError(PdfObjectError::Reason::collectionLimitExceeded);
        }
        const auto item = resolveUnlessMissing(document, reference);
        if (!item) {
            continue;
        }
        const PdfDictionary* dictionary = item->object.object.dictionary();
        if (dictionary == nullptr) {
            wrongKind();
        }
        recordActions(*dictionary, document, state, Where::outline);
        for (const auto key : outlineLinkKeys) {
            const PdfObject* link = dictionary->nonNullObject(key);
            if (link == nullptr) {
                continue;
            }
            if (link->reference() == nullptr) {
                wrongKind();
            }
            // Taken from the back of the stack: with /First A and /Last B, B is examined before A.
            // Places of outline actions are therefore not in reading order.
            work.push_back(*link->reference());
        }
    }
}

void PdfPreflight::checkOverlappingObjects(PdfObjectResolver& document, PdfPreflightFindingRecorder& state,
                                           std::optional<std::vector<ByteRange>> listedSpans) {
    std::vector<ByteRange> spans;
    // Present only if the read-ahead got through every listed object. Otherwise the ranges are
    // gathered here, and an object that cannot be read now throws instead of being passed over.
    if (listedSpans) {
        spans = std::move(*listedSpans);
    } else {
        const auto listed = listedObjects(document.chain());
        platformReserveLargeBuffer(spans, listed.size());
        for (const auto& [reference, offset] : listed) {
            // Objects already resolved keep their range; the rest are read.
            if (const auto range = document.resolvedRange(reference)) {
                spans.push_back(*range);
                continue;
            }
            const auto resolved = resolveUnlessMissing(document, reference);
            if (resolved && std::holds_alternative<PdfInUseEntry>(resolved->provenance.entry)) {
                spans.push_back(resolved->object.range);
            }
        }
    }
    // Sorted by start, two spans overlap only if two neighbours do, whatever the order of equal starts.
    sortUnlessSorted(spans, [](const ByteRange& a, const ByteRange& b) { return a.start() < b.start(); });
    // If a span reaches into a later one, the span right after it starts no later than that one
    // and so lies within its reach too: for 10 to 50, 20 to 30 and 40 to 60 the first pair already
    // shows the overlap. Writing i + 1 < size keeps an empty list from wrapping below zero.
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        if (spans[i].overlaps(spans[i + 1])) {
            state.recordFinding(C::overlappingDocumentObjects);
            return;
        }
    }
}

void PdfPreflight::checkPagesAndAnnotations(const std::vector<PdfPage>& pages,
                                            const std::vector<PdfAnnotation>& annotations,
                                            PdfPreflightFindingRecorder& state) noexcept {
    for (const auto& page : pages) {
        if (!page.resources) {
            state.recordFinding(C::missingPageResources);
            break;
        }
    }
    // Two separate findings are looked for, so the loop does not stop at the first hit as the one
    // above does; the recorder ignores repeats.
    for (const auto& annotation : annotations) {
        if (!annotation.liesInsideVisibleBox) {
            state.recordFinding(C::annotationOutsidePage);
        }
        if (annotation.isWidget() && !annotation.field) {
            state.recordFinding(C::unclaimedWidgetAnnotation);
        }
    }
}

// A linearized file starts with its parameter dictionary, so only the object with the lowest
// offset is examined. With object 12 at offset 15 and object 1 at 600, object 12 is the one tested
// for /Linearized.
bool PdfPreflight::isLinearized(PdfObjectResolver& document) noexcept {
    try {
        std::optional<std::pair<ByteOffset, PdfReference>> lowest;
        forEachInUseEntry(document.chain(), [&](std::int64_t number, const PdfInUseEntry& entry) {
            if (number < 1 || entry.generation >= 0x10000) {
                return;
            }
            // The strict comparison keeps the entry visited first when two share an offset.
            if (!lowest || entry.offset < lowest->first) {
                lowest = {entry.offset, PdfReference{number, entry.generation}};
            }
        });
        if (!lowest) {
            return false;
        }
        const auto resolved = document.resolve(lowest->second);
        const PdfDictionary* dictionary = resolved.object.object.dictionary();
        return dictionary != nullptr && dictionary->nonNullObject("Linearized") != nullptr;
    } catch (...) {
        // A failure counts as not linearized and leaves no finding.
        return false;
    }
}

} // namespace tesk
