#include "app/model/document/DocumentLifecycleCoordinator.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "support/DocumentPublicationError.hpp"

#include <QChar>
#include <QDir>
#include <QString>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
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
// space typed over the offered name. Judged by code point: one outside the Basic Multilingual
// Plane is two UTF-16 units, neither of them of its category.
bool namesNothing(const std::string& name) {
    const QString stem = QString::fromStdString(name.substr(0, name.rfind('.')));
    for (const char32_t c : stem.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (!QChar::isSpace(c) && c != U'.' && category != QChar::Other_Control && category != QChar::Other_Format) {
            return false;
        }
    }
    return true;
}

// What a look finds at `folder`: itself when it is a folder, else nothing.
std::filesystem::path folderIfOne(const std::filesystem::path& folder) {
    std::error_code error;
    return !folder.empty() && std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path();
}

// The places a dialog falls back to, read from the user's settings without a look: the documents
// folder (XDG_DOCUMENTS_DIR, read off the main thread), then the home folder.
std::filesystem::path documentsPlaceInTime() { return standardPlaceInTime(StandardPlace::documents); }
std::filesystem::path homePlace() { return QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString(); }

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
    // The documents folder's place is read meanwhile: both from the configuration folder, which may
    // not answer, and waited for within one bound, not one after the other.
    (void)standardPlaceInTime(StandardPlace::documents, std::chrono::milliseconds(0));
    const std::filesystem::path remembered = documentSelector_->rememberedFolder();
    // The remembered folder (the current folder stands for none, as in Qt's dialog), the
    // documents folder and home, looked at together.
    const std::vector<std::filesystem::path> places{remembered, documentsPlaceInTime(), homePlace()};
    auto look = [saves = saves_, places](std::stop_token) {
        std::vector<std::function<std::filesystem::path()>> looks;
        looks.emplace_back([remembered = places[0]] {
            std::error_code error;
            return folderIfOne(remembered.empty() ? std::filesystem::current_path(error) : remembered);
        });
        for (std::size_t at = 1; at < places.size(); ++at) {
            looks.emplace_back([place = places[at]] { return folderIfOne(place); });
        }
        return answersInTime(saves, std::move(looks));
    };
    const std::vector<std::optional<std::filesystem::path>> answered = co_await offMain(executor_, runner_, look);
    // The first that answered as a folder; the first before it that did not answer is named.
    std::filesystem::path folder;
    std::string silent;
    for (std::size_t at = 0; at < places.size() && folder.empty(); ++at) {
        if (answered[at]) {
            folder = *answered[at];
        } else if (silent.empty()) {
            silent = at == 0 && remembered.empty() ? QDir::currentPath().toStdString() : places[at].string();
        }
    }
    std::string note;
    if (!silent.empty()) {
        note = folder.empty() ? uiTextWithKey("document-shell.open-dialog-unanswered-everywhere",
                                              "The folder %@ does not answer, and neither your documents folder nor your home "
                                              "folder can be opened, so this dialog shows the computer's folders.",
                                              {silent})
                              : uiTextWithKey("document-shell.open-dialog-unanswered",
                                              "The folder %@ does not answer, so this dialog opens in %@.", {silent, folder.string()});
    }
    const std::optional<std::filesystem::path> url = co_await documentSelector_->chooseDocument(folder, note);
    if (!url) {
        throw TeskCancellationError(TeskCancellationError::Origin::user);
    }
    co_return co_await importDocument(*url);
}

MainTask<DocumentSnapshot> DocumentLifecycleCoordinator::importDocument(std::filesystem::path url) {
    auto copy = [workspace = workspace_, url](std::stop_token) {
        try {
            return workspace->importSnapshot(url);
        } catch (const DocumentImportError& failure) {
            std::error_code error;
            if (std::filesystem::status(url, error).type() == std::filesystem::file_type::not_found) {
                throw MissingDocumentError(url);
            }
            if (failure.reason == DocumentImportErrorReason::sourceUnreadable) {
                throw UnreadableDocumentError(url, failure.errorNumber);
            }
            throw;
        }
    };
    DocumentSnapshot snapshot = co_await offMain(executor_, runner_, copy);
    sources_[snapshot.url] = url;
    co_return snapshot;
}

std::string MissingDocumentError::userMessage() const {
    return uiTextWithKey("document-shell.document-missing", "There is no file \"%@\". Nothing was opened.", {file.string()});
}

