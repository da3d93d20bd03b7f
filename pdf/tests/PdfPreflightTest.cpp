/*
 * Runs the complete preflight on small PDFs built in memory and compares the findings in text
 * form, so that both their content and their order are checked. A test describes its file through
 * a builder, preflightOf wraps the bytes in a source and runs the checks, and describe turns each
 * finding into "code" or "code(refusal)". Errors met on the way are expected as findings at the
 * place where they occurred, not as exceptions. Some helpers patch the bytes after the build,
 * because the offsets they need are known only then.
 */
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfFileBuilder.hpp"
#include "pdf/tests/PdfTestSupport.hpp"

#include "platform/Cancellation.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk {
namespace {

using testing::PdfDocumentBuilder;
using testing::signatureDictionary;
using testing::signedDocument;
using C = PdfPreflightFindingCode;
using O = PdfPreflightOutcome;
using Objects = std::vector<std::pair<std::int64_t, std::string>>;

// Collects events in order for the diagnostics test. The unnamed namespace keeps it apart from a
// class of the same name in another test file.
class RecordingSink final : public TeskDiagnosticSink {
public:
    void record(TeskDiagnosticEvent event) noexcept override { events.push_back(std::move(event)); }
    std::vector<TeskDiagnosticEvent> events;
};

// The defaults suit tests that look only at the findings: a placeholder field name, no sink and no
// correlation. Tests about field locks or events pass their own values.
PdfPreflight preflightOf(const std::string& pdf, const PdfQualifiedFieldName& name = PdfPreflight::placeholderFieldNames(),
                         TeskDiagnosticSink* sink = nullptr,
                         std::optional<TeskCorrelationIdentifier> correlation = std::nullopt) {
    return PdfPreflight::init(testing::sourceOf(pdf), name, sink, std::move(correlation));
}

// "code" or "code(refusal)", in order.
std::vector<std::string> describe(const PdfPreflight& preflight) {
    // Keeps the order of the findings, so a comparison with the result also fails when two checks
    // change places.
    std::vector<std::string> out;
    for (const auto& finding : preflight.findings) {
        std::string text(rawValue(finding.code));
        // The description of a refusal has the form domain.name. A string where a name is required
        // thus gives "malformed-pdf-syntax(pdf.wrong-object-type)"; a finding made by a check
        // itself shows the code alone.
        if (finding.refusal) {
            text.append("(").append(finding.refusal->description()).append(")");
        }
        out.push_back(text);
    }
    return out;
}

// A one-page document with extra catalog and page entries and further objects.
std::string document(const std::string& catalogExtras, const std::string& pageExtras = "", const Objects& objects = {}) {
    // The page is object 3, which the callers' destinations and annotations rely on. Extra objects
    // therefore take other numbers, such as 7, 9 or 20. A reference to a number that is not
    // supplied is a deliberate missing object in several fixtures.
    auto builder = testing::simpleDocument(1, catalogExtras, pageExtras);
    for (const auto& [number, body] : objects) {
        builder.object(number, body);
    }
    return builder.build();
}

// Builds a signed file and then gives its signature, object 11, another byte range. In the array
// text CS and CE stand for the start and end of the contents span and END for the file size. "[0
// CS CE 10]" therefore covers everything before the contents but only ten bytes after them, which
// leaves the rest of the file uncovered.
std::string withByteRange(PdfDocumentBuilder builder, const std::string& arrayForContents) {
    auto pdf = builder.build();
    const auto [cs, ce] = testing::contentsSpan(pdf, builder.offsetOf(11));
    std::string array = arrayForContents;
    const auto replace = [&](std::string_view key, std::int64_t value) {
        // Replaces each occurrence, searching from the start again. This ends because the inserted
        // digits can never contain one of the letter keys. No key is part of another, so the order
        // of the three calls does not matter.
        for (auto at = array.find(key); at != std::string::npos; at = array.find(key)) {
            array.replace(at, key.size(), std::to_string(value));
        }
    };
    replace("CS", cs);
    replace("CE", ce);
    replace("END", static_cast<std::int64_t>(pdf.size()));
    // Patches the finished bytes: the array holds offsets into this very file, so it cannot be
    // written before the build.
    testing::replaceByteRange(pdf, builder.offsetOf(11), array);
    return pdf;
}

// An object whose literal string holds a second object; the table points object 6 into it.
std::string overlappingObjects() {
    auto builder = testing::simpleDocument();
    // The parentheses make the inner text an ordinary string value of object 5, so object 5 is
    // well formed. The same bytes also read as a definition of object 6 once the table points at
    // them.
    builder.object(5, "(6 0 obj << /Hidden true >> endobj)");
    builder.object(6, "<< /Visible true >>");
    auto pdf = builder.build();
    // Searching for /Hidden finds the copy inside the string and not the regular object 6, whose
    // dictionary says /Visible.
    const auto inner = static_cast<std::int64_t>(pdf.find("6 0 obj << /Hidden"));
    // An offset in a classic cross-reference table has exactly ten digits, so 345 becomes
    // 0000000345. The value must not have more than ten digits, or the unsigned subtraction would
    // wrap.
    const auto pad = [](std::int64_t value) {
        auto text = std::to_string(value);
        return std::string(10 - text.size(), '0') + text;
    };
    // The padded offset with the generation and the letter n picks out the table entry of object
    // 6.
    const auto entry = pdf.find(pad(builder.offsetOf(6)) + " 00000 n");
    // Ten characters replace ten, so no byte moves and the other offsets in the table stay right.
    pdf.replace(entry, 10, pad(inner));
    return pdf;
}

std::string linearizedDocument() {
    PdfDocumentBuilder builder;
    // Written first although its number is the highest, because a linearization dictionary is the
    // first object in a file. No other object refers to it.
    builder.object(9, "<< /Linearized 1 /L 1000 >>");
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    return builder.build();
}

// Each code gets a file that triggers it, and the row is named after that code. Comparing the full
// list also proves that the file triggers nothing beyond what is listed, which matters for rows
// where a second finding follows from the same cause.
TEST(PdfPreflight, OneFixturePerFinding) {
    const std::string outside = "/Annots [7 0 R]";
    // The first revision is readable. The update moves page object 3 into an object stream with a
    // filter the decoder does not support, so the error comes up when the page is read from that
    // stream.
    auto unreadableStream = testing::simpleDocument(1);
    unreadableStream.update();
    unreadableStream.compressedObject(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    unreadableStream.objectStreamExtras("/Filter /LZWDecode");
    // DocMDP with /P 1 permits no change after certification, and /Perms in the catalog ties the
    // rule to signature object 11. The file still contains a signature, so the finding about
    // signatures not being validated follows.
    auto certifiedNoChanges = signedDocument(
        signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Reference [<< "
                            "/TransformMethod /DocMDP /TransformParams << /P 1 >> >>]"),
        "", "/Perms << /DocMDP 11 0 R >>");
    // This signature has a complete dictionary, but its /SubFilter is not one the preflight
    // interprets. It therefore adds the finding about the form next to the general one.
    auto unsupportedSignature = signedDocument(signatureDictionary("/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.x509.rsa_sha1"));
    // Several rows turn on one small detail. /S (JavaScript) is a string, not a name; 8 0 R is
    // never defined; /Rotate 45 is not a multiple of 90; the form has no /Fields; the byte range
    // with 99999999 runs past the end of the file. The rectangle ending at 612.5 leaves a page 612
    // wide by half a unit.
    const struct {
        const char* name;
        std::string pdf;
        // The expected list in order. A code appears once however often its cause occurs: two
        // pages without resources give one finding, and so do scripts in the name tree, the open
        // action and a page action together. The metadata row refers to object 99, which is not
        // defined, so the presence of the entry is enough.
        std::vector<std::string> findings;
    } cases[] = {
        {"clean", document(""), {}},
        {"document-bytes-unusable", withByteRange(signedDocument(), "[0 CS CE 99999999]"),
         {"document-bytes-unusable(io.range-out-of-bounds)"}},
        {"malformed-pdf-syntax", document("/OpenAction << /S (JavaScript) >>"), {"malformed-pdf-syntax(pdf.wrong-object-type)"}},
        {"unusable-cross-reference-data", document("", "/Annots [8 0 R]"),
         {"unusable-cross-reference-data(pdf.object-not-in-document)"}},
        {"unusable-stream-data", unreadableStream.build(), {"unusable-stream-data(pdf.unsupported-stream-filter)"}},
        {"unusable-page-structure", document("", "/Rotate 45"), {"unusable-page-structure(pdf.invalid-page-rotation)"}},
        {"unusable-form-structure", document("/AcroForm << >>"), {"unusable-form-structure(pdf.missing-form-fields)"}},
        {"unusable-existing-signature", withByteRange(signedDocument(), "[0 CS CE 10]"),
         {"unusable-existing-signature(pdf.signature-byte-range-not-covering)"}},
        {"unclassified-document-refusal", testing::simpleDocument().ending("").build(),
         {"unclassified-document-refusal(pdf.source-does-not-end-at-a-revision-boundary)"}},
        {"encrypted-document", testing::simpleDocument().trailerExtras("/Encrypt << /Filter /Standard >>").build(),
         {"encrypted-document"}},
        {"permissions-forbid-signature", certifiedNoChanges.build(),
         {"permissions-forbid-signature(pdf.docmdp-forbids-further-change)", "existing-signatures-not-validated"}},
        {"active-content-xfa", document("/AcroForm << /Fields [] /XFA (x) >>"), {"active-content-xfa"}},
        {"active-content-portfolio", document("/Collection << >>"), {"active-content-portfolio"}},
        {"active-content-javascript",
         document("/Names << /JavaScript << /Names [] >> >> /OpenAction << /S /JavaScript /JS (x) >>",
                  "/AA << /O << /S /JavaScript /JS (y) >> >>"),
         {"active-content-javascript"}},
        {"active-content-launch-action", document("/OpenAction 9 0 R", "", {{9, "<< /S /Launch /F (a.exe) >>"}}),
         {"active-content-launch-action"}},
        {"active-content-rich-media", document("", outside, {{7, "<< /Subtype /Screen /Rect [1 1 2 2] >>"}}),
         {"active-content-rich-media"}},
        {"active-content-embedded-file", document("", outside, {{7, "<< /Subtype /FileAttachment /Rect [1 1 2 2] >>"}}),
         {"active-content-embedded-file"}},
        {"unsupported-active-content",
         document("", outside, {{7, "<< /Subtype /Link /Rect [1 1 2 2] /A << /S /URI /URI (https://example.org) >> >>"}}),
         {"unsupported-active-content"}},
        {"overlapping-document-objects", overlappingObjects(), {"overlapping-document-objects"}},
        {"missing-page-resources",
         PdfDocumentBuilder()
             .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
             .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 9 9] >>")
             .object(3, "<< /Type /Page /Parent 2 0 R >>")
             .object(4, "<< /Type /Page /Parent 2 0 R >>")
             .build(),
         {"missing-page-resources"}},
        {"annotation-outside-page", document("", outside, {{7, "<< /Subtype /Square /Rect [600 700 612.5 792] >>"}}),
         {"annotation-outside-page"}},
        {"unclaimed-widget-annotation", document("", outside, {{7, "<< /Subtype /Widget /Rect [1 1 2 2] >>"}}),
         {"unclaimed-widget-annotation"}},
        {"existing-signatures-not-validated", signedDocument().build(), {"existing-signatures-not-validated"}},
        {"existing-signature-form-unsupported", unsupportedSignature.build(),
         {"existing-signatures-not-validated", "existing-signature-form-unsupported"}},
        {"linearization-not-preserved", linearizedDocument(), {"linearization-not-preserved"}},
        {"pdf-a-conformance-not-evaluated", document("/Metadata 99 0 R"), {"pdf-a-conformance-not-evaluated"}},
    };
    // Collects the codes actually reported, each counted once. The size check after the loop then
    // fails as soon as a code is added to the enum without a fixture here.
    std::set<std::string> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preflight = preflightOf(c.pdf);
        EXPECT_EQ(describe(preflight), c.findings);
        for (const auto& finding : preflight.findings) covered.insert(std::string(rawValue(finding.code)));
    }
    // Every code has a fixture.
    EXPECT_EQ(covered.size(), allCases<C>().size());
}

