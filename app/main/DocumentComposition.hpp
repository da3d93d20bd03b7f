#pragma once

// The live document side of the program: the private workspace under the application folder,
// the lifecycle coordinator with the file dialogs and the publisher, the start-up sweep of
// abandoned work folders, the trusted-list snapshot decoded once off the main thread, the card
// object, and the shell model. Without a workspace only the fatal window is made and nothing
// starts.

#include "app/model/document/DocumentShellModel.hpp"
#include "app/model/planning/SignaturePlanModel.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"
#include "platform/token/PlatformTokenModule.hpp"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace tesk::app {

// The workspace under <application folder>/Work; nothing when either cannot be made.
std::shared_ptr<DocumentWorkspace> makeDocumentWorkspace();

class LiveDocumentSide {
public:
    static constexpr double staleWorkFolderAge = 60.0; // seconds
    static constexpr std::chrono::milliseconds shutDownWait{2000};

    // `dialogParent` owns the file dialogs.
    LiveDocumentSide(MainExecutor& executor, QWidget* dialogParent);
    ~LiveDocumentSide();
    LiveDocumentSide(const LiveDocumentSide&) = delete;
    LiveDocumentSide& operator=(const LiveDocumentSide&) = delete;

    DocumentShellModel& model() noexcept { return *model_; }
    bool hasWorkspace() const noexcept { return workspace_ != nullptr; }
    // The card, made once and handed to whatever signs; it loads its module on first use.
    const std::shared_ptr<PlatformTokenModule>& card() const noexcept { return card_; }

    // Lets a save under way finish within `wait`, else stops it so that it leaves nothing
    // behind; false when it still runs (see DocumentLifecycleCoordinator::endSaves).
    bool endSaves(std::chrono::milliseconds wait = shutDownWait);
    // Removes this run's work folder on a thread of its own, waiting at most `wait`; false when
    // it did not finish in time (the folder is then left for a later run's sweep).
    bool closeWorkspace(std::chrono::milliseconds wait = shutDownWait);
    const std::shared_ptr<DocumentWorkspace>& workspace() const noexcept { return workspace_; }
    // Once everything that read the snapshot has gone (the page images, a signing session: the
    // window's views hold them), removes the work folder the close left where the file system
    // kept the snapshot, open as it was unlinked, under a hidden name beside it (FUSE, NFS).
    // On a thread of its own, trying for `wait` at most; true when the folder is gone.
    static bool removeWhatCloseLeft(const std::shared_ptr<DocumentWorkspace>& workspace,
                                    std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

    // The card identities of a document: the chooser's certificates.
    std::shared_ptr<SigningIdentityModel> makeIdentityModel(const DocumentReview& review);

private:
    MainTask<> sweep();
    std::shared_ptr<SignaturePlanEditing> makePlan(const SignaturePlanMaterial& material);
    // A session over the plan's own identity and plan models, with the live time-stamp and
    // evidence services of the identities' signing environment.
    std::shared_ptr<SigningSessionControl> makeSigningSession(const std::shared_ptr<OpenDocument>& document,
                                                              SignaturePlanEditing& plan, std::vector<SignatureJob> jobs);
    static SignaturePlanModel::Parts planParts(const SignaturePlanMaterial& material);

    MainExecutor& executor_;
    std::shared_ptr<DocumentWorkspace> workspace_;
    std::shared_ptr<PlatformTokenModule> card_;
    TaskRunner background_; // before the tasks and the model: they go first
    std::unique_ptr<DocumentShellModel> model_;
    MainTask<> sweepTask_;
};

} // namespace tesk::app
