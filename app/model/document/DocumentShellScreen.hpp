#pragma once

// What the document window shows for its model's state, the enabling of its commands, and the
// small calculations of its views (the page's fit scale, the short fingerprint, the review's
// counts sentence), as plain values the widgets lay out.

#include "app/model/document/DocumentShellState.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk::app {

enum class DocumentShellScreenKind { empty, busy, fatalError, workspace, planPlaceholder, signingReview, signingResult };

struct DocumentShellScreen {
    DocumentShellScreenKind kind = DocumentShellScreenKind::empty;
    std::string busyLabel;                  // busy only
    std::shared_ptr<OpenDocument> document; // workspace, placeholder and signing screens
    bool withPlan = false;                  // workspace only
};

DocumentShellScreen documentShellScreen(const DocumentShellState& state, bool hasPlan, bool hasSession);

// The window's commands that follow the state: Open… is refused while an open is under way,
// Close Document needs an open document.
bool canOpenDocument(const DocumentShellState& state) noexcept;
bool canCloseDocument(const DocumentShellState& state) noexcept;

// The scale that fits a page of uiWidth × uiHeight points into a pane of width × height points
// with a 12-point margin on each side; never below 0.01.
double pageFitScale(double uiWidth, double uiHeight, double paneWidth, double paneHeight) noexcept;

// Header texts: the page count and the short "SHA-256 1234abcd…9876fedc". The count comes from
// the page renderer: none while it has not opened the file or cannot (an encrypted or damaged
// file), where "0 pages" would be untrue.
std::optional<std::string> pageCountText(std::int64_t count);
std::string fingerprintText(const Sha256Fingerprint& fingerprint);
std::string fullFingerprint(const Sha256Fingerprint& fingerprint);

// The review banner: the counts sentence ("1 thing blocks signing, 2 warnings.", or that nothing
// stops or limits signing) and its tint.
enum class ReviewBannerTint { blocking, rulesOutQualified, neutral };
std::string reviewCountsSentence(std::int64_t blocking, std::int64_t rulesOutQualified, std::int64_t warnings,
                                 std::int64_t existingSignatures);
ReviewBannerTint reviewBannerTint(std::int64_t blocking, std::int64_t rulesOutQualified) noexcept;
// The findings grouped by severity, most severe first, each group in the review's order.
std::vector<std::pair<ReviewSeverity, std::vector<const ReviewFinding*>>> reviewFindingSections(const DocumentReview& review);
// "covers revision 2 · format ETSI.CAdES.detached · claimed time … · field a.b"
std::string existingSignatureDetails(const ExistingSignatureSummary& signature);
// Whether the permission section is shown: something restricts, or the permissions were not read.
bool showsPermissionSection(const DocumentPermissionSummary& permissions) noexcept;

} // namespace tesk::app

namespace tesk::app {
// The name the signer certificate of an existing signature gives itself, trimmed; nothing for
// bytes that are no certificate or a blank name.
std::optional<std::string> signerSubjectSummary(std::span<const std::uint8_t> der);
} // namespace tesk::app
