#pragma once

// What the opened document allows: the preflight with its findings ranked for the user, the
// existing signatures, the permissions for one more signature, the pages and the annotations a
// placed signature must not cover; and the mapping of a drawn box to a signature placement.

#include "pdf/appearance/SignaturePlacement.hpp"
#include "pdf/model/PdfPageGeometry.hpp"
#include "pdf/prepare/PdfPreflight.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "support/DocumentWorkspace.hpp"
#include "platform/TeskDiagnostics.hpp"
#include "support/TeskInputLimits.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesk {

// Ordered by raw value: blocksSigning is the most severe.
enum class ReviewSeverity : std::int64_t { blocksSigning = 0, blocksQualifiedSigning = 1, warning = 2 };

inline constexpr ReviewSeverity reviewSeverityAllCases[] = {
    ReviewSeverity::blocksSigning, ReviewSeverity::blocksQualifiedSigning, ReviewSeverity::warning};
std::optional<ReviewSeverity> reviewSeverityFromRawValue(std::int64_t value) noexcept;
// The localized heading.
std::string reviewSeverityTitle(ReviewSeverity severity);
// The severity of a preflight finding code.
ReviewSeverity reviewSeverity(PdfPreflightFindingCode code) noexcept;

struct ReviewFinding {
    std::string code;
    ReviewSeverity severity = ReviewSeverity::warning;
    std::string summary;
    std::string technicalSummary;
    std::string guidance;
    // Of active content: what was found and on which pages, one sentence; none otherwise.
    std::optional<std::string> places;
    // The support code of the lower layer's refusal behind the finding.
    std::optional<std::string> refusalCode;
    // The code's position among all finding codes.
    std::int64_t discoveryOrder = 0;

    static ReviewFinding init(const PdfPreflightFinding& finding);

    friend bool operator==(const ReviewFinding&, const ReviewFinding&) = default;
    // By severity, then discovery order.
    friend auto operator<=>(const ReviewFinding& a, const ReviewFinding& b) noexcept {
        return std::pair(a.severity, a.discoveryOrder) <=> std::pair(b.severity, b.discoveryOrder);
    }
};

struct ExistingSignatureSummary {
    // From 1, in inventory order.
    std::int64_t order = 0;
    std::vector<std::string> fieldNameComponents;
    std::optional<std::string> subFilter;
    std::optional<std::chrono::system_clock::time_point> claimedTime;
    // The revision the signature was found in, as people count: the oldest, the document as
    // first written, is 1.
    std::int64_t revisionNumber = 0;
    bool isFormRecognised = false;
    // The certificate the first SignerInfo names by issuer and serial number.
    std::optional<std::vector<std::uint8_t>> signerCertificateDerBytes;

    std::string structureSummary() const;

    friend bool operator==(const ExistingSignatureSummary&, const ExistingSignatureSummary&) = default;
};

struct DocumentPermissionSummary {
    std::optional<std::string> certificationSummary;
    // The DocMDP /P value.
    std::optional<std::int64_t> certificationLevel;
    std::int64_t fieldLocksInForce = 0;
    bool wasRead = false;
    std::optional<std::string> refusalSummary;
    std::optional<std::string> refusalCode;

    // What the contents pass leaves when it cannot read the document.
    static DocumentPermissionSummary unread() { return {}; }

    std::string summaryText() const;
    bool allowsAnotherSignature() const noexcept { return wasRead && !refusalSummary; }
    bool isUnrestricted() const noexcept {
        return wasRead && !refusalSummary && !certificationSummary && fieldLocksInForce == 0;
    }

    friend bool operator==(const DocumentPermissionSummary&, const DocumentPermissionSummary&) = default;
};

struct DocumentPage {
    std::int64_t index = 0;
    PdfPageTransform transform;

    double displayWidth() const noexcept { return transform.uiWidth(); }
    double displayHeight() const noexcept { return transform.uiHeight(); }
    bool isRotated() const noexcept { return transform.rotation != PdfPageRotation::none; }

    friend bool operator==(const DocumentPage&, const DocumentPage&) = default;
};

// A rectangle in a page's display space: top-left origin, rotation applied.
struct PlacementRectangle {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const PlacementRectangle&, const PlacementRectangle&) = default;
};

struct PlacementRectangleHash {
    // By bit pattern, with 0.0 and -0.0 alike.
    std::size_t operator()(const PlacementRectangle& rectangle) const noexcept;
};

struct DocumentReview {
    DocumentSnapshot snapshot;
    PdfPreflight preflight;
    std::vector<ReviewFinding> findings;
    std::vector<ExistingSignatureSummary> signatures;
    DocumentPermissionSummary permissions;
    std::vector<DocumentPage> pages;
    std::vector<PlacedAnnotation> placedAnnotations;

    // Derives and sorts the findings from the preflight.
    DocumentReview(DocumentSnapshot snapshot, PdfPreflight preflight, std::vector<ExistingSignatureSummary> signatures,
                   DocumentPermissionSummary permissions, std::vector<DocumentPage> pages,
                   std::vector<PlacedAnnotation> placedAnnotations);

    // Throws only when the snapshot's file cannot be opened as a byte source; every later
    // reading failure is a preflight finding or an empty contents part.
    static DocumentReview load(const DocumentSnapshot& snapshot, const TeskInputLimits& limits,
                               TeskDiagnosticSink* diagnostics = nullptr,
                               std::optional<TeskCorrelationIdentifier> correlation = std::nullopt);

    std::string outcomeSummary() const;
    bool allowsSigning() const noexcept { return preflight.outcome() != PdfPreflightOutcome::block; }
    bool allowsQualifiedSigning() const noexcept;
    std::int64_t preflightFindingCount() const noexcept { return static_cast<std::int64_t>(preflight.findings.size()); }
    bool hasExistingSignatures() const noexcept { return !signatures.empty(); }
    std::vector<TeskDiagnosticField> diagnosticFields() const;

    // A box drawn on a displayed page as a validated placement fitted into the page.
    SignaturePlacement makePlacement(std::int64_t pageIndex, const PlacementRectangle& rectangle,
                                     const SignaturePlacementLimits& limits) const;
    std::optional<PlacementRectangle> displayRectangle(const SignaturePlacement& placement) const;
    std::vector<SignaturePlacementConflict> placementConflicts(
        const SignaturePlacement& placement,
        const std::vector<std::pair<std::int64_t, SignaturePlacement>>& plannedSignatures) const;

    // The DER of the certificate the signature's CMS names as its signer by issuer and serial
    // number; absent for any failure, and for a signer named by subject key identifier.
    static std::optional<std::vector<std::uint8_t>> signerCertificate(const ByteSource& source,
                                                                      const PdfExistingSignature& signature);

    friend bool operator==(const DocumentReview&, const DocumentReview&) = default;

private:
    const DocumentPage* page(std::int64_t index) const noexcept;
};

} // namespace tesk
