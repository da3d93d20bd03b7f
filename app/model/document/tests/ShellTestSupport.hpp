#pragma once

// The document window's model over a real workspace in a folder of its own, with scripted file
// dialogs and scripted plan and session models.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/kit/MainExecutor.hpp"
#include "support/DocumentStorage.hpp"
#include "support/UtcClock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesk::app::testing {

class ScriptedDocumentSelector final : public DocumentSelecting {
public:
    std::deque<std::optional<std::filesystem::path>> answers;
    int asked = 0;
    std::filesystem::path remembered;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> notes;

    std::function<void()> remembering; // what reading the remembered folder waits for
    std::filesystem::path rememberedFolder() override {
        if (remembering) {
            remembering();
        }
        return remembered;
    }
    MainTask<std::optional<std::filesystem::path>> chooseDocument(std::filesystem::path folder, std::string note) override {
        ++asked;
        folders.push_back(folder);
        notes.push_back(note);
        std::optional<std::filesystem::path> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

class ScriptedDestinationSelector final : public PublicationDestinationSelecting {
public:
    std::optional<ChosenPublicationDestination> answer;
    std::vector<std::string> suggestions;
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> notes;
    // Runs as the dialog is asked for, before it answers.
    std::function<void()> asked;
    // Runs as the coordinator says it will ask, before anything else is read.
    std::function<void()> readingBegun;

    void beginReading() override {
        if (readingBegun) {
            readingBegun();
        }
    }

    MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string suggestedFileName,
                                                                           std::filesystem::path folder, std::string note,
                                                                           DocumentFileIdentity) override {
        if (asked) {
            asked();
        }
        suggestions.push_back(suggestedFileName);
        folders.push_back(folder);
        notes.push_back(note);
        co_return answer;
    }
};

class FakePlan final : public SignaturePlanEditing {
public:
    SignaturePlanMaterial material;
    std::function<std::vector<SignatureJob>()> jobs = [] { return std::vector<SignatureJob>{}; };
    std::optional<std::string> refusal;
    bool frozen = false;
    bool firstSignatureShown = false;
    bool observing = true;

    std::vector<SignatureJob> makeJobs() override {
        auto made = jobs();
        frozen = true;
        return made;
    }
    void setRefusal(std::optional<std::string> text) override { refusal = std::move(text); }
    // False once a row left the pending state (a prepared or failed job).
    bool rowsPending = true;
    bool unfreeze() override { return rowsPending && std::exchange(frozen, false); }
    bool resetAndUnfreeze() override {
        rowsPending = true;
        return unfreeze();
    }
    void showFirstSignature() override { firstSignatureShown = true; }
    void stopIdentityObservation() override { observing = false; }
    bool workToLose = false;
    bool hasWorkToLose() const override { return workToLose; }
};

class FakeSession final : public SigningSessionControl {
public:
    SigningSessionStage currentStage = SigningSessionStage::idle;
    int results = 0; // verified signatures
    int planned = 2;
    bool awaitingTimestamp = false;
    bool finishing = false; // the card signed; the session finishes the signature
    bool atWork = false;
    std::function<void()> hook;
    int discards = 0;
    SignedDocumentBytes signedBytes = std::make_shared<const std::vector<std::uint8_t>>();
    // How many saves asked for the signed document.
    std::size_t documentRequests = 0;
    ObserverList observers;
    // Tells the window that the fields above changed.
    void tell() { observers.notify(); }

