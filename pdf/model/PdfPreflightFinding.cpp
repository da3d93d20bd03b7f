/*
 * Turns what a check of a PDF ran into into findings a user can read, an overall outcome and
 * diagnostic events. A finding's code is the hub: its position picks the outcome class and the
 * English title and detail from two parallel tables, and a switch picks the advice. Errors become
 * findings through initFromError, the recorder keeps one finding per code and gathers places under
 * it, and pdfPreflightOutcome reduces the list to its strictest outcome. Texts are built only on
 * request, from the code, the refusal, the declared version and the places that the finding
 * carries.
 */
#include "pdf/model/PdfPreflightFinding.hpp"

#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/read/PdfObject.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"
#include "pdf/read/PdfToken.hpp"
#include "support/ByteSourceError.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <iterator>

namespace tesk {
namespace {

using C = PdfPreflightFindingCode;
using O = PdfPreflightOutcome;

// Both tables below take their length from the enum's raw value table. A new code therefore needs
// a row in each, at its own position: a surplus row does not compile, but a forgotten one does and
// leaves zero values at the end, which means null text pointers in codeTexts.
constexpr std::size_t codeCount = std::size(rawValueTable<C>());

// Positions 0 to 18 block, 19 to 21 warn, 22 allows a generic signature only, 23 and 24 warn.
constexpr std::array<O, codeCount> outcomeClasses = {
    O::block, O::block, O::block, O::block, O::block, O::block, O::block, O::block, O::block, O::block,
    O::block, O::block, O::block, O::block, O::block, O::block, O::block, O::block, O::block, O::warn,
    O::warn,  O::warn,  O::allowGeneric, O::warn, O::warn,
};

// Both texts are the English source strings, looked up for translation each time they are shown.
// They point to string literals, so they stay valid for the whole run.
struct CodeTexts {
    const char* title;
    const char* detail;
};

// Rows stand in the order of the enum, as in outcomeClasses. Details are written here exactly as
// they should appear, with a plain "%%EOF", because pdfPreflightFindingCodeDetail does the
// escaping. Dashes are spelled as UTF-8 bytes, and the space after such an escape matters: a hex
// escape runs on over any following hex digit, so a letter like "a" directly behind it would be
// swallowed.
constexpr std::array<CodeTexts, codeCount> codeTexts = {{
    {"Tesk could not read this file as a whole document.",
     "A byte range the document declares lies outside the file, overflows, or exceeds Tesk's input limits."},
    {"This file is not written in the PDF syntax Tesk accepts.",
     "A token or object does not follow ISO 32000-1 clauses 7.2 and 7.3."},
    {"This file's index of its own objects cannot be used as written.",
     "The cross-reference table or stream, the trailer, or the chain of previous sections is ambiguous, overlapping, "
     "cyclic, or points at nothing. A file that only a repairing reader could open lands here, as does a PDF 2.0 "
     "header, which this profile does not support."},
    {"Part of this document is compressed in a way Tesk will not decode.",
     "A stream uses a filter or predictor outside the supported set, is truncated, or decodes past Tesk's size or "
     "expansion limits."},
    {"This document's pages cannot be read as pages a signature can be placed on.",
     "The page tree cannot be walked, or a page's media, crop, or bounding boxes are not ones a signature rectangle "
     "can be resolved against."},
    {"This document's interactive form cannot be read.",
     "The AcroForm has a duplicate qualified field name, a cycle, a widget on no page or on two pages, or a field "
     "type ISO 32000-1 clause 12.7 does not define."},
    {"An existing signature in this document does not cover what it claims to cover.",
     "An existing /ByteRange is malformed, overlaps itself, does not cover its revision, or excludes bytes beyond "
     "its own /Contents."},
    {"Tesk refused this document for a reason it cannot describe in detail.",
     "A layer beneath the preflight refused with an error type this classification does not know. A fail-closed "
     "preflight treats what it does not understand as a refusal, never as a pass."},
    {"This document is encrypted.",
     "A trailer declares /Encrypt. Tesk v1 does not decrypt, does not ask for a password, and does not distinguish "
     "an empty owner password from a real one."},
    {"This document's own permissions forbid adding a signature.",
     "DocMDP certification or a field lock in force forbids adding the signature field. The exact rule is the "
     "refusal code shown beside this."},
    {"This is an XFA form: what you see is built from data the PDF only carries.",
     "The AcroForm carries /XFA. The fields live in XML the PDF only transports, so what a viewer presents is not "
     "what the PDF objects say."},
    {"This is a portfolio: it presents other files rather than its own pages.", "The catalog declares /Collection."},
    {"This document carries JavaScript.",
     "A /JavaScript action, or the document-level /Names /JavaScript tree, is present."},
    {"This document carries an action that starts another application.", "A /Launch action is present."},
    {"This document carries multimedia that plays rather than pages that render.",
     "A /RichMediaExecute, /Movie, /Sound, or /Rendition action, a /Movie, /Screen, /Sound, /3D, or /RichMedia "
     "annotation, or a /Names /Renditions tree is present."},
    {"This document carries embedded files.",
     "A /GoToE action, a /FileAttachment annotation, or the /Names /EmbeddedFiles tree is present."},
    {"This document carries active content Tesk does not recognise.",
     "An action type, an action chained through /Next, an annotation subtype, or a document-level name tree is not "
     "on the short list of inert features. Recognising more is a deliberate edit to that list, never a default."},
    {"Two objects in this document occupy the same bytes, so it has two readings.",
     "Two live indirect objects occupy overlapping byte spans, so one is written inside the other."},
    {"A page does not say what its content refers to, so viewers may draw it differently.",
     "A page neither writes nor inherits /Resources, which ISO 32000-1 Table 30 requires \xE2\x80\x94 an empty "
     "dictionary when the page needs nothing."},
    {"Something in this document is placed outside the visible area of its page.",
     "An annotation's /Rect is not contained in its page's visible box, so what is shown depends on how a viewer "
     "clips."},
    {"This document draws a form control that its form does not know about.",
     "A /Widget annotation on a page belongs to no field of the interactive form."},
    {"This document is already signed, and Tesk has not validated those signatures.",
     "Tesk read the structure of the existing signatures and nothing else: no digest, no certificate, no trust path. "
     "Tesk v1 is not a signature validator."},
    {"An existing signature is in a form Tesk cannot interpret.",
     "The /Filter and /SubFilter are a combination this profile does not interpret \xE2\x80\x94 a legacy "
     "adbe.pkcs7.sha1 or adbe.x509.rsa_sha1, a document time-stamp, or a third-party handler. The structure held "
     "every rule, so appending is safe."},
    {"This document is optimised for fast web viewing, and signing ends that.",
     "An incremental update is appended after the last %%EOF, which ends linearization. The file stays a valid PDF."},
    {"This document carries metadata where a PDF/A claim would be, and Tesk does not check or preserve it.",
     "XMP metadata is present. Tesk neither reads a conformance claim from it nor preserves one, so nothing in Tesk "
     "may be read as a PDF/A claim."},
}};

// Usable as an index only while the enumerators count up from 0 without gaps, in the order of the
// tables and of the recorder's flags.
std::size_t position(C code) noexcept { return static_cast<std::size_t>(code); }

} // namespace

// The switch has no default, so a compiler can point out an outcome that was added without a
// sentence. The call after it is reached only by a value outside the enum.
std::string pdfPreflightOutcomeSummary(PdfPreflightOutcome outcome) {
    switch (outcome) {
    case O::allowQes: return teskLocalizedString("This document can be signed.");
    case O::warn: return teskLocalizedString("This document can be signed. There are things about it you should see first.");
    case O::allowGeneric:
        return teskLocalizedString("This document can be signed, but not as a qualified electronic signature.");
    case O::block: return teskLocalizedString("Tesk cannot sign this document safely and will not add a signature to it.");
    }
    teskFatal("preflight outcome outside its cases");
}

// The prefix keeps outcome keys apart from finding codes, which
// pdfPreflightFindingCodeDiagnosticCode puts into the same domain under their bare raw values.
TeskDiagnosticCode pdfPreflightOutcomeDiagnosticEventKey(PdfPreflightOutcome outcome) {
    return TeskDiagnosticCode(TeskErrorDomain::pdf, "preflight-" + std::string(rawValue(outcome)));
}

PdfPreflightOutcome pdfPreflightFindingCodeOutcome(PdfPreflightFindingCode code) noexcept {
    // at() throws for a position beyond the table, and since the function is noexcept that ends
    // the program instead of yielding a wrong outcome.
    return outcomeClasses.at(position(code));
}

std::string pdfPreflightFindingCodeTitle(PdfPreflightFindingCode code) {
    // The title goes to the lookup unescaped, unlike the detail. That works because no title
    // contains a "%"; one that did would need the same doubling.
    return teskLocalizedString(codeTexts.at(position(code)).title);
}

// For the linearization detail, "%%EOF" is passed on as "%%%%EOF" and formatted back to "%%EOF".
// The lookup therefore sees the doubled text, not the one in the table.
std::string pdfPreflightFindingCodeDetail(PdfPreflightFindingCode code) {
    // The texts take no arguments, but the lookup formats: every "%" is doubled so that
    // "%%EOF" is shown as written.
    std::string english;
    for (const char* c = codeTexts.at(position(code)).detail; *c != 0; ++c) {
        english += *c;
        if (*c == '%') {
            english += '%';
        }
    }
    return teskLocalizedString(english);
}

// Advice is coarser than title and detail: codes that leave the user with the same next step share
// one text. The literals go straight to the lookup, so a "%" added here has to be doubled by hand.
std::string pdfPreflightFindingCodeAdvice(PdfPreflightFindingCode code) {
    switch (code) {
    case C::documentBytesUnusable:
    case C::malformedPdfSyntax:
    case C::unusableCrossReferenceData:
    case C::unusableStreamData:
    case C::unusablePageStructure:
    case C::unusableFormStructure:
    // An error of unknown type gets the same advice as an unreadable file, since in both cases
    // only a different copy can help.
    case C::unclassifiedDocumentRefusal:
        return teskLocalizedString("Ask whoever produced the document for a copy written by a current PDF application. "
                                   "Tesk has no setting that would accept this file.");
    case C::unusableExistingSignature:
        return teskLocalizedString("Do not sign this document. An existing signature does not cover what it claims to, "
                                   "and adding another would not change that. Ask for a copy whose signatures are intact.");
    case C::encryptedDocument:
        return teskLocalizedString("Remove the encryption in the application that produced the document, then open the "
                                   "unencrypted copy in Tesk.");
    case C::permissionsForbidSignature:
        return teskLocalizedString("The document's author restricted what may be changed after certification. Only they "
                                   "can issue a copy that permits another signature.");
    case C::activeContentXfa:
    case C::activeContentPortfolio:
    case C::activeContentJavaScript:
    case C::activeContentLaunchAction:
    case C::activeContentRichMedia:
    case C::activeContentEmbeddedFile:
    case C::unsupportedActiveContent:
        return teskLocalizedString("Ask for a version of the document without active content \xE2\x80\x94 usually a print "
                                   "or export to plain PDF. Tesk refuses it because what such a file shows can change "
                                   "after it is signed.");
    // These two are grouped by their consequence, not their cause: overlapping objects and missing
    // resources both let viewers disagree about what the document shows.
    case C::overlappingDocumentObjects:
    case C::missingPageResources:
        return teskLocalizedString("Ask for a copy exported by a current PDF application. Tesk refuses it because two "
                                   "viewers could show this document differently, and a signature has to mean one "
                                   "presentation.");
    case C::annotationOutsidePage:
    case C::unclaimedWidgetAnnotation:
        return teskLocalizedString("Check the pages before signing: something in this document is drawn where a viewer "
                                   "may or may not show it.");
    case C::existingSignaturesNotValidated:
        return teskLocalizedString("Validate the existing signatures in a signature validation service or a reader that "
                                   "performs validation. Tesk tells you they are there; it does not tell you they are good.");
    case C::existingSignatureFormUnsupported:
        return teskLocalizedString("You can still sign this document, but not as a qualified electronic signature. "
                                   "Validate the earlier signature externally to learn what it says.");
    case C::linearizationNotPreserved:
        return teskLocalizedString("Nothing to do. The signed copy opens normally; it is simply no longer byte-ordered "
                                   "for streaming over the web.");
    case C::pdfAConformanceNotEvaluated:
        return teskLocalizedString("If this document has to remain PDF/A, check the signed copy in a PDF/A validator "
                                   "afterwards. Tesk makes no claim about it either way.");
    }
    teskFatal("finding code outside its cases");
}

TeskDiagnosticCode pdfPreflightFindingCodeDiagnosticCode(PdfPreflightFindingCode code) {
    return TeskDiagnosticCode(TeskErrorDomain::pdf, rawValue(code));
}

// One code covers many cross-reference refusals, and some of them, such as an empty file, have
// nothing to do with an index of objects from the user's point of view. Those get their own three
// texts here. A finding recorded without a refusal, or with a reason not listed, falls through to
// the general texts.
PdfPreflightFindingTexts PdfPreflightFinding::texts() const {
    if (code == C::unusableCrossReferenceData && refusal) {
        using R = PdfCrossReferenceErrorReason;
        // The finding keeps only the diagnostic code of the error, not the error itself. Each
        // comparison therefore builds an error with the reason in question and compares the code
        // it reports.
        const auto is = [&](R reason) { return *refusal == PdfCrossReferenceError(reason).diagnosticCode(); };
        if (is(R::emptyFile)) {
            return {teskLocalizedString("This file is empty."),
                    teskLocalizedString("The file has no bytes at all. It may have been saved empty, or its download or "
                                        "copy did not finish."),
                    teskLocalizedString("Check that you opened the right file, or get the document again.")};
        }
        // Literals in this function are escaped by hand because they do not pass through
        // pdfPreflightFindingCodeDetail: "%%PDF-" is shown as "%PDF-".
        if (is(R::missingPdfHeader)) {
            return {teskLocalizedString("This file is not a PDF."),
                    teskLocalizedString("It does not begin with the PDF header (\"%%PDF-\" and a version), so it is "
                                        "another kind of file with a PDF's name."),
                    teskLocalizedString("Open the PDF itself, or ask whoever sent this file for the document as a PDF.")};
        }
        if (is(R::headerNotAtStart)) {
            return {teskLocalizedString("This PDF does not begin with its header."),
                    teskLocalizedString("Something comes before its PDF header (\"%%PDF-\"), such as a byte-order mark "
                                        "or a blank line. PDF readers skip it, but validators disagree on where a "
                                        "signature's byte ranges begin in such a file, so a signature added to it "
                                        "would not verify everywhere."),
                    teskLocalizedString("Save the document again from a PDF application, which writes the header at "
                                        "the start of the file, and open that copy.")};
        }
        if (is(R::unsupportedHeader)) {
            // Refusing a version is not a fault of the file, so nothing here speaks of its index;
            // the advice names the version a copy can be saved in.
            const auto advice = teskLocalizedString("Ask whoever produced the document for a copy saved as PDF 1.7, or "
                                                    "save one yourself from a PDF application that offers PDF 1.7, "
                                                    "and open that copy.");
            // An empty version means that the header named none, so there is nothing to put into
            // the "%@" and the second pair of texts is used. With "2.0" the title reads "This is a
            // PDF 2.0 document, and Tesk signs PDF 1.0 to 1.7 documents only."
            if (!declaredVersion.empty()) {
                return {teskLocalizedString({"This is a PDF %@ document, and Tesk signs PDF 1.0 to 1.7 documents only.",
                                             {declaredVersion}}),
                        teskLocalizedString({"The file's header declares PDF version %@. Tesk reads and signs PDF 1.0 to "
                                             "1.7 (ISO 32000-1) and refuses other versions, whose rules it does not "
                                             "follow, rather than sign a document it might read wrongly.",
                                             {declaredVersion}}),
                        advice};
            }
            return {teskLocalizedString("This PDF's header does not name a version, and Tesk signs PDF 1.0 to 1.7 "
                                        "documents only."),
                    teskLocalizedString("After \"%%PDF-\" the file's header has no version number such as 1.7, or the "
                                        "file ends there. Tesk reads and signs PDF 1.0 to 1.7 (ISO 32000-1) and needs "
                                        "the header to say which of them the file is."),
                    advice};
        }
        if (is(R::missingEndOfFileMarker)) {
            // The marker itself has two percent signs, so four are needed here to show "%%EOF".
            return {teskLocalizedString("This PDF is damaged or incomplete."),
                    teskLocalizedString("The file ends without the end-of-file marker (\"%%%%EOF\") a PDF closes with: it "
                                        "was cut short, for example by a download or copy that did not finish."),
                    teskLocalizedString("Get a complete copy of the document, by downloading or copying it again, and "
                                        "open that.")};
        }
    }
    return {pdfPreflightFindingCodeTitle(code), pdfPreflightFindingCodeDetail(code), pdfPreflightFindingCodeAdvice(code)};
}

namespace {

// A name from the file as it is shown: control characters as "?", at most 32 bytes.
std::string shownName(const std::string& name) {
    // The limit is tested only when another byte follows, so a name of exactly 32 bytes is
    // returned whole and without an ellipsis. A character begun before the limit is still
    // finished: after 31 letters and a two-byte character the result holds 33 bytes before the
    // cut.
    constexpr std::size_t most = 32;
    std::string shown;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up would count as negative,
        // pass the test for control characters below and turn every non-ASCII letter into question
        // marks.
        const auto byte = static_cast<unsigned char>(name[at]);
        // Cut only before the first byte of a character.
        if (shown.size() >= most && (byte & 0xC0) != 0x80) {
            return shown + "\xE2\x80\xA6";
        }
        shown += byte < 0x20 || byte == 0x7F ? '?' : name[at];
    }
    return shown;
}

std::string whatWasFound(PdfActiveContentPlace::Kind kind, const std::string& name) {
    using K = PdfActiveContentPlace::Kind;
    // Without this case an action that has no type would be shown as a bare slash followed by
    // "action". It also drops the mention of chaining, so both kinds read alike.
    if (name.empty() && (kind == K::action || kind == K::chainedAction)) {
        return teskLocalizedString("action without a type");
    }
    // The name comes from the document and goes into the text as an argument, not as part of the
    // format. The formats add the slash, so the name is expected without one.
    const std::string shown = shownName(name);
    switch (kind) {
    case K::action:
        return teskLocalizedStringWithKey("preflight.found.action", TeskLocalizable("/%@ action", {shown}));
    case K::chainedAction:
        return teskLocalizedStringWithKey("preflight.found.chained-action",
                                          TeskLocalizable("/%@ action with another action chained to it", {shown}));
    case K::annotation:
        return teskLocalizedStringWithKey("preflight.found.annotation", TeskLocalizable("/%@ annotation", {shown}));
    case K::nameTree:
        return teskLocalizedStringWithKey("preflight.found.name-tree", TeskLocalizable("/%@ name tree", {shown}));
    }
    teskFatal("place kind outside its cases");
}

// The pages are taken by value because they are sorted here, while the caller's group stays as it
// is. They matter only for places on a page; the other cases ignore them.
std::string whereItWasFound(PdfActiveContentPlace::Where where, std::vector<std::int64_t> pages) {
    using W = PdfActiveContentPlace::Where;
    switch (where) {
    case W::page: {
        constexpr std::size_t shownPages = 8;
        // Sorting comes before the cut, so the eight lowest pages are the ones shown, whatever
        // order they were found in.
        std::sort(pages.begin(), pages.end());
        std::string numbers;
        for (std::size_t at = 0; at < pages.size() && at < shownPages; ++at) {
            // Stored indexes start at 0 and shown numbers at 1: indexes 4, 0 and 2 become "1, 3,
            // 5".
            numbers += (at == 0 ? "" : ", ") + std::to_string(pages[at] + 1);
        }
        if (pages.size() > shownPages) {
            numbers += ", \xE2\x80\xA6";
        }
        // The plural follows the number of pages found, not the number listed, so the wording
        // still fits when the list is cut.
        const auto count = static_cast<long long>(pages.size());
        return teskLocalizedPluralStringWithKey("preflight.found.on-pages", count, TeskLocalizable("on page %@", {numbers}),
                                                TeskLocalizable("on pages %@", {numbers}));
    }
    case W::document:
        return teskLocalizedString("at the document level");
    case W::outline:
        return teskLocalizedString("in the bookmarks");
    case W::formField:
        return teskLocalizedString("in a form field");
    case W::form:
        return teskLocalizedString("in the form");
    }
    teskFatal("place outside its cases");
}

} // namespace

