#pragma once

// The document window's model: opens and closes documents (import into the private workspace,
// review, page images), guards against results of superseded opens, begins planning, starts,
// cancels and closes signing sessions and saves their output. Main thread only.
//
// Opens are serialised without locks: every open or close bumps the generation, cancels the
// previous open task and awaits its end, and an open whose generation is no longer current
// drops its results and removes the snapshot it imported.
//
// The plan model and the signing session are reached through the narrow interfaces below, so
// that the window works with whatever implements them.

#include "app/model/document/DocumentLifecycleCoordinator.hpp"
#include "app/model/document/DocumentShellState.hpp"
#include "app/model/kit/ErrorPresentation.hpp"
#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"
#include "app/model/planning/SignaturePlanEditing.hpp"
#include "app/model/settings/SettingsForm.hpp"
#include "app/model/signing/SigningSessionControl.hpp"
#include "signing/plan/SignatureJob.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"

#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

// The preferences the shell reads.
class DocumentPreferences {
public:
    virtual ~DocumentPreferences() = default;
    virtual bool defaultSignatureVisible() const = 0;
    // The stored name of the default signature picture; nothing when there is none.
    virtual std::optional<std::string> signatureImageDigest() const = 0;
};

// Shows a saved file in the file manager.
class FileRevealing {
public:
    virtual ~FileRevealing() = default;
    // Returns at once. `nothingShowedIt` runs later, on the main thread, when neither the file
    // manager nor the desktop's opener of folders could show the file's folder.
    virtual void reveal(const std::filesystem::path& file, std::function<void()> nothingShowedIt) = 0;
};

enum class FileRevealErrorReason { folderNotShown };

constexpr auto teskRawValueTable(FileRevealErrorReason) {
    return std::to_array<RawValueEntry<FileRevealErrorReason>>({{FileRevealErrorReason::folderNotShown, "folder-not-shown"}});
}

// Nothing on the desktop could show a saved file's folder; the message names the folder.
class FileRevealError final : public TeskReasonError<FileRevealErrorReason, TeskErrorDomain::io> {
public:
    explicit FileRevealError(std::filesystem::path folder)
        : TeskReasonError(FileRevealErrorReason::folderNotShown), folder(std::move(folder)) {}
    std::string userMessage() const override;

    std::filesystem::path folder;
};

// The name a file with `made` of the `planned` signatures is offered under, its count in the
// interface language; " signed" is the same in every language, as in the full signed name.
std::string partialFileName(std::string_view sourceName, long long made, long long planned);

// Makes a document's snapshot from the coordinator: the open dialog's choice or a given file.
using DocumentSource = std::function<MainTask<DocumentSnapshot>(DocumentLifecycleCoordinator&)>;

struct DocumentShellServices {
    // Absent when the workspace could not be prepared: the window is in its fatal state.
    std::shared_ptr<DocumentLifecycleCoordinator> coordinator;
    std::shared_ptr<const DocumentPreferences> preferences;
    std::function<std::shared_ptr<DocumentPageImages>()> makePageImages;
    std::function<std::shared_ptr<SignaturePlanEditing>(const SignaturePlanMaterial&)> makePlanModel;
    std::function<std::shared_ptr<SigningSessionControl>(const std::shared_ptr<OpenDocument>&, SignaturePlanEditing&,
                                                         std::vector<SignatureJob>)>
        makeSession;
    std::shared_ptr<FileRevealing> revealer;
    // For a program that decides to leave: ends the card's signing (a PIN dialog closes, no
    // signature starts any more) unless the card has begun a signature or `stays` says the
    // program stays, asked in one step with the card's last stop point; whether it ended.
    std::function<bool(const std::function<bool()>& stays)> endCardSigning;
};

// The default signature picture named by the preferences, from the pictures folder of the
// application folder by the stored pictures' own road; nothing on any failure.
std::optional<SigningSignatureImage> loadDefaultSignaturePicture(const DocumentPreferences& preferences);