// Objects that no page, form or catalog entry names are read by the overlap check all the same:
// one that cannot be read refuses the document after the findings of the checks before it, and
// the document with that object fixed is clean.
TEST(PdfPreflight, EveryListedObjectIsRead) {
    // The array has no closing bracket, so the parser meets >> while it still expects elements.
    // Object 9 is in the cross-reference table, but nothing refers to it.
    const auto broken = preflightOf(document("", "", {{9, "<< /Unnamed [1 2 >>"}}));
    EXPECT_EQ(describe(broken), std::vector<std::string>{"malformed-pdf-syntax(pdf.unexpected-token)"});
    EXPECT_EQ(describe(preflightOf(document("", "", {{9, "<< /Unnamed [1 2] >>"}}))), std::vector<std::string>{});
    // The portfolio is found by an earlier check and stays in the list when reading object 9 fails
    // later.
    const auto withFinding = preflightOf(document("/Collection << >>", "", {{9, "<< /Unnamed [1 2 >>"}}));
    EXPECT_EQ(describe(withFinding),
              (std::vector<std::string>{"active-content-portfolio", "malformed-pdf-syntax(pdf.unexpected-token)"}));
}

TEST(PdfPreflight, OutcomeFollowsTheStrictestFinding) {
    const auto clean = preflightOf(document(""));
    EXPECT_EQ(clean.outcome(), O::allowQes);
    EXPECT_TRUE(clean.findings.empty());

    // Two warnings, in check order: the annotation before the linearization.
    PdfDocumentBuilder warned;
    // Comes first in the file, as linearization requires. /L is left out, so the finding does not
    // depend on that entry.
    warned.object(9, "<< /Linearized 1 >>");
    warned.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    warned.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    warned.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [7 0 R] >>");
    // The left edge at -1 lies one unit outside a page that starts at 0.
    warned.object(7, "<< /Subtype /Text /Rect [-1 0 10 10] >>");
    const auto warnings = preflightOf(warned.build());
    EXPECT_EQ(describe(warnings), (std::vector<std::string>{"annotation-outside-page", "linearization-not-preserved"}));
    EXPECT_EQ(warnings.outcome(), O::warn);

    // The first signature interpreted, the second not: a generic signature only.
    auto twice = signedDocument();
    // The first signature contributes a warning, the added timestamp a finding of the allowGeneric
    // class. The greater class decides, so the outcome is allowGeneric and not warn.
    testing::addSecondSignature(twice, signatureDictionary("/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161"));
    const auto generic = preflightOf(twice.build());
    EXPECT_EQ(describe(generic),
              (std::vector<std::string>{"existing-signatures-not-validated", "existing-signature-form-unsupported"}));
    EXPECT_EQ(generic.outcome(), O::allowGeneric);

    // A finding recorded before a failing check stays in front of the error's finding.
    const auto failed = preflightOf(document("/OpenAction << /S /Launch >>", "/AA << /O << /S (x) >> >>"));
    EXPECT_EQ(describe(failed),
              (std::vector<std::string>{"active-content-launch-action", "malformed-pdf-syntax(pdf.wrong-object-type)"}));
    EXPECT_EQ(failed.outcome(), O::block);
}