// Builds the sentence in two passes, first grouping the places and then wording each group.
// JavaScript actions on page indexes 2 and 0 and a Launch action at the document level give
// "Found: /JavaScript action on pages 1, 3; /Launch action at the document level."
std::optional<std::string> PdfPreflightFinding::placesText() const {
    if (places.empty()) {
        return std::nullopt;
    }
    // One phrase per kind, name and place, its pages together, in the order first found.
    struct Group {
        PdfActiveContentPlace::Kind kind;
        std::string name;
        PdfActiveContentPlace::Where where;
        std::vector<std::int64_t> pages;
    };
    std::vector<Group> groups;
    for (const auto& place : places) {
        // Groups are compared by the full name, before shortening, so two long names that differ
        // only after the cut stay separate even though they look the same when shown.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.kind == place.kind && g.name == place.name && g.where == place.where;
        });
        if (group == groups.end()) {
            groups.push_back({place.kind, place.name, place.where, {}});
            // push_back may move the groups to new memory and always invalidates the end iterator
            // held in group, so the iterator is taken afresh.
            group = std::prev(groups.end());
        }
        // Several places of one kind and name can lie on the same page, and that page is listed
        // once. Places elsewhere leave the list empty.
        if (place.where == PdfActiveContentPlace::Where::page &&
            std::find(group->pages.begin(), group->pages.end(), place.pageIndex) == group->pages.end()) {
            group->pages.push_back(place.pageIndex);
        }
    }
    constexpr std::size_t shownGroups = 4;
    std::string list;
    for (std::size_t at = 0; at < groups.size() && at < shownGroups; ++at) {
        const Group& group = groups[at];
        list += (at == 0 ? "" : "; ") +
                teskLocalizedStringWithKey("preflight.found.what-where",
                                           TeskLocalizable("%@ %@", {whatWasFound(group.kind, group.name),
                                                                     whereItWasFound(group.where, group.pages)}));
    }
    // Further groups are hinted at by an ellipsis and not counted. This cut is separate from the
    // one on page numbers inside a phrase.
    if (groups.size() > shownGroups) {
        list += "; \xE2\x80\xA6";
    }
    return teskLocalizedStringWithKey("preflight.found", TeskLocalizable("Found: %@.", {list}));
}

