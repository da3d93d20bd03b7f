/*
 * Maps the document window's phase to the screen to draw, and turns numbers, hashes, review
 * findings and certificate bytes into the texts and groups shown around it. The functions hold no
 * state of their own: each works from its arguments and returns a fresh value, so a view calls
 * them again when the model changes. Sentences are put together from separately translated parts,
 * and a part with nothing to say is left out. Results own their data, except the grouped findings,
 * which point into the review they came from, and the screen's document, which is shared with the
 * state.
 */
#include "app/model/document/DocumentShellScreen.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/UiText.hpp"
#include "platform/TokenCertificate.hpp"

#include <QString>

#include <algorithm>
#include <chrono>

namespace tesk::app {

using Phase = DocumentShellState::Phase;

// The phase alone does not settle the screen: planning, signing and result also depend on whether
// the plan or session object exists, and fall back to a placeholder or busy screen without it. The
// switch has no default, so a phase added without a case here would be shown as empty, the initial
// kind.
DocumentShellScreen documentShellScreen(const DocumentShellState& state, bool hasPlan, bool hasSession) {
    DocumentShellScreen screen;
    // Copied for every phase; it is null in those that carry no document, so busy screens of
    // importing and preflighting have none while the busy screen of signing does.
    screen.document = state.document();
    switch (state.phase()) {
    case Phase::empty:
        screen.kind = DocumentShellScreenKind::empty;
        break;
    case Phase::importing:
        screen.kind = DocumentShellScreenKind::busy;
        screen.busyLabel = uiText("Copying the document into Tesk…");
        break;
    case Phase::preflighting:
        screen.kind = DocumentShellScreenKind::busy;
        screen.busyLabel = uiText("Checking the document…");
        break;
    case Phase::reviewing:
        screen.kind = DocumentShellScreenKind::workspace;
        break;
    case Phase::planning:
        screen.kind = hasPlan ? DocumentShellScreenKind::workspace : DocumentShellScreenKind::planPlaceholder;
        screen.withPlan = hasPlan;
        break;
    case Phase::signing:
        if (hasSession) {
            screen.kind = DocumentShellScreenKind::signingReview;
        } else {
            screen.kind = DocumentShellScreenKind::busy;
            screen.busyLabel = uiText("Preparing to sign…");
        }
        break;
    case Phase::result:
        if (hasSession) {
            screen.kind = DocumentShellScreenKind::signingResult;
        } else {
            screen.kind = DocumentShellScreenKind::busy;
            screen.busyLabel = "…"; // not a text to translate
        }
        break;
    case Phase::fatalError:
        screen.kind = DocumentShellScreenKind::fatalError;
        break;
    }
    return screen;
}

bool canOpenDocument(const DocumentShellState& state) noexcept { return !state.isOpening(); }

// Only the presence of a document counts, so this is also true while signing; whether the session
// is at work is not part of the state and has to be asked of the model.
bool canCloseDocument(const DocumentShellState& state) noexcept { return state.document() != nullptr; }

// The tighter of the two directions decides. A 595 × 842 page in a 619 × 445 pane leaves 595 × 421
// after the margins, giving 1.0 across and 0.5 down, so the scale is 0.5.
double pageFitScale(double uiWidth, double uiHeight, double paneWidth, double paneHeight) noexcept {
    // The lower bound of 1 keeps the scale positive for a pane narrower than its margins, as
    // before the first layout; the same bound on the page size below prevents division by zero.
    const double available = std::max(1.0, paneWidth - 24);
    const double availableHeight = std::max(1.0, paneHeight - 24);
    const double horizontal = available / std::max(1.0, uiWidth);
    const double vertical = availableHeight / std::max(1.0, uiHeight);
    return std::max(0.01, std::min(horizontal, vertical));
}

std::optional<std::string> pageCountText(std::int64_t count) {
    if (count < 1) {
        return std::nullopt;
    }
    // The cast matches %lld, since std::int64_t is plain long on some platforms.
    return uiPluralWithKey("document-shell.page-count", count, "%lld page", "%lld pages", {static_cast<long long>(count)});
}

std::string fullFingerprint(const Sha256Fingerprint& fingerprint) { return lowercaseHex(fingerprint.rawBytes()); }

std::string fingerprintText(const Sha256Fingerprint& fingerprint) {
    return uiTextWithKey("document-shell.sha-256", "SHA-256 %@", {shortFingerprint(fullFingerprint(fingerprint))});
}

// Counts of zero or less add no part. For 0, 1, 0, 2 the result is "1 thing rules out a qualified
// signature, 2 existing signatures, none validated."
std::string reviewCountsSentence(std::int64_t blocking, std::int64_t rulesOutQualified, std::int64_t warnings,
                                 std::int64_t existingSignatures) {
    std::vector<std::string> parts;
    if (blocking > 0) {
        parts.push_back(uiPluralWithKey("review.count.blocking", blocking, "%lld thing blocks signing", "%lld things block signing",
                                        {static_cast<long long>(blocking)}));
    }
    if (rulesOutQualified > 0) {
        parts.push_back(uiPluralWithKey("review.count.rules-out-qualified", rulesOutQualified,
                                        "%lld thing rules out a qualified signature", "%lld things rule out a qualified signature",
                                        {static_cast<long long>(rulesOutQualified)}));
    }
    if (warnings > 0) {
        parts.push_back(uiPluralWithKey("review.count.warnings", warnings, "%lld warning", "%lld warnings", {static_cast<long long>(warnings)}));
    }
    if (existingSignatures > 0) {
        parts.push_back(uiPluralWithKey("review.count.existing-signatures", existingSignatures,
                                        "%lld existing signature, not validated", "%lld existing signatures, none validated",
                                        {static_cast<long long>(existingSignatures)}));
    }
    std::string sentence;
    for (const auto& part : parts) {
        sentence += sentence.empty() ? part : ", " + part;
    }
    // A clean review says so, so that an empty report does not read as a review that never ran.
    return sentence.empty() ? uiText("The review found nothing in this document that stops or limits signing.") : sentence + ".";
}

// Blocking findings win over the rest: 1 and 3 give the blocking tint. Warnings have no influence.
ReviewBannerTint reviewBannerTint(std::int64_t blocking, std::int64_t rulesOutQualified) noexcept {
    if (blocking > 0) {
        return ReviewBannerTint::blocking;
    }
    return rulesOutQualified > 0 ? ReviewBannerTint::rulesOutQualified : ReviewBannerTint::neutral;
}

// The returned pointers refer to elements of the review's own findings, so the review must outlive
// the result and stay unchanged meanwhile; never pass a temporary whose result is kept.
std::vector<std::pair<ReviewSeverity, std::vector<const ReviewFinding*>>> reviewFindingSections(const DocumentReview& review) {
    std::vector<std::pair<ReviewSeverity, std::vector<const ReviewFinding*>>> sections;
    // One pass per severity gives the sections the order of reviewSeverityAllCases while findings
    // keep theirs within a section.
    for (const ReviewSeverity severity : reviewSeverityAllCases) {
        std::vector<const ReviewFinding*> findings;
        for (const auto& finding : review.findings) {
            if (finding.severity == severity) {
                findings.push_back(&finding);
            }
        }
        if (!findings.empty()) {
            sections.emplace_back(severity, std::move(findings));
        }
    }
    return sections;
}

std::string existingSignatureDetails(const ExistingSignatureSummary& signature) {
    std::vector<std::string> parts;
    // The revision is the one part always present, so the details are never empty.
    parts.push_back(uiTextWithKey("review.signature.covers-revision", "covers revision %lld", {static_cast<long long>(signature.revisionNumber)}));
    if (signature.subFilter) {
        parts.push_back(uiTextWithKey("review.signature.format", "format %@", {*signature.subFilter}));
    }
    if (signature.claimedTime) {
        parts.push_back(uiTextWithKey("review.signature.claimed-time", "claimed time %@", {mediumDateTimeText(*signature.claimedTime)}));
    }
    if (!signature.fieldNameComponents.empty()) {
        std::string name;
        for (const auto& component : signature.fieldNameComponents) {
            name += name.empty() ? component : "." + component;
        }
        parts.push_back(uiTextWithKey("review.signature.field", "field %@", {name}));
    }
    std::string details;
    for (const auto& part : parts) {
        details += details.empty() ? part : " · " + part;
    }
    return details;
}

// Hidden only when all four conditions hold. Permissions that were not read show the section even
// if nothing else is set.
bool showsPermissionSection(const DocumentPermissionSummary& permissions) noexcept {
    return !(permissions.wasRead && !permissions.refusalSummary && !permissions.certificationSummary && permissions.fieldLocksInForce == 0);
}

} // namespace tesk::app

namespace tesk::app {

// The name is what the certificate says about itself; nothing here checks the certificate or the
// signature.
std::optional<std::string> signerSubjectSummary(std::span<const std::uint8_t> der) {
    if (der.empty()) {
        return std::nullopt;
    }
    const auto read = platformReadCertificate(der);
    if (!read.fields || !read.fields->subjectSummary) {
        return std::nullopt;
    }
    // Trimming as QString also removes Unicode spaces, so a name made only of those counts as
    // blank below.
    const QString name = QString::fromStdString(*read.fields->subjectSummary).trimmed();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name.toStdString();
}

} // namespace tesk::app