TEST(PdfPreflight, TheWriterRefusesExactlyWhatThePreflightBlocks) {
    // The ending is what follows the last %%EOF. Exactly one line break is accepted, as LF, CRLF
    // or CR. No break, a second break, or a space on either side is refused, because an appended
    // revision has to start at a clear boundary.
    const struct {
        const char* ending;
        bool refused;
    } endings[] = {
        {"\n", false}, {"\r\n", false}, {"\r", false}, {"", true}, {"\n\n", true}, {" \n", true}, {"\n ", true}, {"\r\n\r\n", true},
    };
    for (const auto& e : endings) {
        // Puts the ending into a PDF string and prints the parsed value, so that a failing row can
        // be told by more than bare line breaks in the trace.
        SCOPED_TRACE(testing::describe(testing::parse(std::string("(").append(e.ending).append(")"))));
        const auto preflight = preflightOf(testing::simpleDocument().ending(e.ending).build());
        const auto expected = e.refused ? std::vector<std::string>{"unclassified-document-refusal(pdf.source-does-not-end-at-a-"
                                                                   "revision-boundary)"}
                                        : std::vector<std::string>{};
        EXPECT_EQ(describe(preflight), expected);
    }
    // Further findings are still reported after the refusal.
    const auto both = preflightOf(testing::simpleDocument(1, "/Collection << >>").ending("").build());
    EXPECT_EQ(describe(both), (std::vector<std::string>{
                                  "unclassified-document-refusal(pdf.source-does-not-end-at-a-revision-boundary)",
                                  "active-content-portfolio"}));
}