PdfPreflightFinding PdfPreflightFinding::initFromError(const std::exception& error) {
    // The refusal is read independently of the classification below, so a diagnosable error of a
    // type not listed there still keeps its own code beside the unclassified finding.
    const auto* diagnosable = dynamic_cast<const TeskDiagnosableError*>(&error);
    std::optional<TeskDiagnosticCode> refusal;
    if (diagnosable != nullptr) {
        refusal = diagnosable->diagnosticCode();
    }
    // The argument is a null pointer that only carries a type into the lambda, which cannot be
    // given a template argument directly in a plain call. It is never dereferenced.
    const auto is = [&](auto* typeTag) {
        using T = std::remove_pointer_t<decltype(typeTag)>;
        return dynamic_cast<const T*>(&error) != nullptr;
    };
    // The starting value is what remains when no branch matches, and its outcome is block, so an
    // unknown error refuses the document. The first match wins: an error type derived from another
    // one listed here would have to be tested ahead of it.
    Code code = C::unclassifiedDocumentRefusal;
    std::string declaredVersion;
    if (is(static_cast<ByteSourceError*>(nullptr))) {
        code = C::documentBytesUnusable;
    } else if (is(static_cast<PdfLexicalError*>(nullptr)) || is(static_cast<PdfObjectError*>(nullptr))) {
        code = C::malformedPdfSyntax;
    } else if (const auto* crossReference = dynamic_cast<const PdfCrossReferenceError*>(&error)) {
        code = C::unusableCrossReferenceData;
        // Only this error carries a version; for all other types the string stays empty. texts()
        // uses it to name the version in its message about an unsupported header.
        declaredVersion = crossReference->declaredVersion;
    } else if (is(static_cast<PdfStreamDecodingError*>(nullptr))) {
        code = C::unusableStreamData;
    } else if (is(static_cast<PdfPageTreeError*>(nullptr))) {
        code = C::unusablePageStructure;
    } else if (is(static_cast<PdfAcroFormError*>(nullptr))) {
        code = C::unusableFormStructure;
    } else if (is(static_cast<PdfSignatureError*>(nullptr))) {
        code = C::unusableExistingSignature;
    } else if (is(static_cast<PdfPermissionError*>(nullptr))) {
        code = C::permissionsForbidSignature;
    }
    return {code, std::move(refusal), std::move(declaredVersion)};
}

