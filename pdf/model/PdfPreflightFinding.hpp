#pragma once

// What a preflight found and what it means for signing: the finding codes with their outcome
// classes and texts, the outcome of a whole preflight, the working state that records findings
// once per code, and the diagnostic events of a finished preflight.

#include "platform/RawValue.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "platform/TeskError.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk {

// Ordered by strictness: allowQes < warn < allowGeneric < block.
enum class PdfPreflightOutcome : std::uint8_t { allowQes, warn, allowGeneric, block };

constexpr auto teskRawValueTable(PdfPreflightOutcome) {
    using O = PdfPreflightOutcome;
    return std::to_array<RawValueEntry<O>>({
        {O::allowQes, "allow-qes"},
        {O::warn, "warn"},
        {O::allowGeneric, "allow-generic"},
        {O::block, "block"},
    });
}

// One localized sentence for the user.
std::string pdfPreflightOutcomeSummary(PdfPreflightOutcome outcome);
// pdf.preflight-<raw value>.
TeskDiagnosticCode pdfPreflightOutcomeDiagnosticEventKey(PdfPreflightOutcome outcome);

enum class PdfPreflightFindingCode : std::uint8_t {
    documentBytesUnusable,
    malformedPdfSyntax,
    unusableCrossReferenceData,
    unusableStreamData,
    unusablePageStructure,
    unusableFormStructure,
    unusableExistingSignature,
    unclassifiedDocumentRefusal,
    encryptedDocument,
    permissionsForbidSignature,
    activeContentXfa,
    activeContentPortfolio,
    activeContentJavaScript,
    activeContentLaunchAction,
    activeContentRichMedia,
    activeContentEmbeddedFile,
    unsupportedActiveContent,
    overlappingDocumentObjects,
    missingPageResources,
    annotationOutsidePage,
    unclaimedWidgetAnnotation,
    existingSignaturesNotValidated,
    existingSignatureFormUnsupported,
    linearizationNotPreserved,
    pdfAConformanceNotEvaluated,
};

constexpr auto teskRawValueTable(PdfPreflightFindingCode) {
    using C = PdfPreflightFindingCode;
    return std::to_array<RawValueEntry<C>>({
        {C::documentBytesUnusable, "document-bytes-unusable"},
        {C::malformedPdfSyntax, "malformed-pdf-syntax"},
        {C::unusableCrossReferenceData, "unusable-cross-reference-data"},
        {C::unusableStreamData, "unusable-stream-data"},
        {C::unusablePageStructure, "unusable-page-structure"},
        {C::unusableFormStructure, "unusable-form-structure"},
        {C::unusableExistingSignature, "unusable-existing-signature"},
        {C::unclassifiedDocumentRefusal, "unclassified-document-refusal"},
        {C::encryptedDocument, "encrypted-document"},
        {C::permissionsForbidSignature, "permissions-forbid-signature"},
        {C::activeContentXfa, "active-content-xfa"},
        {C::activeContentPortfolio, "active-content-portfolio"},
        {C::activeContentJavaScript, "active-content-javascript"},
        {C::activeContentLaunchAction, "active-content-launch-action"},
        {C::activeContentRichMedia, "active-content-rich-media"},
        {C::activeContentEmbeddedFile, "active-content-embedded-file"},
        {C::unsupportedActiveContent, "unsupported-active-content"},
        {C::overlappingDocumentObjects, "overlapping-document-objects"},
        {C::missingPageResources, "missing-page-resources"},
        {C::annotationOutsidePage, "annotation-outside-page"},
        {C::unclaimedWidgetAnnotation, "unclaimed-widget-annotation"},
        {C::existingSignaturesNotValidated, "existing-signatures-not-validated"},
        {C::existingSignatureFormUnsupported, "existing-signature-form-unsupported"},
        {C::linearizationNotPreserved, "linearization-not-preserved"},
        {C::pdfAConformanceNotEvaluated, "pdf-a-conformance-not-evaluated"},
    });
}