class DocumentShellModel : public SettingsDocumentWindow {
public:
    // The window of a prepared workspace (empty), or with no coordinator the fatal window.
    DocumentShellModel(MainExecutor& executor, DocumentShellServices services);
    ~DocumentShellModel();
    DocumentShellModel(const DocumentShellModel&) = delete;
    DocumentShellModel& operator=(const DocumentShellModel&) = delete;

    ChangeGroup changes;

    const Property<DocumentShellState>& state() const noexcept { return state_; }
    const Property<std::shared_ptr<SignaturePlanEditing>>& plan() const noexcept { return plan_; }
    const Property<std::shared_ptr<SigningSessionControl>>& session() const noexcept { return session_; }
    // The three fields above tell on every assignment.
    [[nodiscard]] Subscription observeState(std::function<void()> observer) override { return state_.observe(std::move(observer)); }
    [[nodiscard]] Subscription observePlan(std::function<void()> observer) { return plan_.observe(std::move(observer)); }
    [[nodiscard]] Subscription observeSession(std::function<void()> observer) { return session_.observe(std::move(observer)); }
    [[nodiscard]] Subscription observeSettingsLock(std::function<void()> observer) override {
        return settingsLock_.observe(std::move(observer));
    }
    // Set to nothing when the error sheet is dismissed.
    Property<std::optional<TeskErrorPresentation>> failure{changes, std::nullopt};
    // The file that holds every verified signature of the session, once saved; it goes when
    // another signature is made.
    Property<std::optional<PublishedDocument>> published{changes, std::nullopt};
    Property<bool> isPublishing{changes, false};
    // What a save asked for while the card signs the next signature waits for, until the bytes
    // to save are there (that signature is saved too when the card makes it): the card, while
    // its PIN dialog is open and cancelling it saves without that signature; then, once the card
    // signs, the finishing of the signature it made, which nothing stops. Follows the session.
    enum class SaveWait { none, card, finishing };
    Property<SaveWait> saveWait{changes, SaveWait::none};
    // The note that says so over the window, its title and text: once the card signs, of the
    // finishing; otherwise of the card.
    struct SaveWaitNote {
        std::string title;
        std::string text;
    };
    static SaveWaitNote saveWaitNote(SaveWait wait);

    bool isOpeningDocument() const noexcept { return state_->isOpening(); }
    // The session is making or finishing a signature: the document cannot be opened over,
    // closed or left until it is done. Follows the session.
    Property<bool> isSigningAtWork{changes, false};
    // Signatures made in this session that are in no saved file: verified ones not yet saved,
    // one waiting for its time stamp, or one the card made that is being finished. Leaving the
    // session throws them away.
    bool hasUnsavedSignatures() const;
    // The card has made a signature that the session is finishing: nobody can decide about it
    // before the work ends.
    bool hasSignatureBeingFinished() const;
    // Of those, verified ones that a save would keep.
    bool hasSaveableSignatures() const;
    // How many verified signatures of the session the last successful save holds.
    std::size_t savedSignatureCount() const noexcept { return savedResultCount_; }
    // A plan holding the person's work is being edited or signed, and no signature of it is made
    // yet: closing or leaving the document throws the plan away.
    bool hasPlanToLose() const;
    // Saves the verified signatures before the person leaves the session: the signed document, or
    // the partial result (the button that asked for it, the question's or "Stop and save", says
    // the file is partial, and the name it is offered under says how many of the planned
    // signatures it holds). Whether
    // the session may now go with nothing lost: false when the save dialog was cancelled or
    // failed, and false while a signature the card made still waits for its time stamp.
    MainTask<bool> saveBeforeLeaving();
    // The same, then `proceed` once nothing would be lost; nothing more otherwise.
    void saveThen(std::function<void()> proceed);
    // The program leaves now, as the person decided about what was at stake: from here the card
    // signs nothing more. False, and nothing is ended, when a signature the card began is being
    // made or finished (also one it began as the person decided): leaving waits for it and asks
    // about it as about any signature being finished, and the card still signs if the person
    // stays.
    bool endSigningToLeave();
    // An open or close task has not ended yet (also a superseded one still removing its snapshot).
    bool hasOpenUnderWay() const noexcept;
    const std::shared_ptr<DocumentLifecycleCoordinator>& coordinator() const noexcept { return services_.coordinator; }
    // What the window was made with (none of it for the fatal window).
    const DocumentShellServices& services() const noexcept { return services_; }