// Rethrowing is the way to get back at the type behind an exception pointer. The pointer must not
// be null, which rethrow_exception does not allow. Something thrown that is not a std::exception
// has no code to read, so its finding carries no refusal.
PdfPreflightFinding PdfPreflightFinding::initFromError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return initFromError(e);
    } catch (...) {
        return {C::unclassifiedDocumentRefusal, std::nullopt};
    }
}

bool PdfPreflightFindingRecorder::recordFinding(PdfPreflightFindingCode code, std::optional<TeskDiagnosticCode> refusal) {
    return recordFinding(PdfPreflightFinding{code, std::move(refusal)});
}

// The first finding for a code wins. A later one is dropped together with its refusal and places,
// and false tells the caller so.
bool PdfPreflightFindingRecorder::recordFinding(PdfPreflightFinding finding) {
    auto& seen = recorded_.at(position(finding.code));
    if (seen) {
        return false;
    }
    seen = true;
    findings_.push_back(std::move(finding));
    return true;
}

void PdfPreflightFindingRecorder::recordFinding(PdfPreflightFindingCode code, PdfActiveContentPlace place) {
    // The result is ignored because either way exactly one finding with this code is now in the
    // list. The search below relies on that and does not test for the end, so an entry must not
    // leave findings_ while its flag in recorded_ is set.
    recordFinding(code);
    const auto finding = std::find_if(findings_.begin(), findings_.end(), [code](const auto& f) { return f.code == code; });
    auto& places = finding->places;
    // Once the list is full, further places are dropped without a trace in the finding. Repeated
    // places are skipped, so they do not use up room that different ones could take.
    if (places.size() < PdfPreflightFinding::maximumPlaceCount && std::find(places.begin(), places.end(), place) == places.end()) {
        places.push_back(std::move(place));
    }
}

