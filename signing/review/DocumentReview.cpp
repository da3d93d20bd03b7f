/*
 * Builds the review of an opened document in two separate passes over its file. The first runs the
 * preflight, whose findings are turned into user texts and sorted by severity; the second reads
 * signatures, permissions, pages and annotations. If the second pass fails, its parts stay empty
 * and the preflight still stands. The finished review then answers questions from these stored
 * values, and uses the page transforms to convert between a box drawn on screen and a placement in
 * PDF coordinates.
 */
#include "signing/review/DocumentReview.hpp"

#include "der/cms/CmsSignedData.hpp"
#include "der/x509/X509CertificateSummary.hpp"
#include "pdf/model/PdfDocumentPermissions.hpp"
#include "pdf/model/PdfSignatureInventory.hpp"
#include "pdf/model/PdfClaimedTime.hpp"
#include "pdf/write/SignatureAppearanceError.hpp"
#include "signing/Hexadecimal.hpp"
#include "support/FileByteSource.hpp"
#include "platform/TeskLocalization.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace tesk {

namespace {

using C = PdfPreflightFindingCode;

// The result of the second pass. A default value means nothing was read: the permissions start as
// unread, not as unrestricted.
struct DocumentContents {
    std::vector<ExistingSignatureSummary> signatures;
    DocumentPermissionSummary permissions = DocumentPermissionSummary::unread();
    std::vector<DocumentPage> pages;
    std::vector<PlacedAnnotation> placedAnnotations;
};

std::vector<ReviewFinding> reviewFindings(const PdfPreflight& preflight) {
    std::vector<ReviewFinding> findings;
    findings.reserve(preflight.findings.size());
    for (const auto& finding : preflight.findings) {
        findings.push_back(ReviewFinding::init(finding));
    }
    // Findings compare by severity and then by the position of their code, so two findings with
    // the same code rank equal; the stable sort keeps them in preflight order.
    std::ranges::stable_sort(findings, std::less<>{});
    return findings;
}

// Accepts 1 to 64 bytes of printable ASCII without spaces, since the name comes from the document
// and ends up as text. One byte outside 0x21 to 0x7E, or a 65th byte, drops the whole name instead
// of shortening it.
std::optional<std::string> readSubFilter(const std::optional<PdfBytes>& name) {
    if (!name || name->empty() || name->size() > 64) {
        return std::nullopt;
    }
    if (!std::ranges::all_of(*name, [](std::uint8_t b) { return b >= 0x21 && b <= 0x7E; })) {
        return std::nullopt;
    }
    return std::string(name->begin(), name->end());
}

std::vector<std::string> fieldNameComponents(const PdfAcroForm& form, std::int64_t field) {
    // The index is signed, so a negative one must be refused before the cast to size_t below. An
    // index without a field and a field without a name both give an empty list.
    if (field < 0 || field >= static_cast<std::int64_t>(form.fields.size())) {
        return {};
    }
    const auto& name = form.fields[static_cast<std::size_t>(field)].qualifiedName;
    std::vector<std::string> components;
    if (name) {
        for (const auto& component : *name) {
            components.push_back(component.name());
        }
    }
    return components;
}

DocumentPermissionSummary permissionSummary(const PdfDocumentPermissions& evaluation) {
    DocumentPermissionSummary summary;
    if (evaluation.certification) {
        summary.certificationSummary = pdfCertificationLevelSummary(*evaluation.certification);
        summary.certificationLevel = rawValue(*evaluation.certification);
    }
    summary.fieldLocksInForce = evaluation.fieldLocksInForce;
    // Separates this summary from unread(). Without it summaryText would report unreadable
    // permissions and allowsAnotherSignature would stay false.
    summary.wasRead = true;
    // The text is the same for every blocked reason; the reason itself survives only in the code.
    if (const auto reason = evaluation.appendPermission.blockedReason) {
        summary.refusalSummary =
            teskLocalizedString("This document's permissions do not allow another signature to be added.");
        summary.refusalCode = TeskDiagnosticCode(TeskErrorDomain::pdf, rawValue(*reason)).description();
    }
    return summary;
}

// Each step needs the one before: the page tree leads to the form, the form to the signature
// inventory, and all of them to the permissions. Exceptions are left to load, which then discards
// the whole pass.
DocumentContents readContents(const ByteSource& source) {
    PdfObjectResolver document(source);
    const auto tree = PdfPageTree::read(document);
    const auto form = PdfAcroForm::read(tree, document);
    const PdfSignatureInventory inventory(form, document);
    // Uses the same placeholder field names as the preflight in load, so both judge the same field
    // to be added.
    const auto evaluation =
        PdfDocumentPermissions::init(PdfPreflight::placeholderFieldNames(), inventory, form, document);

    DocumentContents contents;
    std::int64_t order = 1;
    for (const auto& signature : inventory.signatures) {
        ExistingSignatureSummary summary;
        summary.order = order++;
        summary.fieldNameComponents = fieldNameComponents(form, signature.field);
        summary.subFilter = readSubFilter(signature.subFilter);
        if (signature.claimedTime) {
            // A time that does not parse leaves claimedTime empty, and the signature is still
            // listed.
            if (const auto claimed = PdfClaimedTime::parse(*signature.claimedTime)) {
                summary.claimedTime = claimed->instant;
            }
        }
        // coveredRevision counts back from the newest revision, and this turns the count round.
        // With three revisions, 0 becomes 3 and 2 becomes 1, the document as first written.
        summary.revisionNumber = document.chain().revisionCount() - signature.coveredRevision;
        summary.isFormRecognised = signature.validation == PdfSignatureValidation::notValidatedStructureRead;
        summary.signerCertificateDerBytes = DocumentReview::signerCertificate(source, signature);
        contents.signatures.push_back(std::move(summary));
    }
    contents.permissions = permissionSummary(evaluation);
    for (const auto& page : tree.pages) {
        contents.pages.push_back(DocumentPage{page.index, page.transform()});
    }
    for (const auto& annotation : form.annotations) {
        contents.placedAnnotations.push_back(PlacedAnnotation::init(annotation));
    }
    return contents;
}

// 0.0 and -0.0 compare equal but differ in their bits. Both are mapped to 0.0, because rectangles
// that are equal must have the same hash.
std::uint64_t bitsOf(double value) noexcept {
    return std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
}

} // namespace

