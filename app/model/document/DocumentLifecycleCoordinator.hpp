#pragma once

// Joins the user's file choices to the private workspace and the publisher: brings a chosen PDF
// into the workspace as a private snapshot, stages signed bytes, and saves a staged document
// where the user chooses. Workspace work runs on threads of its own runner while the calling
// task waits; the workspace lets one operation run at a time. Keeps no per-document state.

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/OpenDocument.hpp"
#include "platform/TeskError.hpp"
#include "support/DocumentPublisher.hpp"
#include "support/DocumentWorkspace.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

namespace tesk::app {

enum class MissingDocumentErrorReason { documentMissing };

constexpr auto teskRawValueTable(MissingDocumentErrorReason) {
    return std::to_array<RawValueEntry<MissingDocumentErrorReason>>({{MissingDocumentErrorReason::documentMissing, "source-unreadable"}});
}

// A document to open (named on the command line, dropped, chosen) that is not there; the message
// names it, as the person may have mistyped it. Its code is the import's own for a file it could not
// read, as support codes and diagnostics records have always said it.
class MissingDocumentError final : public TeskReasonError<MissingDocumentErrorReason, TeskErrorDomain::io> {
public:
    using Reason = MissingDocumentErrorReason;
    explicit MissingDocumentError(std::filesystem::path file)
        : TeskReasonError(MissingDocumentErrorReason::documentMissing), file(std::move(file)) {}
    std::string userMessage() const override;

    std::filesystem::path file;
};

enum class UnreadableDocumentErrorReason { documentUnreadable };

constexpr auto teskRawValueTable(UnreadableDocumentErrorReason) {
    return std::to_array<RawValueEntry<UnreadableDocumentErrorReason>>({{UnreadableDocumentErrorReason::documentUnreadable, "source-unreadable"}});
}

// A document to open that is there and could not be read (no permission to read it, a read
// error); the message names it and the system's reason, the code is the import's own.
class UnreadableDocumentError final : public TeskReasonError<UnreadableDocumentErrorReason, TeskErrorDomain::io> {
public:
    using Reason = UnreadableDocumentErrorReason;
    UnreadableDocumentError(std::filesystem::path file, int errorNumber)
        : TeskReasonError(UnreadableDocumentErrorReason::documentUnreadable), file(std::move(file)), errorNumber(errorNumber) {}
    std::string userMessage() const override;

    std::filesystem::path file;
    // The system's error number; 0 when none stands behind the failure.
    int errorNumber = 0;
};

struct ChosenPublicationDestination {
    DocumentPublicationDestination destination;
    std::filesystem::path chosenUrl; // the file the save dialog returned

    friend bool operator==(const ChosenPublicationDestination&, const ChosenPublicationDestination&) = default;
};

// Chooses the document to open, in `folder` (one that answered a look); nothing when the user
// cancelled. `note`, when not empty, says why the dialog opens there and not where it was last.
class DocumentSelecting {
public:
    virtual ~DocumentSelecting() = default;
    // The folder the dialog would go back to by itself (where the file dialogs were last);
    // empty when none.
    virtual std::filesystem::path rememberedFolder() { return {}; }
    virtual MainTask<std::optional<std::filesystem::path>> chooseDocument(std::filesystem::path folder, std::string note) = 0;
};

// Chooses where to save a signed document, offering the suggested name in `folder` (one that
// answered a look); nothing when the user cancelled. `note`,
// when not empty, says why the dialog opens elsewhere than beside the opened document. `original`
// is the opened document's file, which is never written over: a chooser refuses it at once.
class PublicationDestinationSelecting {
public:
    virtual ~PublicationDestinationSelecting() = default;
    // Begins reading, without waiting for it, what the chooser reads as it is made (from the
    // configuration folder): the documents folder's place is read from there meanwhile, and a
    // silent folder holds the window one bound, not two.
    virtual void beginReading() {}
    virtual MainTask<std::optional<ChosenPublicationDestination>> chooseDestination(std::string suggestedFileName,
                                                                                   std::filesystem::path folder, std::string note,
                                                                                   DocumentFileIdentity original) = 0;
};

class DocumentLifecycleCoordinator {
public:
    DocumentLifecycleCoordinator(MainExecutor& executor, std::shared_ptr<DocumentWorkspace> workspace,
                                 std::shared_ptr<DocumentSelecting> documentSelector,
                                 std::shared_ptr<PublicationDestinationSelecting> destinationSelector,
                                 DocumentPublisher publisher);
    DocumentLifecycleCoordinator(const DocumentLifecycleCoordinator&) = delete;
    DocumentLifecycleCoordinator& operator=(const DocumentLifecycleCoordinator&) = delete;

    DocumentWorkspace& workspace() const noexcept { return *workspace_; }
    const std::shared_ptr<DocumentWorkspace>& sharedWorkspace() const noexcept { return workspace_; }

