#include "app/model/document/tests/LargestAllocation.hpp"
#include "app/model/document/tests/ShellTestSupport.hpp"

#include "platform/TeskLocalization.hpp"
#include "support/DocumentPublicationError.hpp"

#include <fstream>
#include <iterator>

namespace tesk::app::testing {
namespace {

using Phase = DocumentShellState::Phase;

class DocumentShellSigningTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        makeModel();
        model->open(sourceFor(writePdf("Contract.pdf")));
        settleOpen();
        ASSERT_EQ(phase(), Phase::planning);
        plan = plans.at(0);
        std::filesystem::create_directories(root / "out");
    }
    std::shared_ptr<FakeSession> startSigning() {
        model->startSigning();
        EXPECT_EQ(phase(), Phase::signing);
        return sessions.empty() ? nullptr : sessions.back();
    }
    void choose(const std::string& name, DocumentNamingPolicy policy = DocumentNamingPolicy::exactNameOnly) {
        destinations->answer = ChosenPublicationDestination{{root / "out", name, policy}, root / "out" / name};
    }
    void settleSave() {
        settle([this] { return !model->isPublishing.get(); });
    }
    std::size_t savedCount() const { return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root / "out"), {})); }

    std::shared_ptr<FakePlan> plan;
};

TEST_F(DocumentShellSigningTest, AStartThatCannotBeginStaysInPlanningWithTheReason) {
    struct Case {
        const char* name;
        std::function<std::vector<SignatureJob>()> jobs;
        bool noSession;
        std::string refusal;
    };
    const DocumentPublicationError diagnosable(DocumentPublicationErrorReason::destinationNameUnsafe);
    const std::vector<Case> cases{
        {"a diagnosable refusal", [&]() -> std::vector<SignatureJob> { throw diagnosable; }, false, diagnosable.userMessage()},
        {"another error", []() -> std::vector<SignatureJob> { throw std::runtime_error("no"); }, false, "This plan is not ready to sign."},
        {"no session", [] { return std::vector<SignatureJob>{}; }, true, "This plan could not be prepared for signing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan->jobs = c.jobs;
        sessionFactoryGivesNone = c.noSession;
        model->startSigning();
        EXPECT_EQ(phase(), Phase::planning);
        EXPECT_EQ(plan->refusal, c.refusal);
        EXPECT_EQ(model->session().get(), nullptr);
        EXPECT_FALSE(plan->frozen) << "the user can edit the plan and try again";
    }
}

TEST_F(DocumentShellSigningTest, CancelOnlyBeforeTheCardWorksOrAnythingIsSigned) {
    auto session = startSigning();
    ASSERT_TRUE(session);
    EXPECT_TRUE(plan->frozen);
    session->currentStage = SigningSessionStage::signing;
    model->cancelSigning();
    model->returnToReview();
    EXPECT_EQ(phase(), Phase::signing);
    session->currentStage = SigningSessionStage::preparing;
    session->results = true; // the first of two signatures was verified
    session->atWork = true;  // and the second is being prepared
    model->cancelSigning();
    model->returnToReview();
    EXPECT_EQ(phase(), Phase::signing);
    EXPECT_EQ(model->session().get(), session);

    session->results = false;
    model->cancelSigning();
    EXPECT_EQ(phase(), Phase::planning) << "a preparation of the first signature goes with the session";
    EXPECT_EQ(model->plan().get(), plan);
    EXPECT_EQ(model->session().get(), nullptr);
    EXPECT_FALSE(plan->frozen);
    settle([&] { return session->discards == 1; });

    session = startSigning();
    session->results = true;
    model->closeSigning();
    EXPECT_EQ(phase(), Phase::reviewing);
    EXPECT_EQ(model->plan().get(), nullptr);
    EXPECT_EQ(model->session().get(), nullptr);
    EXPECT_FALSE(plan->observing);
}

// A prepared, failed or cancelled job leaves its row out of the pending state; going back to the
// plan must still leave it editable.
TEST_F(DocumentShellSigningTest, BackToThePlanAfterAPreparedJobUnfreezesIt) {
    auto session = startSigning();
    session->currentStage = SigningSessionStage::reviewing;
    plan->rowsPending = false;
    model->cancelSigning();
    EXPECT_EQ(phase(), Phase::planning);
    EXPECT_FALSE(plan->frozen);
    EXPECT_TRUE(plan->rowsPending);
}

TEST_F(DocumentShellSigningTest, TheResultComesOnlyThroughTheCompletionHookWhileSigning) {
    auto session = startSigning();
    ASSERT_TRUE(session->hook);
    session->hook(); // not completed yet
    EXPECT_EQ(phase(), Phase::signing);
    session->currentStage = SigningSessionStage::completed;
    const auto document = model->state()->document();
    session->hook();
    EXPECT_EQ(phase(), Phase::result);
    EXPECT_EQ(model->state()->document(), document);

    const auto hook = session->hook;
    model->closeSigning();
    ASSERT_TRUE(hook);
    hook(); // late, after the window left signing
    EXPECT_EQ(phase(), Phase::reviewing);
}

TEST_F(DocumentShellSigningTest, ADoubleSaveOpensOneDialogAndRevealShowsTheFile) {
    model->revealPublishedDocument();
    EXPECT_TRUE(revealer->revealed.empty());
    auto session = startSigning();
    session->currentStage = SigningSessionStage::completed;
    session->hook();
    choose("Contract signed.pdf");
    model->saveSignedDocument(false); // the acknowledgement matters only for a partial result
    model->saveSignedDocument(false);
    EXPECT_TRUE(model->isPublishing.get());
    // Until every save that began has reached its dialog, however the two interleave: the first
    // may end before a second reaches it.
    settle([&] { return !model->isPublishing.get() && destinations->suggestions.size() >= session->documentRequests; });
    EXPECT_EQ(session->documentRequests, 1u);
    EXPECT_EQ(destinations->suggestions, std::vector<std::string>{"Contract signed.pdf"});
    ASSERT_TRUE(model->published.get());
    EXPECT_EQ(model->published.get()->url, root / "out" / "Contract signed.pdf");
    EXPECT_EQ(savedCount(), 1u);
    EXPECT_FALSE(model->failure.get());
    model->revealPublishedDocument();
    EXPECT_EQ(revealer->revealed, std::vector<std::filesystem::path>{root / "out" / "Contract signed.pdf"});
    EXPECT_FALSE(model->failure.get());
    // Nothing on the desktop shows the folder: the window says so, and where the file is.
    revealer->nothingShows = true;
    model->revealPublishedDocument();
    ASSERT_TRUE(model->failure.get());
    EXPECT_EQ(model->failure.get()->supportCode(), "io.folder-not-shown");
    EXPECT_EQ(model->failure.get()->explanation(), "No file manager or other program could show the folder. The file is "
                                                   "saved in \"" + (root / "out").string() + "\".");
    model->failure.set(std::nullopt);
    revealer->nothingShows = false;

    // A failed save shows its sheet and keeps the earlier file as the saved one.
    const auto earlier = model->published.get();
    model->saveSignedDocument(false);
    settleSave();
    ASSERT_TRUE(model->failure.get());
    EXPECT_EQ(model->failure.get()->supportCode(), "io.destination-already-exists");
    EXPECT_EQ(model->published.get(), earlier);

    // A cancelled dialog shows nothing.
    model->failure.set(std::nullopt);
    destinations->answer.reset();
    model->saveSignedDocument(false);
    settleSave();
    EXPECT_FALSE(model->failure.get());
    EXPECT_EQ(model->published.get(), earlier);

    model->closeSigning();
    EXPECT_FALSE(model->published.get());
}

TEST_F(DocumentShellSigningTest, ASaveCopiesTheSignedDocumentNowhereOnTheMainThread) {
    // A copy of a signed document of tens of megabytes on the main thread stalls the window
    // between the press of Save and its dialog.
    auto session = startSigning();
    session->currentStage = SigningSessionStage::completed;
    session->hook();
    constexpr std::size_t size = 8 << 20;
    session->signedBytes = std::make_shared<const std::vector<std::uint8_t>>(size, std::uint8_t{'x'});
    choose("Contract signed.pdf");
    forgetLargestAllocation();
    model->saveSignedDocument(false);
    settleSave();
    if (allocationsAreCounted()) {
        EXPECT_LT(largestAllocation(), size / 8);
    }
    ASSERT_TRUE(model->published.get());
    EXPECT_EQ(std::filesystem::file_size(root / "out" / "Contract signed.pdf"), size);
}

TEST_F(DocumentShellSigningTest, APartialResultNeedsItsAcknowledgementAndAVerifiedSignature) {
    auto session = startSigning();
    session->currentStage = SigningSessionStage::failed;
    choose("partial.pdf");
    model->saveSignedDocument(true); // nothing verified: no dialog at all
    EXPECT_FALSE(model->isPublishing.get());
    EXPECT_TRUE(destinations->suggestions.empty());

    session->results = true;
    model->publishPartialResult(false);
    settleSave();
    EXPECT_TRUE(model->failure.get());
    EXPECT_TRUE(destinations->suggestions.empty());
    EXPECT_EQ(savedCount(), 0u);

    model->saveSignedDocument(true);
    settleSave();
    EXPECT_EQ(savedCount(), 1u);
    EXPECT_TRUE(model->published.get());
    EXPECT_EQ(destinations->suggestions, std::vector<std::string>{"Contract signed, 1 of 2 signatures.pdf"})
        << "the name it is offered under says the file is partial";
}

// The partial file's name says how many signatures it holds in the interface language (" signed"
// is the same in every language, as in the full name), and it is never one taken beside the
// document.
TEST_F(DocumentShellSigningTest, ThePartialNameSpeaksTheInterfaceLanguageAndIsFreeBesideTheDocument) {
    auto session = startSigning();
    session->currentStage = SigningSessionStage::failed;
    session->results = true;
    const struct {
        const char* language;
        std::string offered;
    } saves[] = {
        {"en", "Contract signed, 1 of 2 signatures.pdf"},
        {"cs", "Contract signed, 1 z 2 podpisů.pdf"},
        {"en", "Contract signed, 1 of 2 signatures 2.pdf"},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.offered);
        teskSetPreferredLanguages({save.language});
        // The person saves under the name offered, beside the document where the dialog opens.
        destinations->answer =
            ChosenPublicationDestination{{root, save.offered, DocumentNamingPolicy::exactNameOnly}, root / save.offered};
        model->publishPartialResult(true);
        settleSave();
        EXPECT_EQ(destinations->suggestions.back(), save.offered);
        EXPECT_FALSE(model->failure.get()) << "saved under the name offered";
    }
}