    SigningSessionStage signingStage() const override { return currentStage; }
    bool hasResults() const override { return results > 0; }
    std::size_t resultCount() const override { return static_cast<std::size_t>(results); }
    std::size_t plannedSignatureCount() const override { return static_cast<std::size_t>(planned); }
    bool holdsSignatureAwaitingTimestamp() const override { return awaitingTimestamp; }
    bool isFinishingSignature() const override { return finishing; }
    bool isAtWork() const override { return atWork; }
    Subscription observeProgress(std::function<void()> observer) override { return observers.subscribe(std::move(observer)); }
    void setOnPlanCompleted(std::function<void()> h) override { hook = std::move(h); }
    MainTask<> discard() override {
        ++discards;
        co_return;
    }
    MainTask<SignedDocumentBytes> completedDocument() override {
        ++documentRequests;
        co_return signedBytes;
    }
    MainTask<SignedDocumentBytes> exportPartialResult(bool acknowledged) override {
        if (!acknowledged) {
            throw std::runtime_error("partial result not acknowledged");
        }
        co_return signedBytes;
    }
};

class FakePreferences final : public DocumentPreferences {
public:
    bool visible = false;
    std::optional<std::string> digest;

    bool defaultSignatureVisible() const override { return visible; }
    std::optional<std::string> signatureImageDigest() const override { return digest; }
};

class FakeRevealer final : public FileRevealing {
public:
    std::vector<std::filesystem::path> revealed;
    // Whether nothing shows the folder.
    bool nothingShows = false;
    void reveal(const std::filesystem::path& file, std::function<void()> nothingShowedIt) override {
        revealed.push_back(file);
        if (nothingShows) {
            nothingShowedIt();
        }
    }
};

// The end of a main-thread task: its value or what it raised.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
MainTask<> capture(MainTask<T> task, Outcome<T>& outcome) {
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new model over the workspace and the fakes (after the test has set them up).
    void makeModel();
    std::filesystem::path write(const std::string& name, const std::string& bytes);
    std::filesystem::path writePdf(const std::string& name, int pageCount = 1);
    // Runs main-thread work as it arrives until `done` holds.
    void settle(const std::function<bool()>& done);
    // The same, asking `done` after each piece of work: for a state that the next piece may end
    // (work on the workers can finish before the main thread looks).
    void settleStepwise(const std::function<bool()>& done);
    void settleOpen() {
        settle([this] { return !model->hasOpenUnderWay(); });
    }
    // Runs the task to its end.
    template <typename T>
    Outcome<T> finish(MainTask<T> task) {
        Outcome<T> outcome;
        MainTask<> waiting = capture(std::move(task), outcome);
        settle([&] { return outcome.done; });
        return outcome;
    }
    // The files in this run's work folder, the lock file aside.
    std::vector<std::filesystem::path> workFiles() const;
    DocumentSource sourceFor(const std::filesystem::path& file) const {
        return [file](DocumentLifecycleCoordinator& coordinator) { return coordinator.importDocument(file); };
    }
    DocumentShellState::Phase phase() const { return model->state()->phase(); }

    std::filesystem::path root;
    std::filesystem::path dataHome;
    ManualExecutor executor;
    std::shared_ptr<DocumentWorkspace> workspace;
    std::shared_ptr<ScriptedDocumentSelector> documents = std::make_shared<ScriptedDocumentSelector>();
    std::shared_ptr<ScriptedDestinationSelector> destinations = std::make_shared<ScriptedDestinationSelector>();
    std::shared_ptr<DocumentLifecycleCoordinator> coordinator;
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<FakeRevealer> revealer = std::make_shared<FakeRevealer>();
    // Reveals instead of the fake when set.
    std::shared_ptr<FileRevealing> realRevealer;
    std::vector<std::shared_ptr<FakePlan>> plans;
    // Makes the plans instead of the fakes when set.
    std::function<std::shared_ptr<SignaturePlanEditing>(const SignaturePlanMaterial&)> makePlan;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    bool sessionFactoryGivesNone = false;
    // Makes the sessions instead of the fakes when set.
    std::function<std::shared_ptr<SigningSessionControl>(const std::shared_ptr<OpenDocument>&)> makeSession;
    // The card's ending for a program that leaves; none unless a test sets it.
    std::function<bool(const std::function<bool()>& stays)> endCardSigning;
    // The page images of each opened document; none unless a test sets it.
    std::function<std::shared_ptr<DocumentPageImages>()> makePageImages;
    std::unique_ptr<DocumentShellModel> model;
};

} // namespace tesk::app::testing