std::optional<ReviewSeverity> reviewSeverityFromRawValue(std::int64_t value) noexcept {
    // The bounds must follow the enumerators: the cast below accepts any integer, so nothing else
    // would stop a 3.
    if (value < 0 || value > 2) {
        return std::nullopt;
    }
    return static_cast<ReviewSeverity>(value);
}

std::string reviewSeverityTitle(ReviewSeverity severity) {
    switch (severity) {
    case ReviewSeverity::blocksSigning:
        return teskLocalizedString("Tesk will not sign this document");
    case ReviewSeverity::blocksQualifiedSigning:
        return teskLocalizedString("This cannot be a qualified electronic signature");
    // Leaves the switch to share the final return, which also gives a text for a value outside the
    // enumerators.
    case ReviewSeverity::warning:
        break;
    }
    return teskLocalizedString("Check before you sign");
}

ReviewSeverity reviewSeverity(PdfPreflightFindingCode code) noexcept {
    switch (pdfPreflightFindingCodeOutcome(code)) {
    case PdfPreflightOutcome::block:
        return ReviewSeverity::blocksSigning;
    case PdfPreflightOutcome::allowGeneric:
        return ReviewSeverity::blocksQualifiedSigning;
    // A finding that still allows a qualified signature is shown as a warning too, so no finding
    // goes without a severity.
    case PdfPreflightOutcome::allowQes:
    case PdfPreflightOutcome::warn:
        break;
    }
    return ReviewSeverity::warning;
}

ReviewFinding ReviewFinding::init(const PdfPreflightFinding& finding) {
    const auto& codes = rawValueTable<PdfPreflightFindingCode>();
    // A code missing from the table gives the end position, so its order equals the table size and
    // it sorts last within its severity.
    const auto position = std::ranges::find(codes, finding.code, &RawValueEntry<PdfPreflightFindingCode>::value);
    ReviewFinding result;
    result.code = std::string(rawValue(finding.code));
    result.severity = reviewSeverity(finding.code);
    PdfPreflightFindingTexts texts = finding.texts();
    result.summary = std::move(texts.title);
    result.technicalSummary = std::move(texts.detail);
    result.guidance = teskLocalizedString(texts.advice);
    result.places = finding.placesText();
    if (finding.refusal) {
        result.refusalCode = finding.refusal->description();
    }
    result.discoveryOrder = position - codes.begin();
    return result;
}

std::string ExistingSignatureSummary::structureSummary() const {
    if (isFormRecognised) {
        return teskLocalizedString("Structure read: this signature covers exactly its own revision.");
    }
    return teskLocalizedString(
        "Structure read: this signature covers exactly its own revision, in a container Tesk does not interpret.");
}