// While a signature is being made or finished (the card, the time stamp, the long-term
// evidence), nothing opens, closes or leaves over it, and its completion shows the result.
TEST_F(DocumentShellSigningTest, WhileASignatureIsMadeNothingOpensOrClosesOverIt) {
    auto session = startSigning();
    session->currentStage = SigningSessionStage::signing;
    session->atWork = true;
    session->tell();
    EXPECT_TRUE(model->isSigningAtWork.get());
    const auto other = writePdf("Other.pdf");
    const std::vector<std::pair<const char*, std::function<void()>>> attempts{
        {"open a dropped file", [&] { model->openFileURL(QUrl::fromLocalFile(QString::fromStdString(other.string()))); }},
        {"open from the dialog", [&] { model->openChosenDocument(); }},
        {"close the document", [&] { model->open(std::nullopt); }},
        {"close the signing", [&] { model->closeSigning(); }},
        {"back to the plan", [&] { model->cancelSigning(); }},
        {"back to the review", [&] { model->returnToReview(); }},
    };
    for (const auto& [name, attempt] : attempts) {
        SCOPED_TRACE(name);
        attempt();
        settleOpen();
        EXPECT_EQ(phase(), Phase::signing);
        EXPECT_EQ(model->session().get(), session);
    }
    EXPECT_EQ(documents->asked, 0);
    EXPECT_EQ(session->discards, 0);

    session->currentStage = SigningSessionStage::completed;
    session->results = 1;
    session->atWork = false;
    session->tell();
    session->hook();
    EXPECT_EQ(phase(), Phase::result);
    EXPECT_FALSE(model->isSigningAtWork.get());
}

