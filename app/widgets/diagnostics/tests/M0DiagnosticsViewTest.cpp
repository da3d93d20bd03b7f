// The diagnostics window offscreen: its panels' controls over scripted card services (and, in
// M0DiagnosticsCardTest, over the SoftHSM2 cards).

#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"

#include "app/model/diagnostics/tests/M0DiagnosticsTestSupport.hpp"
#include "app/widgets/kit/tests/ControlSizes.hpp"
#include "app/widgets/diagnostics/tests/M0DiagnosticsViewTestSupport.hpp"
#include "platform/TeskLocalization.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;
using testing::diagnosticsIdentity;
using testing::DiagnosticsWindow;

// Exercises the window's controls with scripted identity listings and card answers, so no card is
// needed. Results wait as jobs on executor_ until runUntil runs them one by one, which lets a test
// look at the window both between a click and its result and after it. The probe, size and
// checklist tests share one path: list the identities, select the first, inspect its algorithms,
// choose one, then go on to the test blobs or a scenario. The PDF and keyboard tests need no
// listing for their checks on the file probe and the shortcuts.
class M0DiagnosticsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        teskSetPreferredLanguages({"en"}); // the rows are found by their English labels
        folder_ = std::filesystem::temp_directory_path() / ("tesk-m0-view-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        // The tests write their PDFs here themselves, so the folder must exist before they run.
        std::filesystem::create_directories(folder_);
        listings_ = std::make_shared<testing::ScriptedListings>();
        // Alice's key usage includes Content Commitment and Bob's does not, which gives one row
        // that can be selected and one that cannot. Tests that take the first select button rely
        // on Alice being listed first.
        listings_->push([] {
            return std::vector{diagnosticsIdentity("Alice", 'A', {"Digital Signature", "Content Commitment"}),
                               diagnosticsIdentity("Bob", 'B', {"Digital Signature"})};
        });
        card_ = std::make_shared<testing::ScriptedCardServices>();
        M0DiagnosticsModel::Parts parts;
        parts.capabilities = currentAppCapabilities();
        parts.monitor = std::make_shared<TokenIdentityMonitor>(listings_, std::make_shared<testing::QuietWatcher>(), 0ms);
        parts.card = card_;
        parts.record = std::make_shared<DiagnosticsRecord>(std::make_shared<PlatformUserDefaults>(folder_, "teskapp.Tesk"));
        // The chooser reads chosen_ through the fixture at the time of the click, so a test can
        // change the answer between two clicks. An empty chosen_ acts as a cancelled dialog.
        window_ = std::make_unique<DiagnosticsWindow>(std::move(parts), executor_, [this](QWidget*) { return chosen_; });
    }
    void TearDown() override {
        // The fixture keeps no reference of its own to the record, which stores into folder_; the
        // window that was given it goes before the folder is deleted.
        window_.reset();
        std::filesystem::remove_all(folder_);
        teskSetPreferredLanguages({});
    }

    template <typename Done>
    void runUntil(Done done) {
        // Checked before waiting, so a condition that already holds returns at once. A timeout is
        // a fatal failure that leaves only this helper: the calling test continues with its next
        // line.
        while (!done()) {
            ASSERT_TRUE(executor_.waitForPending(1, 10s)) << "nothing came back";
            executor_.runOne();
        }
    }
    void click(const char* name) { window_->click(name); }

    std::filesystem::path folder_;
    std::shared_ptr<testing::ScriptedListings> listings_;
    std::shared_ptr<testing::ScriptedCardServices> card_;
    ManualExecutor executor_;
    std::optional<std::filesystem::path> chosen_;
    std::unique_ptr<DiagnosticsWindow> window_;
};