    // The document selector's choice, imported; TeskCancellationError(user) when it chose
    // nothing. Its dialog opens in the folder it remembers (else the current folder) once that
    // has answered a look off the main thread within folderLookupWait; else in the documents
    // folder, else home (each looked at in the same while), else on none, saying so when a
    // folder has not answered (a share gone away): the dialog looks at its folder from the main
    // thread, and would hold the whole window.
    MainTask<DocumentSnapshot> importDocument();
    // Throws what the workspace throws.
    MainTask<DocumentSnapshot> importDocument(std::filesystem::path url);
    // The file an open snapshot was imported from; none once it is removed.
    std::optional<std::filesystem::path> sourceOf(const DocumentSnapshot& snapshot) const;
    // Throws what the workspace throws.
    MainTask<StagedDocument> stage(SignedDocumentBytes bytes, std::string suggestedFileName);
    // Whether the snapshot's file was removed.
    MainTask<bool> removeSnapshot(DocumentSnapshot snapshot);
    // How long the save dialog waits for its folder to tell which names are taken.
    static constexpr std::chrono::milliseconds folderLookupWait = folderLookWait;

    // Lets the user choose a destination and publishes there, never over the opened file.
    // TeskCancellationError(user) when the user chose nothing (nothing is written); otherwise
    // the publisher's errors, unchanged. The dialog opens beside the opened document, or in the
    // documents folder when that folder cannot be written or a save into the folder last chosen
    // was refused for that reason; it offers the staged name, or its first numbered variant that
    // names nothing in that folder. These, and the opened document's access that the copy takes,
    // are looked up off the main thread; when the folder has not answered within
    // folderLookupWait (a share gone away), the dialog opens in the documents folder instead
    // (else home, else none; each looked at in the same while), saying why, and offers the free
    // name there, and the copy takes the default access; the look is left to itself.
    MainTask<PublishedDocument> publish(StagedDocument staged, DocumentSnapshot snapshot);
    // Where the save dialog opens: `preferred` (the opened document's folder) unless it cannot
    // be written, is the folder a save was last refused in, or is unknown and a save was
    // refused; then `documents`.
    static std::filesystem::path saveDialogFolder(const std::filesystem::path& preferred,
                                                  const std::optional<std::filesystem::path>& refused,
                                                  const std::filesystem::path& documents);
    // What the dialog says when it opens in `folder` instead of `preferred`; empty otherwise.
    static std::string saveDialogNote(const std::filesystem::path& preferred, const std::filesystem::path& folder);

    // At the program's end, from the main thread: no save begins any more, and one under way
    // has `wait` to finish; one that has not finished by then is stopped (a copy to another
    // file system removes what it wrote) and waited for as long again. A look into a folder for a
    // free name is not waited for: it leaves nothing behind. Whether neither a save nor such a
    // look is under way any more (else the process must end without waiting for its threads).
    bool endSaves(std::chrono::milliseconds wait);

private:
    // The saves under way, shared with their work.
    struct Saves {
        std::mutex mutex;
        std::condition_variable changed;
        int underWay = 0;
        int lookups = 0; // looks into a folder for a free name, on threads of their own
        bool ended = false;
        std::stop_source stop;
    };
    // Counts a save's work while it runs; refuses to begin once the saves have ended.
    class SaveUnderWay {
    public:
        explicit SaveUnderWay(Saves& saves);
        ~SaveUnderWay();
        SaveUnderWay(const SaveUnderWay&) = delete;
        SaveUnderWay& operator=(const SaveUnderWay&) = delete;

    private:
        Saves& saves_;
    };

    // What a save looks up in the opened document's folder before its dialog opens.
    struct SaveLook {
        std::filesystem::path source; // the opened document; empty when unknown
        DocumentFileIdentity identity;
        std::optional<std::filesystem::path> refused; // see saveDialogFolder
        std::filesystem::path documents; // the documents folder's place, not looked at yet
        std::filesystem::path home;
        std::string name; // the staged name
    };
    // Where the dialog opens, the name it offers there, and the opened document's permission
    // bits and group for the copy saved.
    struct SaveDialogPlace {
        std::filesystem::path folder;
        std::string name;
        std::optional<DocumentAccess> access;
    };
    // Looked at together: the dialog's folder, the free name there and the document's access (the
    // documents folder, the staged name and no access alone once the saves have ended); then the
    // documents folder and home with the free name in each (an empty folder where one is not a
    // folder). None for each that has not answered within folderLookupWait.
    static std::vector<std::optional<SaveDialogPlace>> placesInTime(const std::shared_ptr<Saves>& saves, const SaveLook& look);
    // What each look gives, each on a thread of its own counted among the saves' looks; none for
    // each that has not given it within folderLookupWait, and for all once the saves have ended.
    template <typename Found>
    static std::vector<std::optional<Found>> answersInTime(const std::shared_ptr<Saves>& saves, std::vector<std::function<Found()>> looks);

    MainExecutor& executor_;
    std::shared_ptr<DocumentWorkspace> workspace_;
    std::shared_ptr<DocumentSelecting> documentSelector_;
    std::shared_ptr<PublicationDestinationSelecting> destinationSelector_;
    DocumentPublisher publisher_;
    std::shared_ptr<Saves> saves_ = std::make_shared<Saves>();
    TaskRunner runner_;
    // The file each open snapshot was imported from, by the snapshot's work file.
    std::map<std::filesystem::path, std::filesystem::path> sources_;
    // The folder the last save was refused in because it cannot be written; none after a save.
    std::optional<std::filesystem::path> unwritableFolder_;
};

} // namespace tesk::app