TEST(PdfPreflight, EncryptionEndsThePreflight) {
    // Nothing else is read: the page tree here would be refused.
    auto encrypted = PdfDocumentBuilder().object(1, "<< /Type /Catalog >>").trailerExtras("/Encrypt 5 0 R");
    // The reference 5 0 R has no object behind it. That the trailer names an encryption dictionary
    // is enough, and the dictionary is not needed for the finding.
    EXPECT_EQ(describe(preflightOf(encrypted.build())), std::vector<std::string>{"encrypted-document"});
    // Only an older revision declares it.
    auto older = testing::simpleDocument().trailerExtras("/Encrypt << >>");
    // Starts a second revision, which replaces the catalog. Looking only at the newest trailer
    // would miss the entry, so the trailers of earlier revisions count too.
    older.update();
    older.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(describe(preflightOf(older.build())), std::vector<std::string>{"encrypted-document"});
    // Only the trailer of a cross-reference stream declares it.
    auto stream = testing::simpleDocument().form(PdfDocumentBuilder::Form::crossReferenceStream).trailerExtras("/Encrypt << >>");
    EXPECT_EQ(describe(preflightOf(stream.build())), std::vector<std::string>{"encrypted-document"});
    // Only the cross-reference stream of a hybrid revision declares it.
    testing::PdfFileBuilder hybrid;
    // Entry 0 is the head of the free list, with the generation 65535 that the format prescribes.
    hybrid.pending[0] = {'f', 0, 65535};
    hybrid.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    hybrid.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    hybrid.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    // One more than the highest object number, which is 8, the cross-reference stream.
    hybrid.size = 9;
    // Sets the entries aside for the classic table. With the pending list emptied, the stream
    // section written next does not repeat objects 1 to 3.
    const auto listed = hybrid.pending;
    hybrid.pending.clear();
    const auto hybridStream = hybrid.streamSection(8, "/Encrypt << >>", false);
    // Clears the link to the section just written, so that the classic section does not chain to
    // the stream as an older revision. The stream is then reached through /XRefStm alone.
    hybrid.previousSection = -1;
    hybrid.pending = listed;
    // The offset returned by streamSection goes into /XRefStm. The trailer itself has no /Encrypt,
    // so the finding can come only from the stream's dictionary.
    hybrid.classicSection("/Root 1 0 R /XRefStm " + std::to_string(hybridStream));
    EXPECT_EQ(describe(preflightOf(hybrid.text)), std::vector<std::string>{"encrypted-document"});
    // A null /Encrypt declares nothing.
    EXPECT_TRUE(preflightOf(testing::simpleDocument().trailerExtras("/Encrypt null").build()).findings.empty());
}

