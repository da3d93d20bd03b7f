#include "app/model/document/DocumentLifecycleCoordinator.hpp"

#include "app/model/kit/UiText.hpp"
#include "support/DocumentPublicationError.hpp"

#include <QChar>
#include <QDir>
#include <QString>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace tesk::app {

namespace {

// The opened document's permission bits and group, while the file at its place is still that
// document: the saved copy takes them.
std::optional<DocumentAccess> accessOf(const std::filesystem::path& source, const DocumentFileIdentity& identity) {
    struct stat info {};
    if (source.empty() || ::stat(source.c_str(), &info) != 0 || DocumentFileIdentity::of(info) != identity) {
        return std::nullopt;
    }
    return DocumentAccess{static_cast<mode_t>(info.st_mode & 07777), info.st_gid};
}

// A name that names nothing a person finds again: its stem (before the extension) empty, or only
// spaces of any kind (a no-break space pasted from a web page), control or invisible format
// characters, or dots (a hidden file of dots). The dialog's default suffix makes " .pdf" of a
// space typed over the offered name.
bool namesNothing(const std::string& name) {
    const QString stem = QString::fromStdString(name.substr(0, name.rfind('.')));
    for (const QChar c : stem) {
        const QChar::Category category = c.category();
        if (!c.isSpace() && c != u'.' && category != QChar::Other_Control && category != QChar::Other_Format) {
            return false;
        }
    }
    return true;
}

// The user's documents folder (XDG_DOCUMENTS_DIR), or the home folder where it does not exist.
std::filesystem::path documentsFolder() {
    std::filesystem::path folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
    }
    return folder;
}

} // namespace

std::filesystem::path DocumentLifecycleCoordinator::saveDialogFolder(const std::filesystem::path& preferred,
                                                                     const std::optional<std::filesystem::path>& refused,
                                                                     const std::filesystem::path& documents) {
    if (preferred.empty()) {
        return refused ? documents : preferred;
    }
    if ((refused && *refused == preferred) || ::access(preferred.c_str(), W_OK | X_OK) != 0) {
        return documents;
    }
    return preferred;
}

std::string DocumentLifecycleCoordinator::saveDialogNote(const std::filesystem::path& preferred, const std::filesystem::path& folder) {
    if (preferred.empty() || folder == preferred) {
        return {};
    }
    // The one reason it opens elsewhere: a save cannot go into the opened document's folder.
    return uiTextWithKey("document-shell.save-dialog-elsewhere",
                         "The folder of the opened document, %@, cannot be written, so this dialog opens in %@.",
                         {preferred.string(), folder.string()});
}

DocumentLifecycleCoordinator::DocumentLifecycleCoordinator(MainExecutor& executor, std::shared_ptr<DocumentWorkspace> workspace,
                                                           std::shared_ptr<DocumentSelecting> documentSelector,
                                                           std::shared_ptr<PublicationDestinationSelecting> destinationSelector,
                                                           DocumentPublisher publisher)
    : executor_(executor), workspace_(std::move(workspace)), documentSelector_(std::move(documentSelector)),
      destinationSelector_(std::move(destinationSelector)), publisher_(std::move(publisher)) {}

MainTask<DocumentSnapshot> DocumentLifecycleCoordinator::importDocument() {
    const std::filesystem::path remembered = documentSelector_->rememberedFolder();
    const std::filesystem::path documents = documentsFolder();
    // The folder, when it is one: the current folder stands for none remembered, as in Qt's dialog.
    auto lookUp = [remembered] {
        std::error_code error;
        std::filesystem::path folder = remembered.empty() ? std::filesystem::current_path(error) : remembered;
        return !folder.empty() && std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path();
    };
    auto look = [saves = saves_, lookUp](std::stop_token) { return answerInTime(saves, lookUp); };
    const std::optional<std::filesystem::path> answered = co_await offMain(executor_, runner_, look);
    std::filesystem::path folder = documents;
    std::string note;
    if (!answered) {
        const std::string silent = remembered.empty() ? QDir::currentPath().toStdString() : remembered.string();
        note = uiTextWithKey("document-shell.open-dialog-unanswered", "The folder %@ does not answer, so this dialog opens in %@.",
                             {silent, documents.string()});
    } else if (!answered->empty()) {
        folder = *answered;
    }
    const std::optional<std::filesystem::path> url = co_await documentSelector_->chooseDocument(folder, note);
    if (!url) {
        throw TeskCancellationError(TeskCancellationError::Origin::user);
    }
    co_return co_await importDocument(*url);
}