bool PdfPreflightFindingRecorder::hasRecorded(PdfPreflightFindingCode code) const noexcept {
    return recorded_.at(position(code));
}

// No findings leave allowQes. Otherwise std::max compares enumerators by value, so the result is
// the strictest outcome only while the enum runs from mildest to strictest: a warning and a block
// together give block.
PdfPreflightOutcome pdfPreflightOutcome(const std::vector<PdfPreflightFinding>& findings) noexcept {
    auto outcome = O::allowQes;
    for (const auto& finding : findings) {
        outcome = std::max(outcome, pdfPreflightFindingCodeOutcome(finding.code));
    }
    return outcome;
}

const TeskDiagnosticCategory& pdfPreflightDiagnosticCategory() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The language makes this initialization happen once even when threads call at the same
    // time.
    static const TeskDiagnosticCategory category("pdf", "preflight");
    return category;
}

// Records one event for the whole check and then one per finding, so three findings give four
// events and none still gives the first. The fields hold only codes and a count; the places and
// the declared version are not recorded.
void pdfPreflightRecordDiagnostics(TeskDiagnosticSink* diagnostics,
                                   const std::optional<TeskCorrelationIdentifier>& correlation,
                                   const std::vector<PdfPreflightFinding>& findings) {
    if (diagnostics == nullptr) {
        return;
    }
    const auto outcome = pdfPreflightOutcome(findings);
    // Applied to the overall outcome first and then to each finding's own. A document with one
    // warning and one block yields a fault for the whole, info for the warning and a fault for the
    // block.
    const auto severityOf = [](PdfPreflightOutcome o) {
        return o == O::block ? TeskDiagnosticSeverity::fault : TeskDiagnosticSeverity::info;
    };
    diagnostics->record({pdfPreflightDiagnosticCategory(),
                         severityOf(outcome),
                         correlation,
                         {TeskDiagnosticField("outcome", TeskDiagnosticValue::code(pdfPreflightOutcomeDiagnosticEventKey(outcome))),
                          TeskDiagnosticField("finding-count",
                                              TeskDiagnosticValue::count(static_cast<std::int64_t>(findings.size())))}});
    for (const auto& finding : findings) {
        std::vector<TeskDiagnosticField> fields;
        fields.emplace_back("finding", TeskDiagnosticValue::code(pdfPreflightFindingCodeDiagnosticCode(finding.code)));
        // Findings that did not come from a diagnosable error may have no refusal; the field is
        // then left out instead of being recorded empty.
        if (finding.refusal) {
            fields.emplace_back("refusal", TeskDiagnosticValue::code(*finding.refusal));
        }
        diagnostics->record({pdfPreflightDiagnosticCategory(), severityOf(pdfPreflightFindingCodeOutcome(finding.code)),
                             correlation, std::move(fields)});
    }
}

} // namespace tesk