std::string UnreadableDocumentError::userMessage() const {
    std::string why;
    switch (errorNumber) {
    case 0:
        return uiTextWithKey("document-shell.document-unreadable", "Tesk could not read the file \"%@\". Nothing was opened.",
                             {file.string()});
    case EACCES:
    case EPERM:
        why = uiText("you have no permission to read it");
        break;
    case EIO:
        why = uiText("the disk or network share reported a read error");
        break;
    default:
        // The error's name (ELOOP ...) reads the same in every language.
        const char* name = ::strerrorname_np(errorNumber);
        why = uiTextWithKey("document-shell.system-error", "system error %@",
                            {name ? std::string(name) : std::to_string(errorNumber)});
    }
    return uiTextWithKey("document-shell.document-unreadable-because", "Tesk could not read the file \"%@\": %@. Nothing was opened.",
                         {file.string(), why});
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
    destinationSelector_->beginReading();
    // Whether the folder can be written, and the name to offer there: offered a name that is
    // taken, the person would only be asked to replace that file.
    auto look = [saves = saves_, look = SaveLook{source, snapshot.sourceIdentity, unwritableFolder_, documentsPlaceInTime(), homePlace(),
                                                 staged.suggestedFileName}](std::stop_token) { return placesInTime(saves, look); };
    const std::vector<std::optional<SaveDialogPlace>> places = co_await offMain(executor_, runner_, look);
    std::optional<SaveDialogPlace> found = places[0];
    std::string note;
    if (found) {
        note = saveDialogNote(beside, found->folder);
    } else {
        // The dialog looks at the names of the folder it shows from the main thread: one that
        // does not answer (a share gone away) would hold the whole window. The documents folder,
        // else home, else none.
        for (std::size_t at = 1; at < places.size() && !found; ++at) {
            if (places[at] && !places[at]->folder.empty()) {
                found = places[at];
            }
        }
        const std::string silent = (beside.empty() ? documentsPlaceInTime() : beside).string();
        if (found) {
            note = uiTextWithKey("document-shell.save-dialog-unanswered",
                                 "The folder of the opened document, %@, does not answer, so this dialog opens in %@.",
                                 {silent, found->folder.string()});
        } else {
            found = SaveDialogPlace{{}, staged.suggestedFileName, std::nullopt};
            note = uiTextWithKey("document-shell.save-dialog-unanswered-everywhere",
                                 "The folder of the opened document, %@, does not answer, and neither your documents folder nor "
                                 "your home folder can be opened, so this dialog shows the computer's folders.",
                                 {silent});
        }
    }
    const std::optional<ChosenPublicationDestination> chosen =
        co_await destinationSelector_->chooseDestination(found->name, found->folder, note, snapshot.sourceIdentity);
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

template <typename Found>
std::vector<std::optional<Found>> DocumentLifecycleCoordinator::answersInTime(const std::shared_ptr<Saves>& saves,
                                                                            std::vector<std::function<Found()>> looks) {
    {
        const std::lock_guard lock(saves->mutex);
        if (saves->ended) {
            return std::vector<std::optional<Found>>(looks.size());
        }
        saves->lookups += static_cast<int>(looks.size());
    }
    // Threads of their own rather than tasks of the runner, which would wait for them at its end:
    // a folder that does not answer (a share gone away) holds its look until it does.
    return answersWithin(std::move(looks), folderLookupWait, [saves] {
        const std::lock_guard lock(saves->mutex);
        --saves->lookups;
        saves->changed.notify_all();
    });
}

std::vector<std::optional<DocumentLifecycleCoordinator::SaveDialogPlace>>
DocumentLifecycleCoordinator::placesInTime(const std::shared_ptr<Saves>& saves, const SaveLook& look) {
    {
        const std::lock_guard lock(saves->mutex);
        if (saves->ended) {
            return {SaveDialogPlace{look.documents, look.name, std::nullopt}};
        }
    }
    // The free name in a folder that answered; the plain name where it cannot be looked into.
    const auto freeName = [name = look.name](const std::filesystem::path& folder) {
        try {
            return DocumentPublisher::freeFileName(folder, name);
        } catch (...) {
            return name;
        }
    };
    std::vector<std::function<SaveDialogPlace()>> looks;
    looks.emplace_back([look, freeName] {
        const std::filesystem::path documents = folderIfOne(look.documents).empty() ? look.home : look.documents;
        std::filesystem::path folder = saveDialogFolder(look.source.parent_path(), look.refused, documents);
        if (folder.empty()) {
            // The opened document's place is unknown: the dialog is given a folder all the same,
            // or it would go where it was last, a folder nobody looked at.
            folder = documents;
        }
        return SaveDialogPlace{folder, freeName(folder), accessOf(look.source, look.identity)};
    });
    for (const std::filesystem::path& place : {look.documents, look.home}) {
        looks.emplace_back([place, freeName] {
            const std::filesystem::path folder = folderIfOne(place);
            return SaveDialogPlace{folder, folder.empty() ? std::string() : freeName(folder), std::nullopt};
        });
    }
    return answersInTime(saves, std::move(looks));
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
