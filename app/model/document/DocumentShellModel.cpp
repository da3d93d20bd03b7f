#include "app/model/document/DocumentShellModel.hpp"

#include "app/model/kit/ApplicationFolder.hpp"
#include "app/model/settings/StoredSignatureImage.hpp"
#include "app/model/kit/UiText.hpp"
#include "pdf/appearance/AppearanceFontAsset.hpp"
#include "support/DocumentFileName.hpp"
#include "support/TeskInputLimits.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tesk::app {

namespace {

using Phase = DocumentShellState::Phase;

// Whether the person may leave a signing session for the plan or the review: not while the card
// signs or a signature is being finished, and not while the session is at work on something that
// would be lost. What was made is asked about first, by the window.
bool mayLeaveSigning(const SigningSessionControl& session) {
    const SigningSessionStage stage = session.signingStage();
    if (stage == SigningSessionStage::signing || stage == SigningSessionStage::completed) {
        return false;
    }
    return !session.isAtWork() || (!session.hasResults() && !session.holdsSignatureAwaitingTimestamp());
}

// The shipped signature font, when it is there and is exactly the file the build shipped.
std::shared_ptr<const SigningAppearanceFont> loadAppearanceFont() {
    try {
        const auto path = AppearanceFontAsset::resourcePath();
        if (!path) {
            return nullptr;
        }
        std::ifstream file(*path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            return nullptr;
        }
        return std::make_shared<const SigningAppearanceFont>(std::move(bytes), AppearanceFontLimits::standard);
    } catch (...) {
        return nullptr;
    }
}

std::optional<SigningSignatureImage> loadSignaturePicture(std::string_view digest) {
    try {
        // The pictures' own road: the folder opened without following a link, the file too.
        return StoredSignatureImage::read(digest, applicationSupportFolder() / "SignatureImages");
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<SigningSignatureImage> loadDefaultSignaturePicture(const DocumentPreferences& preferences) {
    try {
        const std::optional<std::string> digest = preferences.signatureImageDigest();
        return digest ? loadSignaturePicture(*digest) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

DocumentShellModel::DocumentShellModel(MainExecutor& executor, DocumentShellServices services)
    : executor_(executor), services_(std::move(services)),
      state_(changes,
             services_.coordinator ? DocumentShellState::empty()
                                   : DocumentShellState::fatalError(DocumentShellFatalReason::workspaceUnavailable),
             Notify::always) {
    if (!services_.coordinator) {
        // The fatal window has nothing to open with and nothing to plan or sign with.
        services_ = DocumentShellServices{};
    }
    // The session, its save and the window's state are all in the group.
    settingsLockFollow_ = changes.observe([this] { followSettingsLock(); });
}

DocumentShellModel::~DocumentShellModel() { *alive_ = false; }

void DocumentShellModel::keep(MainTask<> task) {
    std::erase_if(tasks_, [](const MainTask<>& kept) { return kept.done(); });
    if (!task.done()) {
        tasks_.push_back(std::move(task));
    }
}

// ---- opening and closing

void DocumentShellModel::open(std::optional<DocumentSource> source) {
    // While a signature is being made or finished the window stays with it: its completion
    // must reach the result screen, and nothing of it may be thrown away half-done.
    if (!services_.coordinator || (session_.get() && session_.get()->isAtWork())) {
        return;
    }
    const std::int64_t generation = ++openGeneration_;
    openTask_.cancel();
    MainTask<> previous = std::move(openTask_);
    if (std::exchange(openTaskAwaitsReview_, false)) {
        // A large document's review can take seconds; the superseded open ends on its own.
        std::erase_if(supersededOpens_, [](const MainTask<>& task) { return task.done(); });
        supersededOpens_.push_back(std::move(previous));
    }
    openTask_ = runOpen(std::move(previous), std::move(source), generation);
}

bool DocumentShellModel::hasOpenUnderWay() const noexcept {
    return !openTask_.done() ||
           std::any_of(supersededOpens_.begin(), supersededOpens_.end(), [](const MainTask<>& task) { return !task.done(); });
}

void DocumentShellModel::openChosenDocument() {
    open(DocumentSource([](DocumentLifecycleCoordinator& coordinator) { return coordinator.importDocument(); }));
}

void DocumentShellModel::openFileURL(const QUrl& url) {
    if (!isPdfFileUrl(url)) {
        return;
    }
    std::filesystem::path path = url.toLocalFile().toStdString();
    open(DocumentSource([path](DocumentLifecycleCoordinator& coordinator) { return coordinator.importDocument(path); }));
}

std::optional<std::filesystem::path> DocumentShellModel::openDocumentSource() const {
    const auto& document = state_->document();
    if (!document || !services_.coordinator) {
        return std::nullopt;
    }
    return services_.coordinator->sourceOf(document->review().snapshot);
}

DocumentShellState DocumentShellModel::stateToRestore() const {
    if (!state_->isOpening()) {
        return state_.get();
    }
    // A superseded open ends where it stood, importing or preflighting; a failed open that
    // came after it must not go back there (that screen has no way out). Nothing but opens
    // changes the document, the plan or the session while an open is under way.
    if (settledState_.document() == current_) {
        return settledState_;
    }
    return current_ ? DocumentShellState::reviewing(current_) : DocumentShellState::empty();
}

MainTask<> DocumentShellModel::runOpen(MainTask<> previous, std::optional<DocumentSource> source, std::int64_t generation) {
    co_await completionOf(std::move(previous));
    if (generation != openGeneration_) {
        co_return;
    }
    auto stale = [this, generation] { return generation != openGeneration_; };
    const DocumentShellState previousState = stateToRestore();
    settledState_ = previousState;

    if (!source) {
        co_await completionOf(replaceCurrent(nullptr));
        state_.set(DocumentShellState::empty());
        co_return;
    }

    state_.set(DocumentShellState::importing());
    std::optional<DocumentSnapshot> snapshot;
    std::exception_ptr error;
    try {
        snapshot = co_await (*source)(*services_.coordinator);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (!stale()) {
            presentOpenFailure(previousState, error);
        }
        co_return;
    }
    std::shared_ptr<const DocumentReview> review;
    if (!stale()) {
        state_.set(DocumentShellState::preflighting());
        openTaskAwaitsReview_ = true;
        try {
            review = co_await loadReview(*snapshot);
        } catch (...) {
            error = std::current_exception();
        }
        if (!stale()) {
            openTaskAwaitsReview_ = false;
        }
    }
    // Superseded, or the review failed: the snapshot goes.
    if (!review || stale()) {
        co_await completionOf(removeSnapshot(*snapshot));
        if (error && !stale()) {
            presentOpenFailure(previousState, error);
        }
        co_return;
    }

    std::shared_ptr<DocumentPageImages> images = services_.makePageImages ? services_.makePageImages() : nullptr;
    if (images) {
        co_await completionOf(images->open(*snapshot));
        if (stale()) {
            co_await completionOf(images->close());
            co_await completionOf(removeSnapshot(*snapshot));
            co_return;
        }
    }

    auto document = std::make_shared<OpenDocument>(std::move(review), std::move(images));
    co_await completionOf(replaceCurrent(document));
    state_.set(DocumentShellState::reviewing(document));
    // Only a document whose review found nothing to check goes on by itself: a finding is read
    // on the review before the person goes on to plan (a blocked document cannot be planned).
    if (document->canPlan() && document->review().preflight.outcome() == PdfPreflightOutcome::allowQes) {
        co_await completionOf(planDocument(document));
    }
}

MainTask<std::shared_ptr<const DocumentReview>> DocumentShellModel::loadReview(DocumentSnapshot snapshot) {
    // Not cancelled with the open: a superseded open drops the review when it comes.
    auto load = [snapshot](std::stop_token) {
        return std::make_shared<const DocumentReview>(DocumentReview::load(snapshot, TeskInputLimits::standard));
    };
    co_return co_await offMain(executor_, runner_, load);
}

MainTask<> DocumentShellModel::removeSnapshot(DocumentSnapshot snapshot) {
    try {
        co_await services_.coordinator->removeSnapshot(std::move(snapshot));
    } catch (...) {
        // The workspace's close removes what is left.
    }
}

MainTask<> DocumentShellModel::replaceCurrent(std::shared_ptr<OpenDocument> next) {
    discardSession();
    discardPlan();
    std::shared_ptr<OpenDocument> old = std::exchange(current_, std::move(next));
    if (old) {
        if (old->images()) {
            co_await completionOf(old->images()->close());
        }
        co_await completionOf(removeSnapshot(old->review().snapshot));
    }
}

void DocumentShellModel::presentOpenFailure(DocumentShellState previous, std::exception_ptr error) {
    state_.set(withCompletedResult(std::move(previous)));
    if (!isCancellation(error)) {
        presentFailure(error);
    }
}

void DocumentShellModel::presentFailure(std::exception_ptr error) { failure.set(TeskErrorPresentation::of(error)); }

// ---- planning

void DocumentShellModel::beginPlanning() {
    if (state_->phase() != Phase::reviewing || !state_->document()->canPlan()) {
        return;
    }
    planningTask_ = planDocument(state_->document());
}

MainTask<> DocumentShellModel::planDocument(std::shared_ptr<OpenDocument> document) {
    if (!services_.makePlanModel) {
        co_return;
    }
    const std::optional<std::string> digest = services_.preferences ? services_.preferences->signatureImageDigest() : std::nullopt;
    std::optional<SigningSignatureImage> picture;
    if (digest && StoredSignatureImage::isStoredDigest(*digest)) {
        // The largest picture takes a good part of a second to read and check: not on this thread.
        auto read = [name = *digest](std::stop_token) { return loadSignaturePicture(name); };
        try {
            picture = co_await offMain(executor_, runner_, read);
        } catch (...) {
            co_return;
        }
    }
    if (state_->phase() == Phase::reviewing && state_->document() == document && !plan_.get()) {
        startPlanning(document, std::move(picture));
    }
}

void DocumentShellModel::startPlanning(const std::shared_ptr<OpenDocument>& document, std::optional<SigningSignatureImage> picture) {
    SignaturePlanMaterial material{document, loadAppearanceFont(), std::move(picture)};
    std::shared_ptr<SignaturePlanEditing> planModel = services_.makePlanModel(material);
    if (!planModel) {
        return;
    }
    if (services_.preferences && services_.preferences->defaultSignatureVisible()) {
        planModel->showFirstSignature();
    }
    changes.batch([&] {
        plan_.set(std::move(planModel));
        state_.set(DocumentShellState::planning(document));
    });
}

void DocumentShellModel::discardPlan() {
    if (plan_.get()) {
        plan_.get()->stopIdentityObservation();
    }
    plan_.set(nullptr);
}

void DocumentShellModel::discardSession() {
    std::shared_ptr<SigningSessionControl> old = session_.get();
    if (!old) {
        return;
    }
    old->setOnPlanCompleted(nullptr);
    sessionProgress_.reset();
    isSigningAtWork.set(false);
    session_.set(nullptr);
    // The window moves on at once; the old session winds down on its own.
    keep(old->discard());
}

void DocumentShellModel::returnToReview() {
    const DocumentShellState state = state_.get();
    if (state.phase() == Phase::planning) {
        changes.batch([&] {
            discardPlan();
            state_.set(DocumentShellState::reviewing(state.document()));
        });
    } else if (state.phase() == Phase::signing) {
        const auto& session = session_.get();
        if (!session || !mayLeaveSigning(*session)) {
            return;
        }
        changes.batch([&] {
            discardSession();
            discardPlan();
            state_.set(DocumentShellState::reviewing(state.document()));
        });
    }
}

// ---- signing

void DocumentShellModel::startSigning() {
    const DocumentShellState state = state_.get();
    if (state.phase() != Phase::planning) {
        return;
    }
    const std::shared_ptr<SignaturePlanEditing> planModel = plan_.get();
    if (!planModel || !services_.makeSession) {
        return;
    }
    std::vector<SignatureJob> jobs;
    try {
        jobs = planModel->makeJobs();
    } catch (const TeskDiagnosableError& error) {
        planModel->setRefusal(error.userMessage());
        return;
    } catch (...) {
        planModel->setRefusal(uiText("This plan is not ready to sign."));
        return;
    }
    std::shared_ptr<SigningSessionControl> newSession = services_.makeSession(state.document(), *planModel, std::move(jobs));
    if (!newSession) {
        // The jobs froze the plan; without a session nothing will unfreeze it, and the user
        // could neither edit it nor try again.
        planModel->unfreeze();
        planModel->setRefusal(uiText("This plan could not be prepared for signing."));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    newSession->setOnPlanCompleted([this, alive] {
        if (const auto stillAlive = alive.lock(); stillAlive && *stillAlive) {
            planCompleted();
        }
    });
    savedResultCount_ = 0;
    changes.batch([&] {
        session_.set(std::move(newSession));
        followSession();
        published.set(std::nullopt);
        state_.set(DocumentShellState::signing(state.document()));
    });
}

void DocumentShellModel::followSession() {
    const std::shared_ptr<SigningSessionControl> session = session_.get();
    sessionProgress_.reset();
    if (!session) {
        isSigningAtWork.set(false);
        return;
    }
    sessionProgress_ = session->observeProgress([this] {
        if (const auto& followed = session_.get()) {
            isSigningAtWork.set(followed->isAtWork());
            // Once the card signs, no PIN dialog is left that could save without its signature.
            if (saveWait.get() == SaveWait::card && followed->isFinishingSignature()) {
                saveWait.set(SaveWait::finishing);
            }
            // A file saved on the way (before a waiting signature was kept) holds fewer
            // signatures than are now made: it is no longer this session's saved document.
            if (published.get() && followed->resultCount() > savedResultCount_) {
                published.set(std::nullopt);
            }
        }
        followSettingsLock();
    });
    isSigningAtWork.set(session->isAtWork());
}

void DocumentShellModel::followSettingsLock() {
    const auto& session = session_.get();
    SettingsLock lock = SettingsLock::none;
    if (session && session->signingStage() != SigningSessionStage::completed) {
        lock = SettingsLock::signing;
    } else if (session && (isPublishing.get() || hasUnsavedSignatures())) {
        lock = SettingsLock::unsaved;
    }
    settingsLock_.set(lock);
}

DocumentShellState DocumentShellModel::withCompletedResult(DocumentShellState state) const {
    if (state.phase() == Phase::signing && session_.get() && session_.get()->signingStage() == SigningSessionStage::completed) {
        return DocumentShellState::result(state.document());
    }
    return state;
}

void DocumentShellModel::planCompleted() {
    const DocumentShellState state = state_.get();
    if (!session_.get() || session_.get()->signingStage() != SigningSessionStage::completed) {
        return;
    }
    if (state.phase() == Phase::signing) {
        state_.set(DocumentShellState::result(state.document()));
    } else if (state.isOpening()) {
        // An open under way comes back to where it began when it fails or is cancelled: that
        // is now the result, not the signing screen of a finished session.
        settledState_ = withCompletedResult(settledState_);
    }
}

void DocumentShellModel::cancelSigning() {
    const DocumentShellState state = state_.get();
    if (state.phase() != Phase::signing) {
        return;
    }
    const auto& session = session_.get();
    if (!session || !mayLeaveSigning(*session)) {
        return;
    }
    changes.batch([&] {
        discardSession();
        if (plan_.get()) {
            // A prepared, failed or cancelled job left its state in its row, and the signatures
            // made went with the session: every row is pending again, or the plan would stay
            // frozen and every control of the editor disabled.
            plan_.get()->resetAndUnfreeze();
        }
        state_.set(DocumentShellState::planning(state.document()));
    });
}

void DocumentShellModel::closeSigning() {
    const DocumentShellState state = state_.get();
    if (!state.document()) {
        return;
    }
    if (const auto& session = session_.get(); session && session->isAtWork() && !mayLeaveSigning(*session)) {
        return; // a signature is being made or finished
    }
    changes.batch([&] {
        discardSession();
        discardPlan();
        published.set(std::nullopt);
        state_.set(DocumentShellState::reviewing(state.document()));
    });
}

// ---- saving

void DocumentShellModel::saveSignedDocument(bool acknowledgesPartialResult) {
    const std::shared_ptr<SigningSessionControl> session = session_.get();
    if (!session) {
        return;
    }
    if (session->signingStage() == SigningSessionStage::completed) {
        keep(publishDocument(session, true, false));
    } else {
        publishPartialResult(acknowledgesPartialResult);
    }
}

bool DocumentShellModel::hasUnsavedSignatures() const {
    const auto& session = session_.get();
    return session && (session->resultCount() > savedResultCount_ || session->holdsSignatureAwaitingTimestamp() ||
                       session->isFinishingSignature());
}

bool DocumentShellModel::hasSignatureBeingFinished() const {
    const auto& session = session_.get();
    return session && session->isFinishingSignature();
}

bool DocumentShellModel::endSigningToLeave() {
    // Decided before anything ends: a signature being finished keeps the program, and a card
    // ended then would refuse every later PIN request of a person who stays. Asked in one step
    // with the card's last stop point, so that a signature it began meanwhile is seen here, or
    // never begins.
    const auto stays = [this] { return hasSignatureBeingFinished(); };
    return services_.endCardSigning ? services_.endCardSigning(stays) : !stays();
}

bool DocumentShellModel::hasPlanToLose() const {
    using Phase = DocumentShellState::Phase;
    const Phase phase = state_->phase();
    return (phase == Phase::planning || phase == Phase::signing) && plan_.get() && plan_.get()->hasWorkToLose() &&
           !hasUnsavedSignatures();
}

bool DocumentShellModel::hasSaveableSignatures() const {
    const auto& session = session_.get();
    return session && session->resultCount() > savedResultCount_;
}

MainTask<bool> DocumentShellModel::saveBeforeLeaving() {
    if (!hasSaveableSignatures()) {
        co_return true;
    }
    const std::shared_ptr<SigningSessionControl> session = session_.get();
    co_await completionOf(publishDocument(session, session->signingStage() == SigningSessionStage::completed, true));
    // A signature the card made that waits for its time stamp is in no file: the person comes
    // back to it, to keep it without a time stamp or ask for one again, instead of losing it.
    co_return session_.get() == session && !hasUnsavedSignatures();
}

void DocumentShellModel::saveThen(std::function<void()> proceed) { keep(saveThenTask(std::move(proceed))); }

MainTask<> DocumentShellModel::saveThenTask(std::function<void()> proceed) {
    MainTask<bool> saving = saveBeforeLeaving();
    const bool saved = co_await std::move(saving);
    if (saved) {
        proceed();
    }
}

void DocumentShellModel::publishPartialResult(bool acknowledgesPartialResult) {
    const std::shared_ptr<SigningSessionControl> session = session_.get();
    if (!session || !session->hasResults()) {
        return;
    }
    keep(publishDocument(session, false, acknowledgesPartialResult));
}

MainTask<> DocumentShellModel::publishDocument(std::shared_ptr<SigningSessionControl> session, bool completed,
                                               bool acknowledgesPartialResult) {
    // A second save while one runs is ignored: this check and the flag come before any wait.
    if (!services_.coordinator || !current_ || isPublishing.get()) {
        co_return;
    }
    isPublishing.set(true);
    std::size_t saving = 0;
    const std::shared_ptr<OpenDocument> document = current_;
    const std::shared_ptr<DocumentLifecycleCoordinator> coordinator = services_.coordinator;
    std::exception_ptr error;
    try {
        SignedDocumentBytes bytes;
        if (session->isAtWork() && session->signingStage() == SigningSessionStage::signing) {
            saveWait.set(session->isFinishingSignature() ? SaveWait::finishing : SaveWait::card);
        }
        if (completed) {
            bytes = co_await session->completedDocument();
        } else {
            bytes = co_await session->exportPartialResult(acknowledgesPartialResult);
        }
        saveWait.set(SaveWait::none);
        // Counted once the bytes are here: the session lets work under way end before it exports.
        saving = session->resultCount();
        const std::size_t planned = session->plannedSignatureCount();
        const DocumentSnapshot& snapshot = document->review().snapshot;
        // A file with fewer signatures than planned says so in the name it is offered under.
        const std::string name = !completed && saving < planned
                                     ? partialFileName(snapshot.sourceFileName, static_cast<long long>(saving),
                                                       static_cast<long long>(planned))
                                     : DocumentFileName::signedFileName(snapshot.sourceFileName);
        const StagedDocument staged = co_await coordinator->stage(std::move(bytes), name);
        const PublishedDocument saved = co_await coordinator->publish(staged, snapshot);
        if (session_.get() == session) {
            savedResultCount_ = std::max(savedResultCount_, saving);
        }
        published.set(saved);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !isCancellation(error)) {
        presentFailure(error);
    }
    saveWait.set(SaveWait::none);
    isPublishing.set(false);
}

void DocumentShellModel::revealPublishedDocument() {
    if (published.get()) {
        revealFile(published.get()->url);
    }
}

void DocumentShellModel::revealFile(const std::filesystem::path& file) {
    if (services_.revealer) {
        services_.revealer->reveal(file, [this, alive = std::weak_ptr<bool>(alive_), file] {
            if (alive.lock()) {
                presentFailure(std::make_exception_ptr(FileRevealError(file.parent_path())));
            }
        });
    }
}

std::string partialFileName(std::string_view sourceName, long long made, long long planned) {
    return DocumentFileName::partiallySignedFileName(
        sourceName, uiTextWithKey("document-shell.partial-file-name", ", %lld of %lld signatures", {made, planned}));
}

DocumentShellModel::SaveWaitNote DocumentShellModel::saveWaitNote(SaveWait wait) {
    if (wait == SaveWait::finishing) {
        return {uiText("Finishing the signature the card made"),
                uiText("The card has made the next signature. Tesk is finishing it, which cannot be stopped, and saves once it "
                       "is finished.")};
    }
    return {uiText("Waiting for the card"),
            uiText("Your card is asked for the next signature. Tesk saves once the card has answered, and that signature too "
                   "if the card makes it. To save without it, cancel the PIN dialog of the card software or the desktop.")};
}

std::string FileRevealError::userMessage() const {
    return uiTextWithKey("document-shell.folder-not-shown",
                         "No file manager or other program could show the folder. The file is saved in \"%@\".",
                         {folder.string()});
}

} // namespace tesk::app