TEST_F(M0DiagnosticsViewTest, ThePdfProbeAndTheIdentityRowsFollowTheModel) {
    DiagnosticsWindow& w = *window_;
    EXPECT_EQ(w.valueOf("Readable"), "false");
    // The upper-case suffix makes sure the probe does not depend on a lower-case ".pdf".
    const auto pdf = folder_ / "a.PDF";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // probe looks at it.
    std::ofstream(pdf) << "%PDF";
    chosen_ = pdf;
    click("select-pdf");
    // No runUntil is needed here: the file probe finishes within the click.
    EXPECT_EQ(w.valueOf("Readable"), "true");
    EXPECT_EQ(w.valueOf("Writable"), "true");
    chosen_.reset();
    click("select-pdf");
    // A cancelled choice clears the earlier result instead of keeping the one for a.PDF.
    EXPECT_EQ(w.valueOf("Readable"), "false");

    runUntil([&] { return w.model().tokenIdentities->size() == 2; });
    EXPECT_EQ(w.valueOf("Latest lifecycle refresh"), "Initial query");
    // The first enumeration has nothing to be compared with, so the row is absent rather than
    // showing "false".
    EXPECT_FALSE(w.rowShown("Metadata matched previous enumeration"));
    const auto selects = w.view().findChildren<QPushButton*>("select-identity");
    ASSERT_EQ(selects.size(), 2);
    EXPECT_TRUE(selects[0]->isEnabled());
    EXPECT_FALSE(selects[1]->isEnabled()) << "no content commitment";
    EXPECT_TRUE(w.shows("Public key: rsa, 2048 bits"));
    EXPECT_TRUE(w.shows("Key usage: Digital Signature, Content Commitment"));
    // The diagnostics show no certificate's name, issuer, serial number or fingerprint.
    for (const auto& identity : *w.model().tokenIdentities) {
        // Each of these fields must have text in the scripted identities: contains() is true for
        // an empty string, so an empty field would fail on the first visible label.
        for (const std::string& secret : {identity.subjectSummary, identity.issuerSummary, identity.serialNumberHex,
                                          identity.certificateSHA256}) {
            for (QLabel* label : w.view().findChildren<QLabel*>()) {
                // isVisibleTo also counts labels scrolled out of sight, and contains() finds a
                // value inside a longer line, so a secret is caught wherever it stands in the
                // form.
                EXPECT_FALSE(label->isVisibleTo(&w.view()) && label->text().contains(QString::fromStdString(secret)))
                    << label->text().toStdString();
            }
        }
    }

    // A manual refresh with the same cards updates the rows in place.
    QLabel* firstLine = w.labelShowing("Card identity 1");
    ASSERT_NE(firstLine, nullptr);
    EXPECT_TRUE(w.shows("Card identity 2"));
    click("refresh-identities");
    // Waits for the sequence number, since the identity count is 2 before and after the refresh
    // and would end the wait too early.
    runUntil([&] { return *w.model().tokenLifecycleRefreshSequence == 2; });
    EXPECT_EQ(w.valueOf("Metadata matched previous enumeration"), "true");
    // Comparing the pointers shows that the row's widget was kept; a rebuilt row with the same
    // text would pass a comparison of texts.
    EXPECT_EQ(w.labelShowing("Card identity 1"), firstLine);
}

// Return presses the button that holds the keyboard, as Space does: the window is no dialog, where
// a button takes Return by itself.
TEST_F(M0DiagnosticsViewTest, ReturnPressesTheButtonThatHoldsTheKeyboard) {
    DiagnosticsWindow& w = *window_;
    // setFocus gives a widget the keyboard only in the active window, so the window is activated
    // and waited for before any key is sent.
    QApplication::setActiveWindow(&w.view());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.view()));
    const auto pdf = folder_ / "b.pdf";
    std::ofstream(pdf) << "%PDF";
    chosen_ = pdf;
    auto* select = w.view().findChild<QPushButton*>("select-pdf");
    ASSERT_NE(select, nullptr);
    select->setFocus();
    QTest::keyClick(select, Qt::Key_Return);
    EXPECT_EQ(w.valueOf("Readable"), "true");
}