// Should a signature be finished while another document is being opened, an open that fails
// comes back to the result, never to the signing screen of a finished session (whose one
// button would throw the signatures away).
TEST_F(DocumentShellSigningTest, ACompletionDuringAFailingOpenShowsTheResult) {
    auto session = startSigning();
    const auto document = model->state()->document();
    session->currentStage = SigningSessionStage::reviewing;
    model->open(sourceFor(root / "missing.pdf")); // the import fails
    ASSERT_TRUE(model->isOpeningDocument());
    session->currentStage = SigningSessionStage::completed;
    session->results = 1;
    session->hook();
    settleOpen();
    EXPECT_EQ(phase(), Phase::result);
    EXPECT_EQ(model->state()->document(), document);
    EXPECT_EQ(model->session().get(), session);
    EXPECT_TRUE(model->failure.get()) << "the open's own failure";
}

// After a signature was made the person may still go back to the plan once nothing is at work
// (the window asks about what is not saved first): the plan is editable again, every row pending.
TEST_F(DocumentShellSigningTest, BackToThePlanAfterAMadeSignature) {
    for (const bool awaitingTimestamp : {false, true}) {
        SCOPED_TRACE(awaitingTimestamp ? "a signature waits for its time stamp" : "a signature was verified");
        auto session = startSigning();
        session->currentStage = SigningSessionStage::failed;
        session->results = awaitingTimestamp ? 0 : 1;
        session->awaitingTimestamp = awaitingTimestamp;
        model->cancelSigning();
        EXPECT_EQ(phase(), Phase::planning);
        EXPECT_EQ(model->plan().get(), plan);
        EXPECT_FALSE(plan->frozen);
        settle([&] { return session->discards == 1; });
    }
}

