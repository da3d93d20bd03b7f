// The diagnostics window over the SoftHSM2 test cards, offscreen: the probe signs both test blobs
// with the card and a scenario whose PIN dialog is cancelled finishes through the buttons it
// offers.

#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"

#include "app/widgets/diagnostics/tests/M0DiagnosticsViewTestSupport.hpp"
#include "platform/TeskLocalization.hpp"
#include "platform/token/tests/support/TestTokens.hpp"
#include "support/token/TokenEvents.hpp"
#include "support/token/TokenIdentityRepository.hpp"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace tesk::app {
namespace {

using namespace std::chrono_literals;
using tesk::testing::TestTokens;

// Runs the diagnostics window against test cards reached through PKCS#11, from button clicks down
// to the values left in the settings store. One card object serves the identity repository, the
// event watcher and the card services, so listing and signing see the same cards. Results come
// back as jobs on executor_, which nothing runs until runUntil does, so each click that starts
// card work is followed by a runUntil. Both tests start with probeAliceWithPss, which leaves an
// inspected identity and a chosen algorithm. The record is flushed before the store is read.
class M0DiagnosticsCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        teskSetPreferredLanguages({"en"}); // the rows are found by their English labels
        TestTokens::prepare();
        // The process id keeps test processes that run side by side out of each other's folder;
        // the removal that follows clears what an earlier process with the same id left behind.
        folder_ = std::filesystem::temp_directory_path() / ("tesk-m0-card-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        store_ = std::make_shared<PlatformUserDefaults>(folder_, "teskapp.Tesk");
        const auto card = TestTokens::card();
        M0DiagnosticsModel::Parts parts;
        parts.capabilities = currentAppCapabilities();
        parts.versions = currentVersionFacts(*card);
        parts.monitor = std::make_shared<TokenIdentityMonitor>(std::make_shared<TokenIdentityRepository>(card),
                                                               std::make_shared<Pkcs11TokenEventWatcher>(card, 50ms), 150ms);
        parts.card = std::make_shared<LiveM0DiagnosticsCardServices>(card);
        record_ = std::make_shared<DiagnosticsRecord>(store_);
        parts.record = record_;
        // Neither test presses the PDF button, so the chooser simply answers that nothing was
        // chosen.
        window_ = std::make_unique<testing::DiagnosticsWindow>(std::move(parts), executor_, [](QWidget*) { return std::nullopt; });
    }
    void TearDown() override {
        // The window was given the record as well, so it goes first; then record_ is dropped, and
        // only after that is the folder deleted under the store.
        window_.reset();
        record_.reset();
        std::filesystem::remove_all(folder_);
        teskSetPreferredLanguages({});
    }

    template <typename Done>
    void runUntil(Done done) {
        // The condition is tested before waiting, so a state already reached needs no pending job.
        // Running one job per turn stops at the first state that fulfils it.
        while (!done()) {
            ASSERT_TRUE(executor_.waitForPending(1, 30s)) << "nothing came back";
            executor_.runOne();
        }
    }
    void probeAliceWithPss() {
        testing::DiagnosticsWindow& w = *window_;
        runUntil([&] { return !w.model().tokenIdentities->empty(); });
        // Alice RSA has content commitment; Bob EC does not.
        for (QPushButton* select : w.view().findChildren<QPushButton*>("select-identity")) {
            // The row is found by its enabled button, so the order in which the cards are listed
            // does not matter.
            if (select->isEnabled()) {
                select->click();
            }
        }
        ASSERT_EQ((*w.model().probeIdentity)->subjectSummary, "Alice RSA");
        w.click("inspect-algorithms");
        runUntil([&] { return !*w.model().isProbeBusy; });
        ASSERT_EQ(w.valueOf("Redacted key profile"), "rsa, 3072 bits");
        auto* algorithm = w.view().findChild<QComboBox*>("probe-algorithm");
        const int pss = algorithm->findText("RSASSA-PSS-with-SHA256");
        // findText gives -1 for a missing entry and entry 0 is no algorithm, so a usable index is
        // above 0.
        ASSERT_GT(pss, 0);
        w.choose(*algorithm, pss);
    }

    std::filesystem::path folder_;
    std::shared_ptr<PlatformUserDefaults> store_;
    std::shared_ptr<DiagnosticsRecord> record_; // writes on a thread of its own: flushed before the file is read
    ManualExecutor executor_;
    std::unique_ptr<testing::DiagnosticsWindow> window_;
};

TEST_F(M0DiagnosticsCardTest, AProbeRunEndsInTwoVerifiedCardSignatures) {
    testing::DiagnosticsWindow& w = *window_;
    EXPECT_EQ(w.valueOf("Library description"), "Implementation of PKCS11");
    probeAliceWithPss();
    w.click("prepare-probe");
    runUntil([&] { return !*w.model().isProbeBusy; });
    ASSERT_EQ(w.valueOf("Status", "card-probe"), "Test blob 1 awaits its separate approval");
    for (const char* approve : {"approve-blob-1", "approve-blob-2"}) {
        w.click(approve);
        runUntil([&] { return !*w.model().isProbeBusy; });
        // An RSA signature is as long as the modulus: 3072 bits / 8 = 384 bytes.
        EXPECT_EQ(static_cast<std::size_t>(TestTokens::lastSignature().size()), 384U) << approve;
    }
    EXPECT_EQ(w.valueOf("Status", "card-probe"), "Both independent card signatures verified");
    ASSERT_EQ(w.model().verifiedProbeResults->size(), 2U);
    for (const auto& result : *w.model().verifiedProbeResults) {
        EXPECT_TRUE(result.verified);
    }
    EXPECT_EQ(w.valueOf("Verified operation 2"), "algorithm=RSASSA-PSS-with-SHA256, blob=77 bytes, signature=384 bytes");
    record_->flush();
    EXPECT_EQ(store_->value("diagnostics.cardProbeVerifiedCount"), nlohmann::json(2));
    EXPECT_EQ(store_->value("diagnostics.cardProbeSignature1Length"), nlohmann::json(384));
}

TEST_F(M0DiagnosticsCardTest, ACancelledPinDialogDuringAPlannedRemovalFinishesTheRun) {
    testing::DiagnosticsWindow& w = *window_;
    probeAliceWithPss();
    auto* scenario = w.view().findChild<QComboBox*>("scenario");
    w.choose(*scenario, scenario->findText("Remove card before signing"));
    w.click("prepare-scenario");
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });
    TestTokens::pinentry("cancel");
    w.click("perform-operation-1");
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });
    // A cancelled dialog does not end the run by itself: the runner waits until the person says
    // which prompt was cancelled.
    EXPECT_EQ(w.valueOf("Runner state"), "awaitingLocalObservation");
    ASSERT_EQ(w.visibleObservationButtons(),
              (std::vector<std::string>{"observe-tokenConsentPromptCancelled", "observe-qpinPromptCancelled"}));
    w.click("observe-qpinPromptCancelled");
    runUntil([&] { return !*w.model().isM0ScenarioBusy; });
    EXPECT_EQ(w.valueOf("Runner state"), "completed");
    record_->flush();
    // The stored outcome is the reported cancellation, although the scenario chosen was a card
    // removal.
    EXPECT_EQ(store_->value("diagnostics.m0ScenarioOutcomes"), nlohmann::json::array({"qpin-cancelled"}));
}

} // namespace
} // namespace tesk::app
