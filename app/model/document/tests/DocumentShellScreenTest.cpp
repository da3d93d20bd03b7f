/*
 * Checks the functions that turn a document's state and review data into what is shown: the kind
 * of screen, whether a document may be opened or closed, the page scale, and the review's texts
 * and tint. They are called directly with plain values, without a model or a window. The state
 * test runs one table through three functions, so a row fixes the screen and both permissions
 * together. The interface language stays set between calls, so the tests that compare texts set it
 * first, and those that switch to Czech go back to English.
 */
#include "app/model/document/DocumentShellScreen.hpp"
#include "app/model/kit/tests/ScopedTimeZone.hpp"
#include "platform/TeskLocalization.hpp"

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using Kind = DocumentShellScreenKind;

// Gives the states that carry a document something non-null to hold. The review has no findings,
// signatures, pages or annotations, so the expected screens follow from the phase and the two
// flags alone.
std::shared_ptr<OpenDocument> someDocument() {
    auto review = std::make_shared<DocumentReview>(DocumentSnapshot{"/x/a.pdf", ByteLength(10), Sha256Fingerprint::digest({}), "a.pdf", {}, {}},
                                                   PdfPreflight{}, std::vector<ExistingSignatureSummary>{},
                                                   DocumentPermissionSummary::unread(), std::vector<DocumentPage>{},
                                                   std::vector<PlacedAnnotation>{});
    return std::make_shared<OpenDocument>(review, nullptr);
}

TEST(DocumentShellScreenTest, EveryStateHasItsScreenAndCommands) {
    teskSetPreferredLanguages({"en"});
    const auto document = someDocument();
    struct Case {
        DocumentShellState state;
        bool plan;
        bool session;
        Kind kind;
        std::string busy;
        bool canOpen;
        bool canClose;
    };
    // The phase alone does not decide the screen. Planning without a plan falls back to a
    // placeholder, and signing or result without a session shows a busy screen. Those two busy
    // screens still allow open and close, unlike importing and preflighting, so the permissions
    // cannot be derived from the busy kind.
    const Case cases[] = {
        {DocumentShellState::empty(), false, false, Kind::empty, "", true, false},
        {DocumentShellState::importing(), false, false, Kind::busy, "Copying the document into Tesk…", false, false},
        {DocumentShellState::preflighting(), false, false, Kind::busy, "Checking the document…", false, false},
        {DocumentShellState::reviewing(document), false, false, Kind::workspace, "", true, true},
        {DocumentShellState::planning(document), true, false, Kind::workspace, "", true, true},
        {DocumentShellState::planning(document), false, false, Kind::planPlaceholder, "", true, true},
        {DocumentShellState::signing(document), true, true, Kind::signingReview, "", true, true},
        {DocumentShellState::signing(document), true, false, Kind::busy, "Preparing to sign…", true, true},
        {DocumentShellState::result(document), true, true, Kind::signingResult, "", true, true},
        {DocumentShellState::result(document), true, false, Kind::busy, "…", true, true},
        {DocumentShellState::fatalError(DocumentShellFatalReason::workspaceUnavailable), false, false, Kind::fatalError, "", true, false},
    };
    for (const auto& entry : cases) {
        const DocumentShellScreen screen = documentShellScreen(entry.state, entry.plan, entry.session);
        // Planning, signing and result have two rows each under the same phase number, so the
        // failed expectation has to tell which of the two it was.
        SCOPED_TRACE(static_cast<int>(entry.state.phase()));
        EXPECT_EQ(screen.kind, entry.kind);
        EXPECT_EQ(screen.busyLabel, entry.busy);
        // The signing and result rows also pass a plan, yet withPlan must stay false there: it
        // belongs to the workspace only.
        EXPECT_EQ(screen.withPlan, entry.kind == Kind::workspace && entry.plan);
        EXPECT_EQ(canOpenDocument(entry.state), entry.canOpen);
        EXPECT_EQ(canCloseDocument(entry.state), entry.canClose);
    }
}

TEST(DocumentShellScreenTest, FitScale) {
    struct Case {
        double pageWidth, pageHeight, paneWidth, paneHeight, scale;
    };
    // The expected values take 24 off each pane side and keep the smaller ratio. For the first
    // row, (620 - 24) / 595 is about 1.002 and (820 - 24) / 842 about 0.945, so the height wins. A
    // pane of 10 leaves -14, which the lower bound catches. The last row gives min(100 / 1, 200 /
    // 1) = 100, so enlarging is not capped at 1.
    for (const auto& [pageWidth, pageHeight, paneWidth, paneHeight, scale] : {
             Case{595, 842, 620, 820, 796.0 / 842},  // A4: the height limits
             Case{842, 595, 620, 820, 596.0 / 842},  // the same page turned: its turned width limits
             Case{595, 842, 10, 10, 0.01},           // never below 0.01
             Case{0, 0, 124, 224, 100},              // a page without size counts as 1 × 1
         }) {
        EXPECT_NEAR(pageFitScale(pageWidth, pageHeight, paneWidth, paneHeight), scale, 1e-9) << pageWidth << "×" << pageHeight;
    }
    EXPECT_NEAR(pageFitScale(595, 842, 620, 820), 0.945, 0.001);
}