// The order of the tests decides which text wins. Unread must come first, because its other
// members hold the same defaults as an unrestricted document. A refusal then hides the
// certification: a certified document that bars another signature shows the refusal.
std::string DocumentPermissionSummary::summaryText() const {
    if (!wasRead) {
        return teskLocalizedString("Tesk could not read this document's permissions.");
    }
    if (refusalSummary) {
        return *refusalSummary;
    }
    if (certificationSummary) {
        return *certificationSummary;
    }
    // Reached only when nothing was refused, which is why the text can say that no lock covers the
    // new field.
    if (fieldLocksInForce != 0) {
        return teskLocalizedString(
            "This document locks other fields, and none of those locks covers the field Tesk would add.");
    }
    return teskLocalizedString("This document places no restriction on adding a signature.");
}

std::size_t PlacementRectangleHash::operator()(const PlacementRectangle& rectangle) const noexcept {
    std::size_t seed = 0;
    for (const double value : {rectangle.x, rectangle.y, rectangle.width, rectangle.height}) {
        // Mixing the shifted seed into each step makes the order of the values count. A plain
        // exclusive or would give x 10, y 20 the same hash as x 20, y 10.
        seed ^= std::hash<std::uint64_t>{}(bitsOf(value)) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

// The findings are derived from the member through this->preflight, because the parameter of the
// same name has already been moved from. This relies on preflight being declared before findings
// in the class, since members are initialised in declaration order.
DocumentReview::DocumentReview(DocumentSnapshot snapshot, PdfPreflight preflight,
                               std::vector<ExistingSignatureSummary> signatures, DocumentPermissionSummary permissions,
                               std::vector<DocumentPage> pages, std::vector<PlacedAnnotation> placedAnnotations)
    : snapshot(std::move(snapshot)), preflight(std::move(preflight)), findings(reviewFindings(this->preflight)),
      signatures(std::move(signatures)), permissions(std::move(permissions)), pages(std::move(pages)),
      placedAnnotations(std::move(placedAnnotations)) {}

DocumentReview DocumentReview::load(const DocumentSnapshot& snapshot, const TeskInputLimits& limits,
                                    TeskDiagnosticSink* diagnostics,
                                    std::optional<TeskCorrelationIdentifier> correlation) {
    // The lambda limits the life of the first byte source, so it is gone before the second is
    // opened. It stands outside the try block: an exception from here reaches the caller.
    auto preflight = [&] {
        const FileByteSource first(snapshot.url, limits);
        return PdfPreflight::init(first, PdfPreflight::placeholderFieldNames(), diagnostics, correlation);
    }();
    DocumentContents contents;
    // Nothing thrown here leaves load. Permissions then count as unread and allowsAnotherSignature
    // is false, while allowsSigning still follows the preflight alone.
    try {
        const FileByteSource second(snapshot.url, limits);
        contents = readContents(second);
    } catch (...) {
        contents = DocumentContents{};
    }
    return DocumentReview(snapshot, std::move(preflight), std::move(contents.signatures),
                          std::move(contents.permissions), std::move(contents.pages),
                          std::move(contents.placedAnnotations));
}

// Takes the hexadecimal digits of the signature's contents, decodes the CMS in them and looks
// among its certificates for the one the first signer names. It compares identifiers only and does
// not verify the signature.
std::optional<std::vector<std::uint8_t>> DocumentReview::signerCertificate(const ByteSource& source,
                                                                           const PdfExistingSignature& signature) {
    if (signature.validation == PdfSignatureValidation::notValidatedUnsupportedForm) {
        return std::nullopt;
    }
    // Leaves out the angle brackets around the hexadecimal string. A range from 100 to 110 is read
    // from 101 up to 109, which is 8 digits or 4 bytes.
    const std::int64_t start = signature.contents.start().rawValue() + 1;
    const std::int64_t end = signature.contents.end().rawValue() - 1;
    // True for a range shorter than its two brackets. An empty string between brackets gives start
    // equal to end and goes on with no digits.
    if (end < start) {
        return std::nullopt;
    }
    try {
        const auto digits = source.read(source.checkedIntegerRange(start, end - start));
        const auto bytes = decodeHexadecimal(digits);
        if (!bytes) {
            return std::nullopt;
        }
        // Decodes only the leading element, because the space reserved for a signature in a PDF is
        // usually larger than the CMS and filled up with zeros.
        const auto decoded = CmsContentInfo::decodePrefix(*bytes, CmsLimits::standard);
        const auto& signedData = decoded.contentInfo.signedData;
        if (signedData.signerInfos().empty()) {
            return std::nullopt;
        }
        // Points into decoded, which therefore has to live until the loop ends. It is null when
        // the signer is named in another way.
        const auto* signer = signedData.signerInfos().front().signerIdentifier().issuerAndSerialNumber();
        if (signer == nullptr) {
            return std::nullopt;
        }
        for (const auto& certificate : signedData.certificates()) {
            // The inner try keeps the search going past a bad certificate; the outer one would end
            // it, even if the signer's certificate came next.
            try {
                const auto summary = X509CertificateSummary::fromCertificate(certificate, CmsLimits::standard);
                // Both parts must match, because a serial number is unique only within one issuer.
                // Issuers are compared by their DER bytes, so the same name in another encoding
                // does not match.
                if (summary.issuerAndSerialNumber().issuerDerBytes() == signer->issuerDerBytes() &&
                    summary.issuerAndSerialNumber().serialNumberMagnitude() == signer->serialNumberMagnitude()) {
                    return summary.certificate().derBytes();
                }
            } catch (const std::exception&) {
                // An unreadable certificate is skipped.
            }
        }
    } catch (const std::exception&) {
        // Every failure leaves the signer certificate unknown.
    }
    return std::nullopt;
}

std::string DocumentReview::outcomeSummary() const {
    return pdfPreflightOutcomeSummary(preflight.outcome());
}

bool DocumentReview::allowsQualifiedSigning() const noexcept {
    const auto outcome = preflight.outcome();
    // A warning does not rule out a qualified signature. With allowGeneric, allowsSigning is true
    // while this is false.
    return outcome == PdfPreflightOutcome::allowQes || outcome == PdfPreflightOutcome::warn;
}

// Adds the outcome and the number of signatures to the snapshot's size field; field names, times
// and certificates are not reported.
std::vector<TeskDiagnosticField> DocumentReview::diagnosticFields() const {
    auto fields = snapshot.sizeDiagnosticField();
    fields.emplace_back("preflight-outcome",
                        TeskDiagnosticValue::code(TeskDiagnosticCode(
                            TeskErrorDomain::pdf, "preflight-" + std::string(rawValue(preflight.outcome())))));
    fields.emplace_back("existing-signatures",
                        TeskDiagnosticValue::count(static_cast<std::int64_t>(signatures.size())));
    return fields;
}

// Searches by the stored index instead of using it as a position. The pointer leads into pages and
// is valid only while that vector is unchanged. After a failed contents pass there are no pages,
// so the result is null for every index.
const DocumentPage* DocumentReview::page(std::int64_t index) const noexcept {
    const auto found = std::ranges::find(pages, index, &DocumentPage::index);
    return found == pages.end() ? nullptr : &*found;
}

// Converts the drawn box from display space to PDF space, then applies the limits and fits it into
// the visible part of the page. An unknown page is reported as a rectangle outside the page.
SignaturePlacement DocumentReview::makePlacement(std::int64_t pageIndex, const PlacementRectangle& rectangle,
                                                 const SignaturePlacementLimits& limits) const {
    using Reason = SignatureAppearanceError::Reason;
    const auto* found = page(pageIndex);
    if (found == nullptr) {
        throw SignatureAppearanceError(Reason::rectangleOutsidePage);
    }
    const auto display = PdfRectangle::initFromCorners(
        {rectangle.x, rectangle.y}, {rectangle.x + rectangle.width, rectangle.y + rectangle.height});
    // Corners that form no valid rectangle are reported as a box that is too small.
    if (!display) {
        throw SignatureAppearanceError(Reason::rectangleTooSmall);
    }
    const auto user = found->transform.pdfRectangle(*display);
    if (!user) {
        throw SignatureAppearanceError(Reason::rectangleOutsidePage);
    }
    // Clamping comes last because the visible box is compared with the converted rectangle, not
    // with the drawn one.
    return SignaturePlacement::init(pageIndex, *user, limits).clampedToPage(found->transform.visibleBox, limits);
}

// The way back from makePlacement, for showing a stored placement. Corners at 50, 20 and 250, 80
// in display space become x 50, y 20, width 200, height 60. Because makePlacement may have moved
// the box into the page, the result need not equal the one drawn.
std::optional<PlacementRectangle> DocumentReview::displayRectangle(const SignaturePlacement& placement) const {
    const auto* found = page(placement.pageIndex);
    if (found == nullptr) {
        return std::nullopt;
    }
    const auto display = found->transform.uiRectangle(placement.rectangle);
    if (!display) {
        return std::nullopt;
    }
    return PlacementRectangle{display->minX, display->minY, display->width(), display->height()};
}

std::vector<SignaturePlacementConflict> DocumentReview::placementConflicts(
    const SignaturePlacement& placement,
    const std::vector<std::pair<std::int64_t, SignaturePlacement>>& plannedSignatures) const {
    const auto* found = page(placement.pageIndex);
    // An empty list is also the answer for an unknown page, so by itself it does not prove that
    // the placement lies on a page of this document.
    if (found == nullptr) {
        return {};
    }
    return SignaturePlacementChecker::conflicts(placement, found->transform.visibleBox, placedAnnotations,
                                                plannedSignatures);
}

} // namespace tesk