MainTask<DocumentSnapshot> DocumentLifecycleCoordinator::importDocument(std::filesystem::path url) {
    auto copy = [workspace = workspace_, url](std::stop_token) { return workspace->importSnapshot(url); };
    DocumentSnapshot snapshot = co_await offMain(executor_, runner_, copy);
    sources_[snapshot.url] = url;
    co_return snapshot;
}

std::optional<std::filesystem::path> DocumentLifecycleCoordinator::sourceOf(const DocumentSnapshot& snapshot) const {
    const auto found = sources_.find(snapshot.url);
    return found == sources_.end() ? std::nullopt : std::optional(found->second);
}

MainTask<StagedDocument> DocumentLifecycleCoordinator::stage(SignedDocumentBytes bytes, std::string suggestedFileName) {
    // The work is copied to its thread: it holds the bytes shared, never a copy of them.
    auto write = [workspace = workspace_, bytes = std::move(bytes), suggestedFileName](std::stop_token) {
        return workspace->stage(*bytes, suggestedFileName);
    };
    co_return co_await offMain(executor_, runner_, write);
}

MainTask<bool> DocumentLifecycleCoordinator::removeSnapshot(DocumentSnapshot snapshot) {
    sources_.erase(snapshot.url);
    auto remove = [workspace = workspace_, snapshot](std::stop_token) { return workspace->discardSnapshot(snapshot); };
    co_return co_await offMain(executor_, runner_, remove);
}

MainTask<PublishedDocument> DocumentLifecycleCoordinator::publish(StagedDocument staged, DocumentSnapshot snapshot) {
    const std::filesystem::path source = sourceOf(snapshot).value_or("");
    const std::filesystem::path beside = source.parent_path();
    const std::filesystem::path documents = documentsFolder();
    // Whether the folder can be written, and the name to offer there: offered a name that is
    // taken, the person would only be asked to replace that file.
    auto look = [saves = saves_, look = SaveLook{source, snapshot.sourceIdentity, unwritableFolder_, documents, staged.suggestedFileName}](
                    std::stop_token) { return placeInTime(saves, look); };
    std::optional<SaveDialogPlace> found = co_await offMain(executor_, runner_, look);
    std::string note;
    if (found) {
        note = saveDialogNote(beside, found->folder);
    } else {
        // The dialog looks at the names of the folder it shows from the main thread: one that
        // does not answer (a share gone away) would hold the whole window.
        found = SaveDialogPlace{documents, staged.suggestedFileName, std::nullopt};
        note = uiTextWithKey("document-shell.save-dialog-unanswered",
                             "The folder of the opened document, %@, does not answer, so this dialog opens in %@.",
                             {(beside.empty() ? documents : beside).string(), documents.string()});
    }
    const std::optional<ChosenPublicationDestination> chosen =
        co_await destinationSelector_->chooseDestination(found->name, found->folder, note);
    std::optional<DocumentPublicationDestination> destination;
    if (chosen) {
        if (namesNothing(chosen->destination.fileName)) {
            // Refused as the publisher refuses a name it cannot create, before anything is written.
            throw DocumentPublicationError(DocumentPublicationErrorReason::destinationNameUnsafe);
        }
        destination = chosen->destination;
    }
    // The publisher answers no destination with the user's cancellation and writes nothing.
    auto save = [publisher = publisher_, staged, destination, input = snapshot.sourceIdentity, access = found->access,
                 saves = saves_](std::stop_token) {
        const SaveUnderWay counted(*saves);
        return publisher.publish(staged, destination, input, access, saves->stop.get_token());
    };
    try {
        PublishedDocument published = co_await offMain(executor_, runner_, save);
        unwritableFolder_.reset();
        co_return published;
    } catch (const DocumentPublicationError& error) {
        if (error.reason == DocumentPublicationErrorReason::destinationNotWritable && destination) {
            unwritableFolder_ = destination->directoryUrl;
        }
        throw;
    }
}