// The document window's keys: Ctrl+Q quits the program, Ctrl+W closes the window.
TEST_F(M0DiagnosticsViewTest, CtrlQQuitsAndCtrlWClosesTheWindow) {
    M0DiagnosticsView& view = window_->view();
    int quits = 0;
    view.onQuit = [&quits] { ++quits; };
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_Q, Qt::ControlModifier);
    // The shortcut only calls onQuit. This handler just counts, so the window must still be open
    // afterwards.
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(view.isVisible()) << "quitting is the program's, which closes its windows itself";
    QTest::keyClick(&view, Qt::Key_W, Qt::ControlModifier);
    // Still 1, because Ctrl+W closes the window without going through onQuit.
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(view.isVisible());
}

TEST_F(M0DiagnosticsViewTest, TheProbePanelWalksFromInspectionToTwoVerifiedBlobs) {
    DiagnosticsWindow& w = *window_;
    EXPECT_TRUE(w.shows("Select a content-commitment identity above."));
    EXPECT_FALSE(w.button("inspect-algorithms")->isVisibleTo(&w.view()));
    runUntil([&] { return w.model().tokenIdentities->size() == 2; });
    w.view().findChildren<QPushButton*>("select-identity")[0]->click();
    EXPECT_EQ(w.valueOf("Status", "card-probe"), "Identity selected; inspect algorithms next");
    click("inspect-algorithms");
    // Checked before any job runs: the button is off from the click until the answer arrives, so a
    // second inspection cannot start over the first.
    EXPECT_FALSE(w.button("inspect-algorithms")->isEnabled());
    runUntil([&] { return !*w.model().isProbeBusy; });
    EXPECT_EQ(w.valueOf("Redacted key profile"), "rsa, 2048 bits");
    // The key is RSA, so an ECDSA algorithm cannot be used with it; it still gets its row, marked
    // ineligible.
    EXPECT_EQ(w.valueOf("ecdsa-with-SHA256"), "sign=false, verify=false, policy=ineligible");
    EXPECT_EQ(w.valueOf("RSASSA-PSS-with-SHA256"), "sign=true, verify=true, policy=preferred");
    auto* algorithm = w.view().findChild<QComboBox*>("probe-algorithm");
    // Seven entries are the placeholder at index 0 and six algorithms after it.
    ASSERT_EQ(algorithm->count(), 7);
    EXPECT_EQ(algorithm->itemText(0), "Choose explicitly");
    EXPECT_EQ(algorithm->itemText(4), QString::fromUtf8("sha256WithRSAEncryption \u2014 compatibility"));
    // The placeholder does not count as a choice, so nothing can be prepared until an algorithm is
    // picked.
    EXPECT_FALSE(w.button("prepare-probe")->isEnabled());
    w.choose(*algorithm, 1);
    EXPECT_TRUE(w.button("prepare-probe")->isEnabled());

    click("prepare-probe");
    runUntil([&] { return !*w.model().isProbeBusy; });
    EXPECT_EQ(w.valueOf("Test blob lengths"), "77, 77 bytes");
    EXPECT_EQ(w.valueOf("Random run nonce length"), "32 bytes");
    // The approvals open in order: the second stays off until the first blob's signature is
    // verified, and each is off again once used.
    EXPECT_TRUE(w.button("approve-blob-1")->isEnabled());
    EXPECT_FALSE(w.button("approve-blob-2")->isEnabled());
    click("approve-blob-1");
    // Read before the waiting job is run, which is the only time this status can be seen.
    EXPECT_EQ(w.valueOf("Status", "card-probe"), "Operation 1 is awaiting official local authorization");
    runUntil([&] { return !*w.model().isProbeBusy; });
    EXPECT_FALSE(w.button("approve-blob-1")->isEnabled());
    EXPECT_TRUE(w.button("approve-blob-2")->isEnabled());
    click("approve-blob-2");
    runUntil([&] { return !*w.model().isProbeBusy; });
    EXPECT_EQ(w.valueOf("Status", "card-probe"), "Both independent card signatures verified");
    // The scripted key has 2048 bits, and 2048 / 8 gives the 256 bytes of the signature.
    EXPECT_EQ(w.valueOf("Verified operation 1"), "algorithm=RSASSA-PSS-with-SHA256, blob=77 bytes, signature=256 bytes");
    EXPECT_EQ(w.valueOf("Verified operation 2"), "algorithm=RSASSA-PSS-with-SHA256, blob=77 bytes, signature=256 bytes");
    // One column of values down the panel, the algorithms' and the verified operations' included.
    const int column = w.valueLeft("Status", "card-probe");
    for (const char* label : {"Redacted key profile", "ecdsa-with-SHA256", "sha512WithRSAEncryption", "Test blob lengths",
                              "Verified operation 1"}) {
        EXPECT_EQ(w.valueLeft(label), column) << label;
    }
    EXPECT_FALSE(w.button("approve-blob-1")->isEnabled());
    EXPECT_FALSE(w.button("approve-blob-2")->isEnabled());

    // Inspecting again clears the run and the choice.
    click("inspect-algorithms");
    runUntil([&] { return !*w.model().isProbeBusy; });
    EXPECT_FALSE(w.rowShown("Verified operation 1"));
    // Back at the placeholder, so an algorithm has to be chosen again before another run.
    EXPECT_EQ(algorithm->currentIndex(), 0);
    // Without a prepared run the approval buttons are hidden, not merely disabled as they were
    // after the second blob.
    EXPECT_FALSE(w.button("approve-blob-1")->isVisibleTo(&w.view()));
}