    // Starts opening the document the source gives, or with none closing the document; returns
    // at once. Nothing without a coordinator.
    void open(std::optional<DocumentSource> source);
    // The open dialog's choice.
    void openChosenDocument();
    // A dropped or delivered file: only a local file whose name says PDF.
    void openFileURL(const QUrl& url);
    // The file the open document was read from; none without a document.
    std::optional<std::filesystem::path> openDocumentSource() const override;
    SettingsLock settingsLock() const override { return settingsLock_.get(); }
    bool hasOpenDocument() const override { return state_.get().document() != nullptr; }

    // Planning begins once the stored signature picture has been read (off the main thread).
    void beginPlanning();
    void returnToReview();

    void startSigning();
    void cancelSigning();
    void closeSigning();
    // The completed document, or the partial result when the plan did not finish.
    void saveSignedDocument(bool acknowledgesPartialResult);
    void publishPartialResult(bool acknowledgesPartialResult);
    void revealPublishedDocument();
    // Shows a file this window saved in the file manager, also once its session is gone.
    void revealFile(const std::filesystem::path& file);

private:
    MainTask<> runOpen(MainTask<> previous, std::optional<DocumentSource> source, std::int64_t generation);
    MainTask<std::shared_ptr<const DocumentReview>> loadReview(DocumentSnapshot snapshot);
    MainTask<> replaceCurrent(std::shared_ptr<OpenDocument> next);
    MainTask<> removeSnapshot(DocumentSnapshot snapshot);
    MainTask<> planDocument(std::shared_ptr<OpenDocument> document);
    void startPlanning(const std::shared_ptr<OpenDocument>& document, std::optional<SigningSignatureImage> picture);
    MainTask<> publishDocument(std::shared_ptr<SigningSessionControl> session, bool completed, bool acknowledgesPartialResult);
    MainTask<> saveThenTask(std::function<void()> proceed);
    void planCompleted();
    void followSession();
    void followSettingsLock();
    // A state that would show the signing screen of a completed session shows its result.
    DocumentShellState withCompletedResult(DocumentShellState state) const;
    DocumentShellState stateToRestore() const;
    void presentOpenFailure(DocumentShellState previous, std::exception_ptr error);
    void presentFailure(std::exception_ptr error);
    void discardPlan();
    void discardSession();
    void keep(MainTask<> task);

    MainExecutor& executor_;
    DocumentShellServices services_;
    Property<DocumentShellState> state_;
    Property<std::shared_ptr<SignaturePlanEditing>> plan_{changes, nullptr, Notify::always};
    Property<std::shared_ptr<SigningSessionControl>> session_{changes, nullptr, Notify::always};
    // Outside the group: set as the group's changes are told.
    Property<SettingsLock> settingsLock_{SettingsLock::none};
    Subscription settingsLockFollow_;
    std::int64_t openGeneration_ = 0;
    std::shared_ptr<OpenDocument> current_;
    // The last state an open began from that was not itself an open under way: what a failed
    // open comes back to when a superseded open left the window importing or preflighting.
    DocumentShellState settledState_ = DocumentShellState::empty();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskRunner runner_; // before the tasks: they go first, then the runner joins their work
    MainTask<> openTask_;
    // The latest open waits for its document's review: a newer open need not wait for it, since
    // all it will do is remove its snapshot when the review ends.
    bool openTaskAwaitsReview_ = false;
    std::vector<MainTask<>> supersededOpens_;
    std::vector<MainTask<>> tasks_; // session discards and saves
    MainTask<> planningTask_;
    Subscription sessionProgress_;
    // The verified signatures of the session that the last successful save holds.
    std::size_t savedResultCount_ = 0;
};

} // namespace tesk::app