TEST(PdfPreflight, ErrorsOfOpeningAndCancellation) {
    // The text has a header and an end marker but no cross-reference data to start from. The
    // failure to open must come back as a finding and not as an exception.
    const auto unreadable = preflightOf("%PDF-1.7\nnot a document\n%%EOF\n");
    ASSERT_EQ(unreadable.findings.size(), 1u);
    EXPECT_EQ(unreadable.findings[0].code, C::unusableCrossReferenceData);
    EXPECT_EQ(unreadable.findings[0].refusal->domain(), TeskErrorDomain::pdf);

    std::stop_source stop;
    stop.request_stop();
    // Declared outside the block so that the result outlives the cancellation scope, and the
    // expectation below runs after the scope has ended.
    PdfPreflight cancelled;
    {
        PlatformCancellationScope scope(stop.get_token());
        // The stop was requested before the scope began, so the first cancellation check inside
        // the preflight sees it. The result is an unclassified refusal, which blocks, so a
        // cancelled run cannot pass for an accepted document.
        cancelled = preflightOf(document(""));
    }
    EXPECT_EQ(describe(cancelled), std::vector<std::string>{"unclassified-document-refusal(cancellation.system)"});
}

TEST(PdfPreflight, ActiveContentDetails) {
    // Pins the borders between inert and active. A plain /GoTo is inert, but the same action with
    // /Next, or an action without /S, is unsupported. Findings follow the text order of the keys,
    // not their order in the file: /C comes before /PO, so the script precedes the launch. A null
    // entry in /AA is skipped, whereas /Names pointing to null is an error. A missing object fails
    // in /AA but not under /Dests.
    const struct {
        const char* name;
        std::string pdf;
        std::vector<std::string> findings;
    } cases[] = {
        {"destination array", document("/OpenAction [3 0 R /Fit]"), {}},
        {"go-to", document("/OpenAction << /S /GoTo /D [3 0 R /Fit] >>"), {}},
        {"chained", document("/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next << /S /GoTo >> >>"), {"unsupported-active-content"}},
        {"no type", document("/OpenAction << /D [3 0 R /Fit] >>"), {"unsupported-active-content"}},
        {"inert name trees", document("/Names << /Dests 9 0 R /AP << >> >>"), {}},
        {"name trees in text order", document("/Names 9 0 R", "", {{9, "<< /JavaScript << >> /EmbeddedFiles << >> >>"}}),
         {"active-content-embedded-file", "active-content-javascript"}},
        {"renditions and others", document("/Names << /Renditions << >> /Templates << >> >>"),
         {"active-content-rich-media", "unsupported-active-content"}},
        {"additional actions in key order", document("", "/AA << /PO << /S /Launch >> /C << /S /JavaScript >> /O null >>"),
         {"active-content-javascript", "active-content-launch-action"}},
        {"additional action behind a reference", document("", "/AA << /O 9 0 R >>", {{9, "<< /S /GoToE >>"}}),
         {"active-content-embedded-file"}},
        {"inert annotations", document("", "/Annots [7 0 R 8 0 R]",
                                       {{7, "<< /Subtype /Link /Rect [1 1 2 2] /A << /S /GoTo /D [3 0 R /Fit] >> >>"},
                                        {8, "<< /Subtype /Popup /Rect [1 1 2 2] >>"}}),
         {}},
        {"3D and redaction", document("", "/Annots [7 0 R 8 0 R]",
                                      {{7, "<< /Subtype /3D /Rect [1 1 2 2] >>"}, {8, "<< /Subtype /Redact /Rect [1 1 2 2] >>"}}),
         {"active-content-rich-media", "unsupported-active-content"}},
        {"form field action", document("/AcroForm << /Fields [9 0 R] >>", "", {{9, "<< /T (a) /AA << /K << /S /JavaScript >> >> >>"}}),
         {"active-content-javascript"}},
        {"rendition action", document("/OpenAction << /S /Rendition >>"), {"active-content-rich-media"}},
        {"action a string", document("/OpenAction (x)"), {"malformed-pdf-syntax(pdf.wrong-object-type)"}},
        {"names a reference to null", document("/Names 9 0 R", "", {{9, "null"}}), {"malformed-pdf-syntax(pdf.wrong-object-type)"}},
        {"additional action reference to missing object", document("", "/AA << /O 9 0 R >>"),
         {"unusable-cross-reference-data(pdf.object-not-in-document)"}},
        {"empty resources", document(""), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(preflightOf(c.pdf)), c.findings);
    }
}

