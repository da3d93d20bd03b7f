/*
 * Checks the rules that turn a problem found in a PDF into a finding, a verdict and a diagnostic
 * event, without parsing any PDF. An error or a check gives a code, the code has a fixed outcome
 * class, and the greatest class in a list becomes the verdict. Because of this, the numeric order
 * of both enums is part of the contract and is tested directly. Events and localized texts are
 * then derived from the same codes. The text tests change the preferred languages, a setting that
 * outlives a single test, so they end by setting the empty list again.
 */
#include "pdf/model/PdfPreflightFinding.hpp"

#include "pdf/model/PdfDocumentModelErrors.hpp"
#include "pdf/read/PdfCrossReference.hpp"
#include "pdf/read/PdfStreamDecoder.hpp"
#include "pdf/read/PdfToken.hpp"
#include "support/ByteSourceError.hpp"
#include "platform/TeskLocalization.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tesk {
namespace {

using C = PdfPreflightFindingCode;
using O = PdfPreflightOutcome;

// Keeps the events in the order they arrive, so a test can compare a complete sequence with one
// vector.
class RecordingSink final : public TeskDiagnosticSink {
public:
    void record(TeskDiagnosticEvent event) noexcept override { events.push_back(std::move(event)); }
    std::vector<TeskDiagnosticEvent> events;
};

TEST(PdfPreflightFindingCode, RawValuesAndOutcomeClassesInOrder) {
    const auto cases = allCases<C>();
    ASSERT_EQ(cases.size(), 25u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(rawValue(cases[i]));
        // The number of a code must equal its place in allCases, because the outcome check below
        // works from the index. A code inserted in the middle shifts the later ones, and the
        // ranges there have to move with them.
        EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
        EXPECT_EQ(fromRawValue<C>(rawValue(cases[i])), cases[i]);
        // Codes 0 to 18 block, 22 allows a generic signature, and the rest, 19 to 21 and 23 to 24,
        // only warn. Index 20, for example, fails both conditions and gives warn.
        const O expected = i <= 18 ? O::block : i == 22 ? O::allowGeneric : O::warn;
        EXPECT_EQ(pdfPreflightFindingCodeOutcome(cases[i]), expected);
        EXPECT_EQ(pdfPreflightFindingCodeDiagnosticCode(cases[i]), TeskDiagnosticCode(TeskErrorDomain::pdf, rawValue(cases[i])));
        EXPECT_FALSE(pdfPreflightFindingCodeTitle(cases[i]).empty());
        EXPECT_FALSE(pdfPreflightFindingCodeAdvice(cases[i]).empty());
    }
    EXPECT_EQ(rawValue(C::documentBytesUnusable), "document-bytes-unusable");
    EXPECT_EQ(rawValue(C::pdfAConformanceNotEvaluated), "pdf-a-conformance-not-evaluated");
    // Lookup is exact, case included: the stored string begins with a lower-case e, so this
    // spelling finds nothing.
    EXPECT_EQ(fromRawValue<C>("Encrypted-document"), std::nullopt);
    EXPECT_EQ(fromRawValue<C>(""), std::nullopt);
}

TEST(PdfPreflightFinding, ErrorsBecomeFindingsByType) {
    // Takes the error by value with its concrete type, so make_exception_ptr stores that type and
    // the mapping can tell the error classes apart. A base class parameter would slice the error.
    const auto caught = [](auto error) { return PdfPreflightFinding::initFromError(std::make_exception_ptr(error)); };
    const auto pdf = [](std::string_view name) { return TeskDiagnosticCode(TeskErrorDomain::pdf, name); };
    // The mapping runs while this table is initialised; the loop only compares. The code follows
    // from the error type, while the refusal carries the error's own domain and name, which need
    // not match the enumerator: unsupportedFilter becomes "unsupported-stream-filter".
    // Cancellation and invariant errors share the unclassified code but keep their refusal. A
    // std::runtime_error or a thrown int has none to give, so the refusal is empty.
    const struct {
        PdfPreflightFinding finding;
        PdfPreflightFinding expected;
    } cases[] = {
        {caught(ByteSourceError(ByteSourceError::Reason::rangeOutOfBounds)),
         {C::documentBytesUnusable, TeskDiagnosticCode(TeskErrorDomain::io, "range-out-of-bounds")}},
        {caught(PdfLexicalError(allCases<PdfLexicalError::Reason>()[0])),
         {C::malformedPdfSyntax, pdf(rawValue(allCases<PdfLexicalError::Reason>()[0]))}},
        {caught(PdfObjectError(PdfObjectError::Reason::wrongObjectType)), {C::malformedPdfSyntax, pdf("wrong-object-type")}},
        {caught(PdfCrossReferenceError(PdfCrossReferenceError::Reason::cyclicIndirectReference)),
         {C::unusableCrossReferenceData, pdf("cyclic-indirect-reference")}},
        {caught(PdfStreamDecodingError(PdfStreamDecodingError::Reason::unsupportedFilter)),
         {C::unusableStreamData, pdf("unsupported-stream-filter")}},
        {caught(PdfPageTreeError(PdfPageTreeError::Reason::emptyPageTree)), {C::unusablePageStructure, pdf("empty-page-tree")}},
        {caught(PdfAcroFormError(PdfAcroFormError::Reason::cyclicFieldTree)), {C::unusableFormStructure, pdf("cyclic-field-tree")}},
        {caught(PdfSignatureError(PdfSignatureError::Reason::missingByteRange)),
         {C::unusableExistingSignature, pdf("missing-signature-byte-range")}},
        {caught(PdfPermissionError(PdfPermissionError::Reason::malformedFieldLock)),
         {C::permissionsForbidSignature, pdf("malformed-field-lock")}},
        {caught(TeskCancellationError(TeskCancellationError::Origin::system)),
         {C::unclassifiedDocumentRefusal, TeskDiagnosticCode(TeskErrorDomain::cancellation, "system")}},
        {caught(TeskInvariantError("pdf-object-span")),
         {C::unclassifiedDocumentRefusal, TeskDiagnosticCode(TeskErrorDomain::invariant, "pdf-object-span")}},
        {caught(std::runtime_error("no code")), {C::unclassifiedDocumentRefusal, std::nullopt}},
        {caught(42), {C::unclassifiedDocumentRefusal, std::nullopt}},
    };
    for (const auto& c : cases) {
        // Four rows share the unclassified code, so this trace alone does not tell which of them
        // failed; their refusals do.
        SCOPED_TRACE(rawValue(c.expected.code));
        EXPECT_EQ(c.finding, c.expected);
    }
}

TEST(PdfPreflightOutcome, OrderRawValuesAndEventKeys) {
    const auto cases = allCases<O>();
    ASSERT_EQ(cases.size(), 4u);
    // The verdict is the greatest value among the findings, so the enumerators must run from the
    // least to the most restrictive.
    EXPECT_LT(O::allowQes, O::warn);
    EXPECT_LT(O::warn, O::allowGeneric);
    EXPECT_LT(O::allowGeneric, O::block);
    EXPECT_EQ(fromRawValue<O>("allow-qes"), O::allowQes);
    EXPECT_EQ(fromRawValue<O>("allow-generic"), O::allowGeneric);
    // Raw values are hyphenated; the C++ spelling of the enumerator is not accepted.
    EXPECT_EQ(fromRawValue<O>("allowQes"), std::nullopt);
    // The key joins the domain, "preflight-" and the raw value, so a changed raw value also
    // changes the logged event.
    EXPECT_EQ(pdfPreflightOutcomeDiagnosticEventKey(O::allowQes).description(), "pdf.preflight-allow-qes");
    EXPECT_EQ(pdfPreflightOutcomeDiagnosticEventKey(O::block).description(), "pdf.preflight-block");
}

// An empty list gives the least value, allowQes. In the last row the classes are warn,
// allowGeneric and block, so block wins over the two before it.
TEST(PdfPreflightOutcome, GreatestClassOfTheFindings) {
    const struct {
        const char* name;
        std::vector<C> codes;
        O outcome;
    } cases[] = {
        {"none", {}, O::allowQes},
        {"warnings", {C::annotationOutsidePage, C::linearizationNotPreserved}, O::warn},
        {"generic beside warnings",
         {C::existingSignaturesNotValidated, C::existingSignatureFormUnsupported, C::pdfAConformanceNotEvaluated},
         O::allowGeneric},
        {"one block among others", {C::annotationOutsidePage, C::existingSignatureFormUnsupported, C::missingPageResources},
         O::block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PdfPreflightFinding> findings;
        for (const auto code : c.codes) {
            findings.push_back({code, std::nullopt});
        }
        EXPECT_EQ(pdfPreflightOutcome(findings), c.outcome);
    }
}

// The code alone is the key. The second malformedPdfSyntax brings "invalid-value", yet
// recordFinding returns false and the stored refusal stays "wrong-object-type". The return value
// tells whether the call added a finding.
TEST(PdfPreflightFindingRecorder, FirstRecordingOfACodeFixesPlaceAndRefusal) {
    PdfPreflightFindingRecorder recorder;
    const TeskDiagnosticCode first(TeskErrorDomain::pdf, "wrong-object-type");
    EXPECT_TRUE(recorder.recordFinding(C::activeContentJavaScript));
    EXPECT_TRUE(recorder.recordFinding(C::malformedPdfSyntax, first));
    EXPECT_FALSE(recorder.recordFinding(C::activeContentJavaScript));
    EXPECT_FALSE(recorder.recordFinding(C::malformedPdfSyntax, TeskDiagnosticCode(TeskErrorDomain::pdf, "invalid-value")));
    EXPECT_TRUE(recorder.hasRecorded(C::malformedPdfSyntax));
    EXPECT_FALSE(recorder.hasRecorded(C::encryptedDocument));
    const std::vector<PdfPreflightFinding> expected = {{C::activeContentJavaScript, std::nullopt},
                                                       {C::malformedPdfSyntax, first}};
    EXPECT_EQ(recorder.findings(), expected);
    // Findings compare refusals by domain and name.
    EXPECT_FALSE((PdfPreflightFinding{C::malformedPdfSyntax, first}) == (PdfPreflightFinding{C::malformedPdfSyntax, std::nullopt}));
}

TEST(PdfPreflightDiagnostics, OutcomeEventThenOneEventPerFinding) {
    RecordingSink sink;
    const TeskCorrelationIdentifier correlation{"0123456789abcdef"};
    const TeskDiagnosticCode cancelled(TeskErrorDomain::cancellation, "system");
    pdfPreflightRecordDiagnostics(&sink, correlation,
                                  {{C::annotationOutsidePage, std::nullopt}, {C::unclassifiedDocumentRefusal, cancelled}});
    const TeskDiagnosticCategory category("pdf", "preflight");
    // Severity follows the outcome class: the warning is logged as info, the blocking finding as
    // fault. The leading event takes the greatest class, here block, so it is a fault too, and it
    // counts 2 findings. The refusal field is present only for the finding that has a refusal.
    const std::vector<TeskDiagnosticEvent> expected = {
        {category,
         TeskDiagnosticSeverity::fault,
         correlation,
         {TeskDiagnosticField("outcome", TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::pdf, "preflight-block"))),
          TeskDiagnosticField("finding-count", TeskDiagnosticValue::count(2))}},
        {category,
         TeskDiagnosticSeverity::info,
         correlation,
         {TeskDiagnosticField("finding",
                              TeskDiagnosticValue::code(TeskDiagnosticCode(TeskErrorDomain::pdf, "annotation-outside-page")))}},
        {category,
         TeskDiagnosticSeverity::fault,
         correlation,
         {TeskDiagnosticField("finding", TeskDiagnosticValue::code(
                                             TeskDiagnosticCode(TeskErrorDomain::pdf, "unclassified-document-refusal"))),
          TeskDiagnosticField("refusal", TeskDiagnosticValue::code(cancelled))}},
    };
    EXPECT_EQ(sink.events, expected);