TEST(DocumentShellScreenTest, CountsSentenceAndTint) {
    teskSetPreferredLanguages({"en"});
    // The arguments are blockers, things that rule out a qualified signature, warnings and
    // existing signatures, in that order. A count of zero drops its part from the sentence, and
    // only when all four are zero does the fallback sentence appear.
    EXPECT_EQ(reviewCountsSentence(1, 0, 2, 0), "1 thing blocks signing, 2 warnings.");
    EXPECT_EQ(reviewCountsSentence(0, 2, 0, 3), "2 things rule out a qualified signature, 3 existing signatures, none validated.");
    EXPECT_EQ(reviewCountsSentence(0, 0, 0, 0), "The review found nothing in this document that stops or limits signing.");
    // A blocker outranks a limit on the qualified signature when both are present.
    EXPECT_EQ(reviewBannerTint(1, 1), ReviewBannerTint::blocking);
    EXPECT_EQ(reviewBannerTint(0, 1), ReviewBannerTint::rulesOutQualified);
    EXPECT_EQ(reviewBannerTint(0, 0), ReviewBannerTint::neutral);
    teskSetPreferredLanguages({"cs"});
    EXPECT_EQ(reviewCountsSentence(1, 0, 5, 0), "1 věc brání podpisu, 5 upozornění.");
    EXPECT_EQ(reviewCountsSentence(0, 0, 0, 0), "Kontrola nenašla v tomto dokumentu nic, co by podpisu bránilo nebo ho omezovalo.");
    teskSetPreferredLanguages({"en"});
}

TEST(DocumentShellScreenTest, SignatureDetailsAndHeaderTexts) {
    teskSetPreferredLanguages({"en"});
    ExistingSignatureSummary signature;
    // Counted from the oldest revision, as the result screen counts: never the reader's index
    // from the newest, which would call the whole file "revision 0".
    signature.revisionNumber = 2;
    // Fields that are not set leave no part and no separator behind.
    EXPECT_EQ(existingSignatureDetails(signature), "covers revision 2");
    signature.subFilter = "ETSI.CAdES.detached";
    signature.claimedTime = std::chrono::system_clock::time_point{};
    signature.fieldNameComponents = {"form", "Signature1"};
    const std::string details = existingSignatureDetails(signature);
    // Only the text around the time is compared, because the time zone is not fixed yet at this
    // point.
    EXPECT_TRUE(details.starts_with("covers revision 2 · format ETSI.CAdES.detached · claimed time ")) << details;
    EXPECT_TRUE(details.ends_with(" · field form.Signature1")) << details;
    // The claimed time in the interface language's format, in the person's time zone.
    const ScopedTimeZone prague("Europe/Prague");
    // Noon UTC is 13:00 in Prague on that winter day, so the date stays 5 March. The searches
    // below end right after the date and leave the clock format open.
    signature.claimedTime = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(12);
    EXPECT_NE(existingSignatureDetails(signature).find("claimed time Mar 5, 2026, "), std::string::npos);
    teskSetPreferredLanguages({"cs"});
    EXPECT_NE(existingSignatureDetails(signature).find("uvedený čas 5. 3. 2026 "), std::string::npos) << existingSignatureDetails(signature);
    teskSetPreferredLanguages({"en"});

    const auto fingerprint = Sha256Fingerprint::digest({});
    EXPECT_EQ(fullFingerprint(fingerprint), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The short form keeps the first and last eight of the 64 hex digits.
    EXPECT_EQ(fingerprintText(fingerprint), "SHA-256 e3b0c442…7852b855");
    EXPECT_EQ(pageCountText(12), "12 pages");
    EXPECT_EQ(pageCountText(0), std::nullopt) << "a file the renderer cannot open has no count to show";
    EXPECT_EQ(signerSubjectSummary(std::vector<std::uint8_t>{}), std::nullopt);
    // Bytes that yield no subject give no summary instead of an exception, whether there are none
    // or just two.
    EXPECT_EQ(signerSubjectSummary(std::vector<std::uint8_t>{0x30, 0x00}), std::nullopt);
}

} // namespace
} // namespace tesk::app