// A refusal for active content says what was found and where, so that the person can find it:
// the kind and the name the file gives it, and the pages (counted from 1), one phrase per kind
// and place, in the order found. The refusal itself is unchanged.
TEST(PdfPreflight, ActiveContentIsNamedWithItsPlace) {
    // Spreads one kind of content over several places. Objects 3, 4 and 5 are pages 1, 2 and 3, as
    // /Kids lists them. Page 1 has nothing active, so the page numbers in the texts are clearly
    // positions in the document and not object numbers.
    PdfDocumentBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Names << /EmbeddedFiles << >> >> "
                      "/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next << /S /GoTo >> >> >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    builder.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [7 0 R] "
                      "/AA << /O << /S /JavaScript /JS (x) >> >> >>");
    // Two of these annotations are /URI links on the same page. They must give one mention of page
    // 3, next to the link on page 2: "/URI action on pages 2, 3".
    builder.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Annots [8 0 R 9 0 R 10 0 R] >>");
    builder.object(7, "<< /Subtype /Link /Rect [10 10 20 20] /A << /S /URI /URI (https://example.org/a) >> >>");
    builder.object(8, "<< /Subtype /Link /Rect [10 10 20 20] /A << /S /URI /URI (https://example.org/b) >> >>");
    builder.object(9, "<< /Subtype /Link /Rect [30 10 40 20] /A << /S /URI /URI (https://example.org/c) >> >>");
    builder.object(10, "<< /Subtype /Sound /Rect [10 30 20 40] >>");
    builder.object(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R >>");
    builder.object(21, "<< /Title (a) /Parent 20 0 R /A << /S /Launch /F (a.exe) >> >>");
    const auto preflight = preflightOf(builder.build());
    // Finds the finding for a code and returns its text of places. If the code was not reported,
    // it records a failure and returns nullopt, so the caller's comparison fails too instead of
    // reading a missing finding.
    const auto placesOf = [&](C code) -> std::optional<std::string> {
        for (const auto& finding : preflight.findings) {
            if (finding.code == code) {
                EXPECT_EQ(finding.texts().title, pdfPreflightFindingCodeTitle(code)) << "the refusal stays as it is";
                return finding.placesText();
            }
        }
        ADD_FAILURE() << rawValue(code) << " not found";
        return std::nullopt;
    };
    // The texts are made when they are asked for: the same preflight result is read in English
    // here and in Czech further down.
    teskSetPreferredLanguages({"en"});
    const struct {
        C code;
        const char* places;
    } cases[] = {
        {C::unsupportedActiveContent,
         "Found: /GoTo action with another action chained to it at the document level; /URI action on pages 2, 3."},
        {C::activeContentJavaScript, "Found: /JavaScript action on page 2."},
        {C::activeContentRichMedia, "Found: /Sound annotation on page 3."},
        {C::activeContentLaunchAction, "Found: /Launch action in the bookmarks."},
        {C::activeContentEmbeddedFile, "Found: /EmbeddedFiles name tree at the document level."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.code));
        EXPECT_EQ(placesOf(c.code), std::optional<std::string>(c.places));
    }
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(placesOf(C::activeContentRichMedia), std::optional<std::string>("Nalezeno: anotace /Sound na straně 3."));
    teskSetPreferredLanguages({});

    // What is not active content names no place.
    const auto linearized = preflightOf(linearizedDocument());
    ASSERT_EQ(linearized.findings.size(), 1u);
    EXPECT_EQ(linearized.findings[0].placesText(), std::nullopt);
}