    // Without findings the outcome event is still sent, at info severity, and an absent
    // correlation stays absent.
    RecordingSink clean;
    pdfPreflightRecordDiagnostics(&clean, std::nullopt, {});
    // Stops the test here on a wrong count, since the next lines index the first event.
    ASSERT_EQ(clean.events.size(), 1u);
    EXPECT_EQ(clean.events[0].severity, TeskDiagnosticSeverity::info);
    EXPECT_EQ(clean.events[0].correlation, std::nullopt);
    pdfPreflightRecordDiagnostics(nullptr, std::nullopt, {{C::encryptedDocument, std::nullopt}}); // no sink, no effect
}

TEST(PdfPreflightTexts, EnglishDefaultsShownAsWritten) {
    teskSetPreferredLanguages({"en"});
    EXPECT_EQ(pdfPreflightOutcomeSummary(O::allowQes), "This document can be signed.");
    EXPECT_EQ(pdfPreflightFindingCodeTitle(C::encryptedDocument), "This document is encrypted.");
    // A percent sign in a detail is shown as written, not read as a format specifier.
    EXPECT_NE(pdfPreflightFindingCodeDetail(C::linearizationNotPreserved).find("after the last %%EOF"), std::string::npos);
    teskSetPreferredLanguages({"cs"});
    // The two escaped bytes are the UTF-8 form of í. The space after them also ends the hex
    // escape, which in C++ takes in as many hex digits as follow.
    EXPECT_NE(pdfPreflightFindingCodeDetail(C::linearizationNotPreserved).find("Za posledn\xC3\xAD %%EOF"), std::string::npos);
    EXPECT_EQ(pdfPreflightOutcomeSummary(O::allowQes), "Tento dokument lze podepsat.");
    EXPECT_EQ(pdfPreflightFindingCodeAdvice(C::encryptedDocument),
              "Odstraňte šifrování v aplikaci, která dokument vytvořila, a pak v Tesku otevřete nešifrovanou kopii.");
    teskSetPreferredLanguages({});
}

// The review shows all three texts of a finding; each has a Czech entry, not the English
// default the lookup falls back to.
TEST(PdfPreflightTexts, EveryFindingTextHasACzechEntry) {
    using Text = std::string (*)(PdfPreflightFindingCode);
    const struct {
        const char* name;
        Text text;
    } texts[] = {{"title", pdfPreflightFindingCodeTitle},
                 {"detail", pdfPreflightFindingCodeDetail},
                 {"advice", pdfPreflightFindingCodeAdvice}};
    for (const auto code : allCases<C>()) {
        for (const auto& [name, text] : texts) {
            SCOPED_TRACE(std::string(rawValue(code)) + " " + name);
            teskSetPreferredLanguages({"en"});
            // Copied before the language changes, so two lookups of the same text are compared. A
            // Czech entry worded exactly like the English one would fail as well.
            const std::string english = text(code);
            teskSetPreferredLanguages({"cs"});
            EXPECT_NE(text(code), english);
        }
    }
    teskSetPreferredLanguages({});
}

} // namespace
} // namespace tesk
