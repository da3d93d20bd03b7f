#pragma once

// The document window's model in its signing state over a real session of two signatures, a
// software key standing in for the card, and the preferences in a folder of the test's own.

// The signing core before anything of Qt, whose `emit` keyword is a name there.
#include "app/model/signing/tests/SessionTestSupport.hpp"

#include "app/model/signing/SigningSessionModel.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "app/model/document/tests/ShellTestSupport.hpp"
#include "app/widgets/document/DocumentShellView.hpp"
#include "app/widgets/signing/SigningReviewView.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"
#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QPushButton>

#include <chrono>

namespace tesk::app::testing {

class SigningScreenTest : public ShellTest {
protected:
    void SetUp() override {
        setPressClock([this] { return now; });
        ShellTest::SetUp();
        teskSetPreferredLanguages({language()});
        auto defaults = std::make_shared<PlatformUserDefaults>(root / "config", TeskSettings::applicationDomain);
        settings = std::make_unique<TeskSettings>(defaults, TeskLanguageStore(defaults, TeskSettings::applicationDomain),
                                                  std::vector<std::string>{language()});
        makeSession = [this](const std::shared_ptr<OpenDocument>& document) -> std::shared_ptr<SigningSessionControl> {
            SigningSessionServices services;
            services.identities = card;
            services.planModel = planModel;
            services.settings = settings.get();
            services.candidates = std::make_shared<tesk::testing::ListedCandidates>();
            session = app::makeSession(executor, *document, plannedJobs(), services);
            if (session && timestamps) {
                session->installServices(timestamps, nullptr);
            }
            return session;
        };
        prepareModel();
        makeModel();
        model->open(sourceFor(write("Contract.pdf", documentBytes())));
        settleOpen();
        // A document with something to check opens on its review; the person goes on to plan.
        if (phase() == DocumentShellState::Phase::reviewing) {
            model->beginPlanning();
            settle([this] { return phase() != DocumentShellState::Phase::reviewing; });
        }
        ASSERT_EQ(phase(), DocumentShellState::Phase::planning);
        model->startSigning();
        ASSERT_EQ(phase(), DocumentShellState::Phase::signing);
        ASSERT_TRUE(session);
    }
    void TearDown() override {
        // A test that stopped at a failed assertion while the card held its answer fails there,
        // instead of waiting for a card nobody lets go.
        card->key().release();
        // Work still on its threads when a test ends (a listing of the card, a discarded plan)
        // reports to the executor: it is let finish while the executor is there.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        settle([until] { return std::chrono::steady_clock::now() > until; });
        session.reset();
        ShellTest::TearDown();
        teskSetPreferredLanguages({});
        setPressClock({});
    }
    // The interface language, set before the document opens: English unless a test speaks another.
    virtual std::string language() const { return "en"; }
    // Before the window's model is made: a test may put in parts of its own.
    virtual void prepareModel() {}
    // The opened document: one plain page unless a test opens another.
    virtual std::string documentBytes() const { return tesk::testing::simpleDocument(1).build(); }
    // The signatures of the plan: two ordinary ones unless a test plans others.
    virtual std::vector<SignatureJob> plannedJobs() const { return ordinaryJobs(2, bob); }
    void settleSession() {
        settle([this] {
            QApplication::processEvents();
            return !session->isBusy();
        });
    }
    SigningReviewView* reviewView(DocumentShellView& shell) const { return dynamic_cast<SigningReviewView*>(shell.screenWidget()); }
    // The person reads the review before a key or a click confirms it: the press clock, the
    // test's own, passes its arming time, and the window system's millisecond after which the
    // confirmation tells it is armed.
    void readTheReview() { now += armingTime() + std::chrono::milliseconds(1); }

    // Prepares and confirms every signature from the screen, as a person clicks through.
    void signEverySignature(DocumentShellView& shell) {
        for (int signature = 1; signature <= session->jobCount; ++signature) {
            SCOPED_TRACE(signature);
            settleSession();
            SigningReviewView* view = reviewView(shell);
            ASSERT_NE(view, nullptr);
            if (signature > 1) {
                ASSERT_EQ(view->screen().primary, SigningReviewScreen::Primary::prepare);
                view->primaryButton()->click();
                settleSession();
            }
            ASSERT_EQ(session->stage->kind, SigningSessionStage::reviewing);
            view->primaryButton()->click();
            settleSession();
        }
        settle([this] { return phase() == DocumentShellState::Phase::result; });
    }

    Sha256Fingerprint bob = SoftwareCard::certificate();
    std::shared_ptr<SoftwareCard> card = std::make_shared<SoftwareCard>();
    std::shared_ptr<ListeningPlanModel> planModel = std::make_shared<ListeningPlanModel>();
    // The session's time-stamp authority; none unless a test sets one in prepareModel.
    std::shared_ptr<SignaturePlanTimestampProviding> timestamps;
    std::unique_ptr<TeskSettings> settings;
    std::shared_ptr<SigningSessionModel> session;
    // The press clock: it moves only when a test moves it.
    std::chrono::milliseconds now{100000};
};

} // namespace tesk::app::testing