TEST(PdfPreflight, OutlinesAreWalkedOnce) {
    // Items 21 and 22 name each other with /Next, so the walk ends only because it remembers the
    // items it has visited. The missing object 99 counts as no item, not as an error.
    const Objects outline = {
        {20, "<< /Type /Outlines /First 21 0 R /Last 22 0 R >>"},
        {21, "<< /Title (a) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /Fit] >>"},
        // Points back to the first item, and on to an item that does not exist.
        {22, "<< /Title (b) /Parent 20 0 R /Prev 21 0 R /Next 21 0 R /First 99 0 R /A << /S /GoTo /D [3 0 R /Fit] >> >>"},
    };
    EXPECT_TRUE(preflightOf(document("/Outlines 20 0 R", "", outline)).findings.empty());
    auto withScript = outline;
    // Index 2 is object 22, the second item. Its script is found only if the walk goes on from
    // item 21 through /Next.
    withScript[2].second = "<< /Title (b) /Parent 20 0 R /A << /S /JavaScript >> >>";
    EXPECT_EQ(describe(preflightOf(document("/Outlines 20 0 R", "", withScript))),
              std::vector<std::string>{"active-content-javascript"});
    // The outline dictionary has to be an indirect object; written directly into the catalog, it
    // is refused as the wrong type.
    EXPECT_EQ(describe(preflightOf(document("/Outlines << /Type /Outlines >>"))),
              std::vector<std::string>{"malformed-pdf-syntax(pdf.wrong-object-type)"});
    EXPECT_EQ(describe(preflightOf(document("/Outlines 20 0 R", "", {{20, "<< /First (x) >>"}}))),
              std::vector<std::string>{"malformed-pdf-syntax(pdf.wrong-object-type)"});

    // More distinct items than the collection limit.
    auto longOutline = testing::simpleDocument(1, "/Outlines 20 0 R");
    // Chains objects 20 to 24, the outline root included, each to the next number. No item
    // repeats, so remembering visited items does not end this walk early.
    for (int i = 0; i < 5; ++i) {
        longOutline.object(20 + i, "<< /Next " + std::to_string(21 + i) + " 0 R >>");
    }
    // Calls init directly, because preflightOf offers no way to set limits. The limit of 3 is
    // below the five chained objects.
    const auto limited = PdfPreflight::init(DataByteSource(testing::bytesOf(longOutline.build()),
                                                           TeskInputLimits{.maximumCollectionCount = 3}),
                                            PdfPreflight::placeholderFieldNames());
    EXPECT_EQ(describe(limited), std::vector<std::string>{"malformed-pdf-syntax(pdf.collection-limit-exceeded)"});
}