TEST_F(M0DiagnosticsViewTest, EveryControlHasASizeAtEveryStageAndWindowSize) {
    DiagnosticsWindow& w = *window_;
    // The first size is the view's own minimum, where space is tightest; the others are a tall
    // window and a wide one.
    const QSize sizes[] = {{M0DiagnosticsView::minimumWidth, M0DiagnosticsView::minimumHeight}, {640, 900}, {1400, 1000}};
    const auto everyControlHasASize = [&](const char* stage) {
        for (const QSize size : sizes) {
            w.view().resize(size);
            // Handling the resize can post further layout requests; the second round lets those
            // settle before sizes are read.
            QApplication::processEvents();
            QApplication::processEvents();
            // Comparing with an empty list, rather than asking whether it is empty, makes a
            // failure print the controls concerned.
            EXPECT_EQ(testing::controlsWithoutSize(w.view()), std::vector<std::string>{})
                << stage << " at " << size.width() << "x" << size.height();
        }
    };
    runUntil([&] { return w.model().tokenIdentities->size() == 2; });
    everyControlHasASize("identities listed");
    w.view().findChildren<QPushButton*>("select-identity")[0]->click();
    click("inspect-algorithms");
    runUntil([&] { return !*w.model().isProbeBusy; });
    everyControlHasASize("algorithms inspected");

    // The picker is there to be used: a person opens it and takes an algorithm.
    auto* algorithm = w.view().findChild<QComboBox*>("probe-algorithm");
    // The picker can lie below the visible part of the form, so it is scrolled into view before
    // the mouse click.
    w.view().ensureWidgetVisible(algorithm);
    QTest::mouseClick(algorithm, Qt::LeftButton);
    ASSERT_TRUE(algorithm->view()->isVisible());
    // The list opens on the placeholder, so one step down reaches index 1 and Return accepts it.
    QTest::keyClick(algorithm->view(), Qt::Key_Down);
    QTest::keyClick(algorithm->view(), Qt::Key_Return);
    EXPECT_EQ(algorithm->currentText(), "RSASSA-PSS-with-SHA256");
    EXPECT_TRUE(w.button("prepare-probe")->isEnabled());
    // The one algorithm choice serves both panels: it enables the scenario's preparation as well
    // as the probe's.
    EXPECT_TRUE(w.button("prepare-scenario")->isEnabled());

    click("prepare-probe");
    runUntil([&] { return !*w.model().isProbeBusy; });
    click("approve-blob-1");
    runUntil([&] { return !*w.model().isProbeBusy; });
    everyControlHasASize("first blob verified");
    // Only the first blob has been approved at this point, so the layout is checked with the probe
    // run half done.
    click("prepare-scenario");
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });
    everyControlHasASize("scenario prepared");
}