// A plan holding the person's work is lost by leaving the document while it is edited or signed
// and nothing of it is made yet; once a signature exists, the signatures' question covers it.
TEST_F(DocumentShellSigningTest, APlannedSignatureIsKnownAsAPlanToLose) {
    EXPECT_FALSE(model->hasPlanToLose()) << "a plan nobody worked on";
    plan->workToLose = true;
    EXPECT_TRUE(model->hasPlanToLose());
    auto session = startSigning();
    EXPECT_TRUE(model->hasPlanToLose()) << "signing, nothing made yet";
    session->results = 1;
    EXPECT_FALSE(model->hasPlanToLose());
    EXPECT_TRUE(model->hasUnsavedSignatures());
    session->results = 0;
    session->currentStage = SigningSessionStage::failed;
    model->cancelSigning();
    ASSERT_EQ(phase(), Phase::planning);
    model->returnToReview();
    ASSERT_EQ(phase(), Phase::reviewing);
    EXPECT_FALSE(model->hasPlanToLose()) << "the plan went with the way back to the review";
}

// What leaving a session would throw away, and the save the question offers before leaving.
TEST_F(DocumentShellSigningTest, UnsavedSignaturesAreKnownAndSavedBeforeLeaving) {
    auto session = startSigning();
    EXPECT_FALSE(model->hasUnsavedSignatures());
    session->awaitingTimestamp = true; // the card signed; the time stamp is missing
    EXPECT_TRUE(model->hasUnsavedSignatures());
    EXPECT_FALSE(model->hasSaveableSignatures());
    session->awaitingTimestamp = false;
    session->finishing = true; // the card signed; the time stamp is being asked for
    EXPECT_TRUE(model->hasUnsavedSignatures());
    EXPECT_TRUE(model->hasSignatureBeingFinished());
    EXPECT_FALSE(model->hasSaveableSignatures());
    EXPECT_FALSE(model->hasPlanToLose()) << "a signature is made: its question covers the plan";
    session->finishing = false;
    session->currentStage = SigningSessionStage::failed;
    session->results = 1;
    EXPECT_TRUE(model->hasSaveableSignatures());

    bool left = false;
    destinations->answer.reset(); // the save dialog is cancelled: the person stays
    model->saveThen([&] { left = true; });
    settleSave();
    settle([&] { return executor.pending() == 0; });
    EXPECT_FALSE(left);
    EXPECT_TRUE(model->hasUnsavedSignatures());

    choose("Contract partial.pdf"); // saved as a partial result, which the question named
    model->saveThen([&] { left = true; });
    settle([&] { return left; });
    EXPECT_EQ(savedCount(), 1u);
    EXPECT_FALSE(model->hasUnsavedSignatures());
    session->results = 2; // another signature after the save
    EXPECT_TRUE(model->hasUnsavedSignatures());

    // A signature that waits for its time stamp is in no file: the save keeps the verified ones
    // and the person stays with the waiting one, to keep it or ask again.
    session->awaitingTimestamp = true;
    choose("Contract partial 2.pdf");
    left = false;
    model->saveThen([&] { left = true; });
    settleSave();
    settle([&] { return executor.pending() == 0; });
    EXPECT_EQ(savedCount(), 2u);
    EXPECT_FALSE(left);
    EXPECT_FALSE(model->hasSaveableSignatures());
    EXPECT_TRUE(model->hasUnsavedSignatures());
    EXPECT_TRUE(model->published.get());
    // Kept without a time stamp, it is one more signature that file does not hold.
    session->awaitingTimestamp = false;
    session->results = 3;
    session->tell();
    EXPECT_FALSE(model->published.get()) << "the result screen offers the save again";
    EXPECT_TRUE(model->hasSaveableSignatures());

    // A new session starts with nothing saved.
    model->cancelSigning();
    session = startSigning();
    session->results = 1;
    EXPECT_TRUE(model->hasUnsavedSignatures());
}

} // namespace
} // namespace tesk::app::testing