TEST(PdfPreflight, ObjectsReplacedOrCompressedGiveNoOverlap) {
    // The file now holds the bytes of two definitions of object 3. Only the current one counts, so
    // the replaced definition is no overlap.
    auto replaced = testing::simpleDocument();
    replaced.update();
    replaced.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Rotate 90 >>");
    EXPECT_TRUE(preflightOf(replaced.build()).findings.empty());

    // Objects 3 and 9 now live inside one object stream. Sharing that container is normal and must
    // not be taken for overlapping objects.
    auto compressed = testing::simpleDocument();
    compressed.update();
    compressed.compressedObject(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>");
    compressed.compressedObject(9, "<< /Unused true >>");
    EXPECT_TRUE(preflightOf(compressed.build()).findings.empty());
}

TEST(PdfPreflight, PlannedFieldNameMeetsFieldLocks) {
    // The lock names one field, Approval, so only a new field covered by that name is forbidden.
    auto locked = signedDocument(signatureDictionary(), "/Lock << /Action /Include /Fields [(Approval)] >>");
    const auto pdf = locked.build();
    // The placeholder name is not in the lock, so the run reports just the existing signature. The
    // next run reads the same bytes and differs only in the planned name.
    EXPECT_EQ(describe(preflightOf(pdf)), std::vector<std::string>{"existing-signatures-not-validated"});
    const auto approval = *PdfAcroForm::fieldNamePath(testing::bytesOf("Approval"));
    EXPECT_EQ(describe(preflightOf(pdf, approval)),
              (std::vector<std::string>{"permissions-forbid-signature(pdf.field-lock-forbids-new-signature-field)",
                                        "existing-signatures-not-validated"}));
    ASSERT_EQ(PdfPreflight::placeholderFieldNames().size(), 1u);
    EXPECT_EQ(PdfPreflight::placeholderFieldNames()[0].name(), "ZudeDoz_00000000000000000000000000000000");
}

TEST(PdfPreflight, DiagnosticEventsOfARealPreflight) {
    RecordingSink sink;
    const TeskCorrelationIdentifier correlation{"00000000deadbeef"};
    // One blocking finding and one warning: the portfolio, and an annotation that starts at -5,
    // left of the page edge. Neither carries a refusal.
    const auto preflight = preflightOf(document("/Collection << >>", "/Annots [7 0 R]", {{7, "<< /Subtype /Text /Rect [-5 0 1 1] >>"}}),
                                       PdfPreflight::placeholderFieldNames(), &sink, correlation);
    ASSERT_EQ(preflight.findings.size(), 2u);
    // One event for the outcome and one for each of the two findings.
    ASSERT_EQ(sink.events.size(), 3u);
    // std::get throws if the field holds another kind of value, which fails the test. The count
    // field is therefore compared directly and not read through this helper.
    const auto codeOf = [](const TeskDiagnosticField& field) { return std::get<TeskDiagnosticCode>(field.value.kind).name(); };
    for (const auto& event : sink.events) {
        EXPECT_EQ(event.category, TeskDiagnosticCategory("pdf", "preflight"));
        EXPECT_EQ(event.correlation, correlation);
    }
    EXPECT_EQ(sink.events[0].severity, TeskDiagnosticSeverity::fault);
    EXPECT_EQ(codeOf(sink.events[0].fields[0]), "preflight-block");
    EXPECT_EQ(sink.events[0].fields[1].value, TeskDiagnosticValue::count(2));
    EXPECT_EQ(sink.events[1].severity, TeskDiagnosticSeverity::fault);
    EXPECT_EQ(codeOf(sink.events[1].fields[0]), "active-content-portfolio");
    EXPECT_EQ(sink.events[2].severity, TeskDiagnosticSeverity::info);
    EXPECT_EQ(codeOf(sink.events[2].fields[0]), "annotation-outside-page");
    // A single field shows that no empty refusal field is added when a finding has no refusal.
    EXPECT_EQ(sink.events[2].fields.size(), 1u);
}

} // namespace
} // namespace tesk