TEST_F(M0DiagnosticsViewTest, TheChecklistOffersTheButtonsOfThePendingObservation) {
    DiagnosticsWindow& w = *window_;
    // Preparing a scenario needs a selected identity and a chosen algorithm; neither is there yet.
    EXPECT_FALSE(w.button("prepare-scenario")->isEnabled());
    runUntil([&] { return w.model().tokenIdentities->size() == 2; });
    w.view().findChildren<QPushButton*>("select-identity")[0]->click();
    click("inspect-algorithms");
    runUntil([&] { return !*w.model().isProbeBusy; });
    w.choose(*w.view().findChild<QComboBox*>("probe-algorithm"), 1);
    EXPECT_TRUE(w.button("prepare-scenario")->isEnabled());

    auto* scenario = w.view().findChild<QComboBox*>("scenario");
    ASSERT_EQ(scenario->count(), 8);
    w.choose(*scenario, 3);
    EXPECT_TRUE(w.shows("NOT PERFORMED FOR SAFETY: no approved non-production credential procedure is configured. "
                        "Simulation coverage remains enabled."));
    // The identity and algorithm are still chosen and the button was enabled a moment ago, so it
    // is this scenario alone that blocks it.
    EXPECT_FALSE(w.button("prepare-scenario")->isEnabled());

    // Removal was planned; the PIN dialog is cancelled instead.
    w.choose(*scenario, 4);
    EXPECT_EQ(scenario->currentText(), "Remove card before signing");
    *card_->answer = [](CardSignatureProbeOperation) -> M0CardScenarioOperationResult {
        throw M0CardScenarioOperationError(M0CardScenarioOperationError::Case::authorizationCancelled);
    };
    click("prepare-scenario");
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });
    EXPECT_EQ(w.valueOf("Runner state"), "awaitingFirstConfirmation");
    // Preparing already counts as a transition. Entries are numbered from 0, so a count of 1 goes
    // with the line "#0".
    EXPECT_EQ(w.valueOf("Bounded transitions"), "1 / 32");
    EXPECT_TRUE(w.shows("#0 +0 ms prepared [awaitingFirstConfirmation]"));
    EXPECT_TRUE(w.button("perform-operation-1")->isVisibleTo(&w.view()));
    click("perform-operation-1");
    // Off as soon as it is pressed, before the answer is run, so the operation cannot be started
    // twice.
    EXPECT_FALSE(w.button("perform-operation-1")->isEnabled());
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });

    const std::vector<std::string> offered = w.visibleObservationButtons();
    // The choices follow what happened, a cancelled authorization, and not the removal that was
    // planned; no removal button is offered.
    EXPECT_EQ(offered, (std::vector<std::string>{"observe-tokenConsentPromptCancelled", "observe-qpinPromptCancelled"}));
    click("observe-qpinPromptCancelled");
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });
    EXPECT_EQ(w.valueOf("Status", "scenario-checklist"), "Scenario completed with redacted outcome only");
    EXPECT_TRUE(w.shows("qpin-cancelled"));
    // Once the observation is accepted the run is over, so there is nothing left to report.
    EXPECT_TRUE(w.visibleObservationButtons().empty());

    // Another selection drops the run's rows at once.
    w.choose(*scenario, 0);
    // Checked without running a job: the selection itself clears the finished run, so its outcome
    // cannot be taken for the new scenario's.
    EXPECT_FALSE(w.rowShown("Runner state"));
    EXPECT_FALSE(w.shows("qpin-cancelled"));
    EXPECT_EQ(w.valueOf("Status", "scenario-checklist"), "Scenario selected; prepare only when coordinated");
}

} // namespace
} // namespace tesk::app