template <typename Look>
std::optional<std::invoke_result_t<Look>> DocumentLifecycleCoordinator::answerInTime(const std::shared_ptr<Saves>& saves, Look look) {
    using Found = std::invoke_result_t<Look>;
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        std::optional<Found> found;
    };
    auto answer = std::make_shared<Answer>();
    {
        const std::lock_guard lock(saves->mutex);
        if (saves->ended) {
            return std::nullopt;
        }
        ++saves->lookups;
    }
    // A thread of its own rather than a task of the runner, which would wait for it at its end:
    // a folder that does not answer (a share gone away) holds the look until it does.
    auto lookUp = [saves, answer, look = std::move(look)] {
        Found found = look();
        {
            const std::lock_guard lock(answer->mutex);
            answer->found = std::move(found);
        }
        answer->given.notify_all();
        const std::lock_guard lock(saves->mutex);
        --saves->lookups;
        saves->changed.notify_all();
    };
    try {
        std::thread(std::move(lookUp)).detach();
    } catch (const std::system_error&) {
        const std::lock_guard lock(saves->mutex);
        --saves->lookups;
        return std::nullopt;
    }
    std::unique_lock lock(answer->mutex);
    if (!answer->given.wait_for(lock, folderLookupWait, [&answer] { return answer->found.has_value(); })) {
        return std::nullopt;
    }
    return answer->found;
}

std::optional<DocumentLifecycleCoordinator::SaveDialogPlace>
DocumentLifecycleCoordinator::placeInTime(const std::shared_ptr<Saves>& saves, const SaveLook& look) {
    {
        const std::lock_guard lock(saves->mutex);
        if (saves->ended) {
            return SaveDialogPlace{look.documents, look.name, std::nullopt};
        }
    }
    return answerInTime(saves, [look] {
        std::filesystem::path folder = saveDialogFolder(look.source.parent_path(), look.refused, look.documents);
        if (folder.empty()) {
            // The opened document's place is unknown: the dialog is given a folder all the same,
            // or it would go where it was last, a folder nobody looked at.
            folder = look.documents;
        }
        SaveDialogPlace found{folder, look.name, accessOf(look.source, look.identity)};
        try {
            found.name = DocumentPublisher::freeFileName(found.folder, look.name);
        } catch (...) {
            // The plain name, as for a folder that cannot be looked into.
        }
        return found;
    });
}

DocumentLifecycleCoordinator::SaveUnderWay::SaveUnderWay(Saves& saves) : saves_(saves) {
    const std::lock_guard lock(saves_.mutex);
    if (saves_.ended) {
        throw TeskCancellationError(TeskCancellationError::Origin::system);
    }
    ++saves_.underWay;
}

DocumentLifecycleCoordinator::SaveUnderWay::~SaveUnderWay() {
    const std::lock_guard lock(saves_.mutex);
    --saves_.underWay;
    saves_.changed.notify_all();
}

bool DocumentLifecycleCoordinator::endSaves(std::chrono::milliseconds wait) {
    std::unique_lock lock(saves_->mutex);
    saves_->ended = true;
    const auto none = [this] { return saves_->underWay == 0; };
    if (!saves_->changed.wait_for(lock, wait, none)) {
        saves_->stop.request_stop();
        if (!saves_->changed.wait_for(lock, wait, none)) {
            return false;
        }
    }
    return saves_->lookups == 0;
}

} // namespace tesk::app