// The outcome class of each code, indexed by the code's position.
PdfPreflightOutcome pdfPreflightFindingCodeOutcome(PdfPreflightFindingCode code) noexcept;
// Localized one-line texts.
std::string pdfPreflightFindingCodeTitle(PdfPreflightFindingCode code);
std::string pdfPreflightFindingCodeDetail(PdfPreflightFindingCode code);
// Fixed English text, not looked up.
std::string pdfPreflightFindingCodeAdvice(PdfPreflightFindingCode code);
// pdf.<raw value>.
TeskDiagnosticCode pdfPreflightFindingCodeDiagnosticCode(PdfPreflightFindingCode code);

// A finding's three localized texts for the person.
struct PdfPreflightFindingTexts {
    std::string title;
    std::string detail;
    std::string advice;

    friend bool operator==(const PdfPreflightFindingTexts&, const PdfPreflightFindingTexts&) = default;
};

// Where active content was found, so that a person can find it in the document.
struct PdfActiveContentPlace {
    enum class Kind : std::uint8_t {
        action,
        // An action with another chained to it through /Next (which is not followed).
        chainedAction,
        annotation,
        nameTree,
    };
    enum class Where : std::uint8_t { page, document, outline, formField, form };

    Kind kind = Kind::action;
    // The name the file gives it, without its slash ("URI", "Sound", "JavaScript"); empty for an
    // action without a type.
    std::string name;
    Where where = Where::document;
    // On a page: the page's index, from 0.
    std::int64_t pageIndex = 0;

    friend bool operator==(const PdfActiveContentPlace&, const PdfActiveContentPlace&) = default;
};

struct PdfPreflightFinding {
    using Code = PdfPreflightFindingCode;
    // The places a finding keeps at most; the first ones found.
    static constexpr std::size_t maximumPlaceCount = 64;

    Code code;
    // The code of the lower-layer error or permission refusal behind the finding.
    std::optional<TeskDiagnosticCode> refusal;
    // The PDF version a refused header declares ("2.0"); empty when it names none.
    std::string declaredVersion = {};
    // Of active content: what was found and where, in the order found, each place once.
    std::vector<PdfActiveContentPlace> places = {};

    // One localized sentence naming what was found and on which pages ("Found: /URI action on
    // pages 2, 3."); nothing without places.
    std::optional<std::string> placesText() const;

    // The code's texts; where the refusal says what the file is (empty, not a PDF at all, a PDF
    // with other bytes before its header, a PDF of a version Tesk does not sign, or a PDF cut
    // short), texts that say so in words instead of the code's general ones.
    PdfPreflightFindingTexts texts() const;

    // The finding of an error thrown below the preflight: by its type, with its diagnostic
    // code as refusal when it has one.
    static PdfPreflightFinding initFromError(const std::exception& error);
    static PdfPreflightFinding initFromError(std::exception_ptr error);

    friend bool operator==(const PdfPreflightFinding&, const PdfPreflightFinding&) = default;
};

// The findings of a running preflight: at most one per code, the first recording of a code
// fixing its place and its refusal.
class PdfPreflightFindingRecorder {
public:
    // Whether the finding was appended.
    bool recordFinding(PdfPreflightFindingCode code, std::optional<TeskDiagnosticCode> refusal = std::nullopt);
    bool recordFinding(PdfPreflightFinding finding);
    // The finding of `code`, recorded now or before, with the place added to it.
    void recordFinding(PdfPreflightFindingCode code, PdfActiveContentPlace place);
    bool hasRecorded(PdfPreflightFindingCode code) const noexcept;
    const std::vector<PdfPreflightFinding>& findings() const noexcept { return findings_; }
    std::vector<PdfPreflightFinding> takeFindings() noexcept { return std::move(findings_); }

private:
    std::vector<PdfPreflightFinding> findings_;
    std::array<bool, std::size(rawValueTable<PdfPreflightFindingCode>())> recorded_{};
};

// The greatest outcome class among the findings; allowQes without findings.
PdfPreflightOutcome pdfPreflightOutcome(const std::vector<PdfPreflightFinding>& findings) noexcept;

// The category of the preflight's events: subsystem "pdf", operation "preflight".
const TeskDiagnosticCategory& pdfPreflightDiagnosticCategory();

// One outcome event, then one event per finding; nothing without a sink.
void pdfPreflightRecordDiagnostics(TeskDiagnosticSink* diagnostics,
                                   const std::optional<TeskCorrelationIdentifier>& correlation,
                                   const std::vector<PdfPreflightFinding>& findings);

} // namespace tesk
