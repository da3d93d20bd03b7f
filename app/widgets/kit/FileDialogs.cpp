#include "app/widgets/kit/FileDialogs.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/defaults/PlatformUserDefaults.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <atomic>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <numeric>

namespace tesk::app {

namespace {

const QString lastVisitedKey = QStringLiteral("FileDialog/lastVisited");
const QString viewModeKey = QStringLiteral("FileDialog/viewMode");
const QString shortcutsKey = QStringLiteral("FileDialog/shortcuts");
const QString historyKey = QStringLiteral("FileDialog/history");
const QString sidebarWidthKey = QStringLiteral("FileDialog/sidebarWidth");

// A look that answers within a frame is waited for on the main thread; a later one is not.
constexpr std::chrono::milliseconds aFrame{16};
// A typed path has stopped changing once no key came for this long.
constexpr std::chrono::milliseconds typingPause{200};

// The stored state's folder made private (0700), as Tesk's settings are, with its file made 0600
// before Qt writes it (Qt's write keeps the mode of the file it replaces), and its lock, taken: the
// lock's descriptor, or -1 where there is none (a folder that cannot be made or locked).
int privateFileLocked(const std::filesystem::path& folder) {
    // Tesk's own folder and this one made private, as the settings store makes its own.
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path().parent_path(), error);
    (void)::mkdir(folder.parent_path().c_str(), 0700);
    (void)::mkdir(folder.c_str(), 0700);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        return -1;
    }
    if ((status.st_mode & 077) != 0) {
        (void)::chmod(folder.c_str(), 0700);
    }
    if (const int file = ::open((folder / "QtProject.conf").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); file >= 0) {
        (void)::fchmod(file, 0600);
        ::close(file);
    }
    const int held = ::open((folder / "QtProject.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (held >= 0 && ::flock(held, LOCK_EX) != 0) {
        ::close(held);
        return -1;
    }
    return held;
}

std::filesystem::path storedStateFile() {
    const std::filesystem::path folder = fileDialogStateFolder();
    return folder.empty() ? folder : folder / "QtProject.conf";
}

QVariantMap everyValueOf(const QSettings& settings) {
    QVariantMap values;
    for (const QString& key : settings.allKeys()) {
        values.insert(key, settings.value(key));
    }
    return values;
}

// The person's state of Tesk's dialogs, which only the program writes, whole: a silent sidebar
// entry stays in it whatever ends the program. It is read off the main thread for each dialog,
// waited for within the bound the dialogs' folders are, and what was read last is held in memory;
// a dialog's end hands its change to a thread of its own, which makes it to what the file then
// holds and writes it whole, in one write. A configuration folder on a share gone away holds no
// step of a dialog: the dialog is made from what was read last, with the changes not yet written,
// and each change is written once the folder answers again.
class KeptDialogState : public std::enable_shared_from_this<KeptDialogState> {
public:
    // A change to the stored state, made once to what was read and again to what is written:
    // made twice, it gives the same.
    using Change = std::function<void(QVariantMap&)>;

    explicit KeptDialogState(std::filesystem::path file) : file_(std::move(file)) {}

    // The state of the file the configuration folder now names (a test names others).
    static std::shared_ptr<KeptDialogState> now() {
        const std::filesystem::path file = storedStateFile();
        const std::lock_guard lock(everyMutex());
        std::vector<std::shared_ptr<KeptDialogState>>& made = every();
        if (made.empty() || made.back()->file_ != file) {
            made.push_back(std::make_shared<KeptDialogState>(file));
        }
        return made.back();
    }

    // Whether the writes of every state made so far ended within `wait`.
    static bool allWritten(std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        std::vector<std::shared_ptr<KeptDialogState>> made;
        {
            const std::lock_guard lock(everyMutex());
            made = every();
        }
        return std::all_of(made.begin(), made.end(), [until](const std::shared_ptr<KeptDialogState>& state) {
            return state->written(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(std::chrono::steady_clock::duration::zero(), until - std::chrono::steady_clock::now())));
        });
    }

    // What the file holds, read anew unless a read is under way, with the changes not yet written;
    // where the read has not answered within `wait` of its start, what was read last (nothing
    // before any read answered).
    QVariantMap state(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!reading_) {
            reading_ = true;
            readStarted_ = std::chrono::steady_clock::now();
            const int read = ++readsStarted_;
            reading_ = onACountedThread([self = shared_from_this(), read, writes = writesDone_] {
                QVariantMap found = self->read();
                const std::lock_guard lock(self->mutex_);
                self->reading_ = false;
                self->readsDone_ = read;
                // A write that ended meanwhile left what it wrote, which this read may predate.
                if (self->writesDone_ == writes) {
                    self->lastRead_ = std::move(found);
                }
                self->changed_.notify_all();
            });
        }
        const int awaited = readsStarted_;
        changed_.wait_until(lock, readStarted_ + wait, [this, awaited] { return readsDone_ >= awaited; });
        QVariantMap state = lastRead_.value_or(QVariantMap());
        for (const Change& change : unwritten_) {
            change(state);
        }
        return state;
    }

    void store(Change change) {
        const std::lock_guard lock(mutex_);
        unwritten_.push_back(std::move(change));
        if (!writing_) {
            writing_ = onACountedThread([self = shared_from_this()] { self->write(); });
        }
    }

    bool written(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [this] { return !writing_; });
    }

private:
    // Every state made, the current one last: a write of one made for another folder may still run.
    static std::mutex& everyMutex() {
        static auto* mutex = new std::mutex; // a write may outlast the process's end
        return *mutex;
    }
    static std::vector<std::shared_ptr<KeptDialogState>>& every() {
        static auto* made = new std::vector<std::shared_ptr<KeptDialogState>>;
        return *made;
    }

    QVariantMap read() const {
        return file_.empty() ? QVariantMap() : everyValueOf(QSettings(QString::fromStdString(file_.string()), QSettings::IniFormat));
    }

    void write() {
        std::unique_lock lock(mutex_);
        while (!unwritten_.empty()) {
            const std::vector<Change> changes = unwritten_;
            lock.unlock();
            // Another process's dialogs may write it too: each change is made to what the file
            // holds under the account's lock, so that neither loses the other's.
            const int held = file_.empty() ? -1 : privateFileLocked(file_.parent_path());
            QVariantMap whole = read();
            for (const Change& change : changes) {
                change(whole);
            }
            if (!file_.empty()) {
                QSettings file(QString::fromStdString(file_.string()), QSettings::IniFormat);
                file.clear();
                for (auto value = whole.begin(); value != whole.end(); ++value) {
                    file.setValue(value.key(), value.value());
                }
                file.sync();
                // The history of visited folders is the person's own, as Tesk's settings beside it.
                (void)::chmod(file_.c_str(), 0600);
            }
            if (held >= 0) {
                ::close(held);
            }
            lock.lock();
            unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(changes.size()));
            lastRead_ = std::move(whole);
            ++writesDone_;
        }
        writing_ = false;
        changed_.notify_all();
    }

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<QVariantMap> lastRead_;
    bool reading_ = false;
    std::chrono::steady_clock::time_point readStarted_;
    int readsStarted_ = 0;
    int readsDone_ = 0;
    int writesDone_ = 0;
    std::vector<Change> unwritten_;
    bool writing_ = false;
};

// Where Qt's dialogs keep their copy, which they read as they are made and write as they go, on the
// main thread: a folder of the process's own, never the configuration folder, which may be on a share
// gone away. It lies in the session's runtime folder (private and local) where there is one, else in
// the temporary folder; either way it is made 0700 and used only where it is this account's own real
// folder, never one that another account put at its name. Its process holds a lock on it (flock)
// as long as it runs; those whose lock no one holds, left by processes that ended without removing
// theirs, are removed. A process id alone tells nothing for certain: another process in a process
// namespace of its own may have it, and cannot be seen.
bool ownPrivateFolder(const std::filesystem::path& folder) {
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & 077) == 0;
}

// The folder, open and locked by this process (held to its end), or -1.
int lockedFolder(const std::filesystem::path& folder, bool wait) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0 && ::flock(descriptor, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

const std::string ownFolderPrefix = "tesk-file-dialogs-";

std::filesystem::path makeShownStateFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path base = runtime != nullptr && runtime[0] == '/' && ownPrivateFolder(runtime)
                                           ? std::filesystem::path(runtime)
                                           : std::filesystem::path(QDir::tempPath().toStdString());
    // The sweep and the making of a folder and its lock go one process at a time, where the
    // account's lock beside them can be had: no sweep sees a folder made and not yet locked.
    const std::filesystem::path sweepLock = base / (ownFolderPrefix + "sweep-" + std::to_string(::getuid()));
    const int sweeping = ::open(sweepLock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat lockStatus {};
    const bool sweepLocked = sweeping >= 0 && ::fstat(sweeping, &lockStatus) == 0 && lockStatus.st_uid == ::getuid() &&
                             (lockStatus.st_mode & 077) == 0 && ::flock(sweeping, LOCK_EX) == 0;
    if (sweepLocked) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            if (!name.starts_with(ownFolderPrefix) || name.size() == ownFolderPrefix.size() ||
                !std::isdigit(static_cast<unsigned char>(name[ownFolderPrefix.size()])) || !ownPrivateFolder(entry->path())) {
                continue;
            }
            if (const int unheld = lockedFolder(entry->path(), false); unheld >= 0) {
                std::error_code ignored;
                std::filesystem::remove_all(entry->path(), ignored);
                ::close(unheld);
            }
        }
    }
    std::filesystem::path made = base / (ownFolderPrefix + std::to_string(::getpid()));
    if (::mkdir(made.c_str(), 0700) != 0) {
        // The name is taken: by something not ours, or by a process of the same number in
        // another namespace. A folder of a name no one could foresee.
        std::string pattern = (base / (ownFolderPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        made = ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    // Held open, and so locked, until the process ends.
    if (!made.empty() && lockedFolder(made, true) < 0) {
        std::error_code ignored;
        std::filesystem::remove(made, ignored);
        made.clear();
    }
    if (sweeping >= 0) {
        ::close(sweeping);
    }
    return made;
}

const std::filesystem::path& shownStateFolder() {
    static const std::filesystem::path folder = makeShownStateFolder();
    static const struct RemovedAtTheEnd {
        ~RemovedAtTheEnd() { removeFileDialogsOwnFolder(); }
    } removed;
    return folder;
}

// What Qt's dialogs read as they are made and write at their end: the copy that
// keepFileDialogStateInTesksFolder placed in the process's own folder.
QSettings shownState() { return QSettings(QSettings::UserScope, QStringLiteral("QtProject")); }

// Values the same as the settings file writes them (an INI file reads a number back as text).
bool sameValue(const QVariant& one, const QVariant& other) {
    if (one.metaType() == other.metaType()) {
        return one == other;
    }
    if (one.metaType().id() == QMetaType::QStringList || other.metaType().id() == QMetaType::QStringList) {
        return one.toStringList() == other.toStringList();
    }
    return one.toString() == other.toString();
}

// The list the person left, as a change to what is stored now: each stored entry the dialog was not
// given (one that did not answer, one another process's dialog added, or all while the stored
// state had not answered) put back at its place, and each one it was given and the person kept but
// that is no longer stored (another process's dialog removed it) left out, where a list is stored
// at all (a new account's dialog is given Qt's own first sidebar).
QStringList withTheEntriesNotGiven(QStringList left, const std::optional<QStringList>& storedIfAny, const QStringList& given) {
    const QStringList stored = storedIfAny.value_or(QStringList());
    if (storedIfAny) {
        left.removeIf([&](const QString& entry) { return given.contains(entry) && !stored.contains(entry); });
    }
    for (int at = 0; at < stored.size(); ++at) {
        if (!given.contains(stored[at]) && !left.contains(stored[at])) {
            left.insert(std::min(at, static_cast<int>(left.size())), stored[at]);
        }
    }
    return left;
}

std::optional<QStringList> storedList(const QVariantMap& stored, const QString& key) {
    return stored.contains(key) ? std::optional(stored.value(key).toStringList()) : std::nullopt;
}

std::filesystem::path localPath(const QUrl& url) {
    return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString()) : std::filesystem::path();
}

QString urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); }

// A stored history entry: Qt writes URLs and reads them back as paths; either is taken.
QString historyPath(const QString& entry) {
    const QUrl url(entry);
    return url.isLocalFile() ? url.toLocalFile() : entry;
}


// History entries as URLs, as the program stores them.
QStringList historyUrls(const QStringList& entries) {
    QStringList urls;
    for (const QString& entry : entries) {
        const QString path = historyPath(entry);
        if (!path.isEmpty() && !urls.contains(QUrl::fromLocalFile(path).toString())) {
            urls << QUrl::fromLocalFile(path).toString();
        }
    }
    return urls;
}

// A sidebar as wide as the names of its entries need: an icon, the name, the list's margins.
int sidebarWidthFor(const QStringList& shortcuts) {
    const QFontMetrics metrics(QApplication::font());
    int widest = metrics.horizontalAdvance(QCoreApplication::translate("QFileSystemModel", "Computer"));
    for (const QString& shortcut : shortcuts) {
        widest = std::max(widest, metrics.horizontalAdvance(QFileInfo(QUrl(shortcut).toLocalFile()).fileName()));
    }
    return std::clamp(widest + 56, 120, 240);
}

// The note goes under the dialog's fields, whole (Qt's own dialog lays them out on a grid); hidden
// while it says nothing.
QLabel* addNote(QFileDialog& dialog, const std::string& note, const QString& objectName) {
    QLabel* label = outsideTextLabel(note, &dialog);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setVisible(!note.empty());
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    } else if (!note.empty()) {
        label->hide();
        dialog.setWindowTitle(QString::fromStdString(note));
    }
    return label;
}

// Qt's dialog puts the home folder in its sidebar and looks at it as it is made, before any
// setting of the program applies. While one that did not answer would be named, the root stands
// in for it; the sidebar is set afterwards.
class HomeStandIn {
public:
    explicit HomeStandIn(bool needed) : needed_(needed), home_(qgetenv("HOME")) {
        if (needed_) {
            qputenv("HOME", "/");
        }
    }
    ~HomeStandIn() {
        if (needed_) {
            qputenv("HOME", home_);
        }
    }
    HomeStandIn(const HomeStandIn&) = delete;
    HomeStandIn& operator=(const HomeStandIn&) = delete;

private:
    bool needed_;
    QByteArray home_;
};

// Qt's dialog whose accept looks at the typed names first, and then lets its owner refuse the file
// chosen before Qt asks anything of it.
class GuardedFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    std::function<void(std::function<void()>)> beforeAccept;
    std::function<bool(const QString&)> refuses;

    void accept() override {
        if (beforeAccept) {
            beforeAccept([self = QPointer<GuardedFileDialog>(this)] {
                if (self && self->isVisible() && !self->refused()) {
                    self->QFileDialog::accept();
                }
            });
        } else if (!refused()) {
            QFileDialog::accept();
        }
    }

private:
    bool refused() {
        const QStringList files = selectedFiles();
        return refuses && !files.isEmpty() && refuses(files.constFirst());
    }
};

// What the dialog's state holds as it is made.
struct StoredDialogState {
    QString lastVisited;
    bool shortcutsStored = false;
    QStringList shortcuts;
    QStringList history;
};

StoredDialogState readStoredState(const QVariantMap& state, const QString& home) {
    StoredDialogState stored;
    stored.lastVisited = state.value(lastVisitedKey).toString();
    stored.shortcutsStored = state.contains(shortcutsKey);
    stored.shortcuts = stored.shortcutsStored ? state.value(shortcutsKey).toStringList()
                                              : QStringList{QStringLiteral("file:"), QUrl::fromLocalFile(home).toString()}; // Qt's own first sidebar
    stored.history = state.value(historyKey).toStringList();
    return stored;
}

// Where the dialog opens and what it shows, as the looks found them.
struct DialogFolders {
    std::filesystem::path opensIn; // empty: the computer's top
    std::string silentOffered;     // the first folder offered that did not answer
    bool homeAnswered = false;
    QStringList shownShortcuts;
    QStringList shownHistory;
};

// Where a stored entry that answered late belongs.
enum class StoredList { sidebar, history };

// Looks at every folder at once: the ones offered, home, the sidebar and the history. Only the
// ones offered and home are waited for, within the bound; a sidebar or history entry that has not
// answered by then is left out, and its answer goes to `late` (its list, its place in it).
DialogFolders lookAtTheDialogsFolders(const std::vector<std::filesystem::path>& folders, const QString& home, const StoredDialogState& stored,
                                      std::function<void(StoredList, int, FolderAnswer)> late) {
    std::vector<std::filesystem::path> looked = folders;
    const std::size_t homeAt = looked.size();
    looked.emplace_back(home.toStdString());
    const std::size_t shortcutsAt = looked.size();
    for (const QString& shortcut : stored.shortcuts) {
        looked.push_back(localPath(QUrl(shortcut)));
    }
    const std::size_t historyAt = looked.size();
    for (const QString& entry : stored.history) {
        looked.emplace_back(historyPath(entry).toStdString());
    }
    std::vector<std::size_t> needed(homeAt + 1);
    std::iota(needed.begin(), needed.end(), std::size_t{0});
    std::vector<std::size_t> all(looked.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const auto round = FolderLookRound::start(looked);
    // The others are given a frame more at most.
    round->answersAfter(needed, folderLookWait, {});
    const std::vector<std::optional<FolderAnswer>> answers =
        round->answersAfter(all, aFrame, [late = std::move(late), shortcutsAt, historyAt](std::size_t index, FolderAnswer answer) {
            if (index >= shortcutsAt && index < historyAt) {
                late(StoredList::sidebar, static_cast<int>(index - shortcutsAt), answer);
            } else if (index >= historyAt) {
                late(StoredList::history, static_cast<int>(index - historyAt), answer);
            }
        });
    const auto answered = [&answers](std::size_t at) { return answers[at].value_or(FolderAnswer::silent); };

    DialogFolders found;
    for (std::size_t at = 0; at < folders.size() && found.opensIn.empty(); ++at) {
        if (answered(at) == FolderAnswer::folder) {
            found.opensIn = folders[at];
        } else if (answered(at) == FolderAnswer::silent && found.silentOffered.empty()) {
            found.silentOffered = folders[at].string();
        }
    }
    found.homeAnswered = answered(homeAt) == FolderAnswer::folder;
    if (found.opensIn.empty() && found.homeAnswered) {
        found.opensIn = home.toStdString();
    }
    for (int at = 0; at < stored.shortcuts.size(); ++at) {
        if (answered(shortcutsAt + at) != FolderAnswer::silent) {
            found.shownShortcuts << stored.shortcuts[at];
        }
    }
    for (int at = 0; at < stored.history.size(); ++at) {
        if (answered(historyAt + at) != FolderAnswer::silent && !historyPath(stored.history[at]).isEmpty()) {
            found.shownHistory << historyPath(stored.history[at]);
        }
    }
    return found;
}

std::string noteOfTheFolders(const DialogFolders& found, const std::string& given) {
    std::string note = given;
    if (!found.silentOffered.empty()) {
        const std::string elsewhere =
            found.opensIn.empty() ? uiTextWithKey("file-dialog.unanswered-everywhere",
                                                  "The folder %@ does not answer, nor does your home folder, so this dialog shows the "
                                                  "computer's folders.",
                                                  {found.silentOffered})
                                  : uiTextWithKey("file-dialog.unanswered", "The folder %@ does not answer, so this dialog opens in %@.",
                                                  {found.silentOffered, found.opensIn.string()});
        note = note.empty() ? elsewhere : note + "\n" + elsewhere;
    }
    return note;
}

// Hands Qt's dialog what it may show, in the copy it reads: the stored state without the folders
// that did not answer, and the folder it opens in as the last one (Qt goes there as it is made);
// what it was handed. The stored state itself is not written.
QVariantMap handQtItsState(const DialogFolders& found, const StoredDialogState& stored, const QVariantMap& kept) {
    QSettings shown = shownState();
    shown.clear();
    for (auto value = kept.begin(); value != kept.end(); ++value) {
        shown.setValue(value.key(), value.value());
    }
    // A new account's dialog lists its files in detail; Qt takes a group without a view as a list
    // of icons.
    if (!shown.contains(viewModeKey)) {
        shown.setValue(viewModeKey, QStringLiteral("Detail"));
    }
    const QString start = QString::fromStdString(found.opensIn.empty() ? std::string("/") : found.opensIn.string());
    shown.setValue(lastVisitedKey, QUrl::fromLocalFile(start).toString());
    if (stored.shortcutsStored) {
        shown.setValue(shortcutsKey, found.shownShortcuts);
    }
    QStringList history;
    for (const QString& path : found.shownHistory) {
        history << QUrl::fromLocalFile(path).toString();
    }
    shown.setValue(historyKey, history);
    if (!shown.contains(sidebarWidthKey)) {
        // Qt's first sidebar is narrower than its names ("Computer", the home folder's): wide
        // enough for them on a new account; the width the person gives it is kept.
        // Those that join it later too.
        shown.setValue(sidebarWidthKey, sidebarWidthFor(stored.shortcuts));
    }
    shown.sync();
    return everyValueOf(shown);
}

std::unique_ptr<GuardedFileDialog> makeQtsDialog(QWidget* parent, const QString& caption, const DialogFolders& found) {
    const QString start = QString::fromStdString(found.opensIn.empty() ? std::string("/") : found.opensIn.string());
    std::unique_ptr<GuardedFileDialog> dialog;
    {
        const HomeStandIn standIn(!found.homeAnswered);
        dialog = std::make_unique<GuardedFileDialog>(parent, caption, start);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
    }
    QList<QUrl> sidebar;
    for (const QString& shortcut : found.shownShortcuts) {
        sidebar << QUrl(shortcut);
    }
    dialog->setSidebarUrls(sidebar);
    dialog->setHistory(found.shownHistory);
    if (found.opensIn.empty()) {
        // The computer's top: no folder is looked at.
        dialog->setDirectory(QString());
    }
    return dialog;
}

// What Qt's dialog writes into its state at its end.
void writeStateAsQtWould(const QFileDialog& dialog) {
    QSettings shown = shownState();
    if (const auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        shown.setValue(sidebarWidthKey, splitter->sizes().value(0));
    }
    shown.setValue(shortcutsKey, QUrl::toStringList(dialog.sidebarUrls()));
    if (const auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        shown.setValue(QStringLiteral("FileDialog/treeViewHeader"), tree->header()->saveState());
    }
    QStringList history;
    for (const QString& path : dialog.history()) {
        history << QUrl::fromLocalFile(path).toString();
    }
    shown.setValue(historyKey, history);
    shown.setValue(viewModeKey, dialog.viewMode() == QFileDialog::Detail ? QStringLiteral("Detail") : QStringLiteral("List"));
    shown.sync();
}

std::filesystem::path typedPath(const QFileDialog& dialog, const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QString path = text;
    if (path.startsWith(u'"')) {
        // Names in quotes, as Qt takes several: the first.
        path = path.section(u'"', 1, 1);
    }
    if (path == u'~' || path.startsWith(QStringLiteral("~/"))) {
        path = QDir::homePath() + path.mid(1);
    }
    return QDir(dialog.directory().absolutePath()).absoluteFilePath(path).toStdString();
}

} // namespace

// Reroutes each way Qt's dialog goes to a folder after it is made through a look off the main
// thread: Qt's own step runs once every folder it would look at has answered.
class ProgramFileDialog::Guard final : public QObject {
public:
    Guard(GuardedFileDialog& dialog, QLabel* note, std::string given) : QObject(&dialog), dialog_(dialog), note_(note), given_(std::move(given)) {
        visited_.push_back(dialog.directory().absolutePath().toStdString());
        if (auto* model = dialog.findChild<QFileSystemModel*>()) {
            connect(model, &QFileSystemModel::rootPathChanged, this, [this](const QString& path) {
                const std::filesystem::path folder = path.toStdString();
                if (!folder.empty() && std::find(visited_.begin(), visited_.end(), folder) == visited_.end()) {
                    visited_.push_back(folder);
                }
            });
        }
        if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            disconnect(edit, nullptr, &dialog, nullptr);
            // A typed path is looked at once it stops changing, not at each key.
            typing_ = new QTimer(this);
            typing_->setSingleShot(true);
            typing_->setInterval(typingPause);
            connect(typing_, &QTimer::timeout, this, [this] { lookAtTheTyped(); });
            connect(edit, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
            connect(edit, &QLineEdit::returnPressed, &dialog, &GuardedFileDialog::accept);
            // Qt's completion lists the folder a typed path names as it is typed, and watches it
            // from the main thread: it is asked once that folder has answered.
            if (QCompleter* completer = edit->completer()) {
                completer_ = completer;
                edit->setCompleter(nullptr);
                completer->setWidget(edit);
                connect(completer, qOverload<const QString&>(&QCompleter::activated), edit, &QLineEdit::setText);
                connect(edit, &QLineEdit::textEdited, this, [this] { edited_ = true; });
            }
        }
        // A change of the selected files leads Qt to look at the typed names too.
        if (auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")); list && list->selectionModel()) {
            QItemSelectionModel* selections = list->selectionModel();
            disconnect(selections, nullptr, &dialog, nullptr);
            connect(selections, &QItemSelectionModel::selectionChanged, this,
                    [this] { whenAnswered(Way::selected, {typedNow()}, [this] { QMetaObject::invokeMethod(&dialog_, "_q_selectionChanged"); }); });
            connect(selections, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
                whenAnswered(Way::current, {typedNow()}, [this, current = QPersistentModelIndex(index)] {
                    QMetaObject::invokeMethod(&dialog_, "_q_currentChanged", Q_ARG(QModelIndex, QModelIndex(current)));
                });
            });
        }
        dialog.beforeAccept = [this](std::function<void()> accept) {
            whenAnswered(Way::accepted, {typedNow()}, std::move(accept));
        };
        if (auto* sidebar = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
            // The sidebar tells Qt's dialog the entry a click or a key made current; its model
            // holds each entry's URL under the role after the user role.
            disconnect(sidebar, nullptr, &dialog, nullptr);
            const auto goTo = [this](const QModelIndex& index) {
                if (index.isValid()) {
                    goToUrl(index.data(Qt::UserRole + 1).toUrl());
                }
            };
            connect(sidebar, &QAbstractItemView::clicked, this, goTo);
            if (sidebar->selectionModel()) {
                connect(sidebar->selectionModel(), &QItemSelectionModel::currentChanged, this, goTo);
            }
            sidebarViewport_ = sidebar->viewport();
            sidebar->viewport()->installEventFilter(this);
        }
        reroute(QStringLiteral("backButton"), "_q_navigateBackward", [this] { return visited_; });
        reroute(QStringLiteral("forwardButton"), "_q_navigateForward", [this] { return visited_; });
        reroute(QStringLiteral("toParentButton"), "_q_navigateToParent", [this] { return parentFolder(); });
        if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
            combo_ = combo;
            comboWatched_ = combo;
            disconnect(combo, nullptr, &dialog, nullptr);
            connect(combo, &QComboBox::textActivated, this, [this](const QString& text) {
                const QUrl url = combo_->currentData(Qt::UserRole + 1).toUrl();
                const std::filesystem::path folder = url.isLocalFile() ? localPath(url) : std::filesystem::path(text.toStdString());
                whenAnswered(Way::folder, {folder}, [this, text] { QMetaObject::invokeMethod(&dialog_, "_q_goToDirectory", Q_ARG(QString, text)); });
            });
            combo->installEventFilter(this);
        }
        for (auto* view : {dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")),
                           dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"))}) {
            if (view) {
                view->installEventFilter(this);
            }
        }
    }

    // Whether every folder Qt's dialog was given answers within a frame: Qt's listing of a folder
    // (its own thread) may wait on one that does not, and Qt waits for that thread as the
    // dialog goes. Where one has not, `onceTheyDo` runs on the main thread once each has. A
    // folder that never answered was never handed to Qt, and is not looked at again.
    bool everyFolderAnswers(std::function<void()> onceTheyDo) const {
        std::vector<std::filesystem::path> folders = visited_;
        folders.insert(folders.end(), handed_.begin(), handed_.end());
        for (const QUrl& url : dialog_.sidebarUrls()) {
            folders.push_back(localPath(url));
        }
        std::vector<std::size_t> all(folders.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        const auto everyOne = [](const std::vector<std::optional<FolderAnswer>>& answers) {
            return std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer && *answer != FolderAnswer::silent; });
        };
        const auto round = FolderLookRound::start(folders);
        auto told = std::make_shared<std::atomic<bool>>(false);
        const auto answers = round->answersAfter(all, aFrame, [weak = std::weak_ptr<FolderLookRound>(round), everyOne, told, onceTheyDo](std::size_t, FolderAnswer) {
            const auto held = weak.lock();
            QCoreApplication* application = QCoreApplication::instance();
            if (held && application && everyOne(held->answers()) && !told->exchange(true)) {
                QMetaObject::invokeMethod(application, onceTheyDo, Qt::QueuedConnection);
            }
        });
        return everyOne(answers) && !told->exchange(true);
    }

    // A sidebar entry clicked.
    void goToUrl(const QUrl& url) {
        whenAnswered(Way::folder, {localPath(url)}, [this, url] { QMetaObject::invokeMethod(&dialog_, "_q_goToUrl", Q_ARG(QUrl, url)); });
    }

    // A stored sidebar entry that had not answered as the dialog was made.
    void join(int at, const QString& shortcut) {
        QList<QUrl> urls = dialog_.sidebarUrls();
        const QUrl url(shortcut);
        if (!urls.contains(url)) {
            urls.insert(std::min(at, static_cast<int>(urls.size())), url);
            dialog_.setSidebarUrls(urls);
        }
    }

    // A stored history entry that had not answered as the dialog was made: "Look in" lists it.
    void joinHistory(int at, const QString& path) {
        QStringList history = dialog_.history();
        if (!path.isEmpty() && !history.contains(path)) {
            history.insert(std::min(at, static_cast<int>(history.size())), path);
            dialog_.setHistory(history);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Told by identity only: the widgets tell their last events half destroyed.
        if (watched == sidebarViewport_) {
            return sidebarEvent(event);
        }
        if (watched == comboWatched_) {
            return comboEvent(event);
        }
        if (event->type() == QEvent::KeyPress) {
            return viewKey(static_cast<QKeyEvent*>(event));
        }
        return false;
    }

private:
    enum class Way { typed, completed, selected, current, accepted, folder, shown };

    // The typed path once it has stopped changing: Qt's completion of the name in the list, and
    // where the person typed it, the completion's list of the folder it names.
    void lookAtTheTyped() {
        const auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            return;
        }
        const QString text = edit->text();
        whenAnswered(Way::typed, {typedPath(dialog_, text)}, [this, text] {
            QMetaObject::invokeMethod(&dialog_, "_q_autoCompleteFileName", Q_ARG(QString, text));
            QMetaObject::invokeMethod(&dialog_, "_q_updateOkButton");
        });
        if (!std::exchange(edited_, false) || !completer_) {
            return;
        }
        // The folder whose names it lists, each of them looked at too.
        std::filesystem::path listed = typedPath(dialog_, text);
        if (!text.endsWith(u'/')) {
            listed = listed.parent_path();
        }
        whenAnswered(Way::completed, {typedPath(dialog_, text), listed}, [this, text] {
            if (!completer_) {
                return;
            }
            if (text.isEmpty()) {
                completer_->popup()->hide();
                return;
            }
            completer_->setCompletionPrefix(text);
            completer_->complete();
        });
    }

    std::filesystem::path typedNow() const {
        const auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        return edit ? typedPath(dialog_, edit->text()) : std::filesystem::path();
    }

    std::vector<std::filesystem::path> parentFolder() const {
        QDir folder = dialog_.directory();
        return {folder.cdUp() ? folder.absolutePath().toStdString() : std::string()};
    }

    void reroute(const QString& button, const char* slot, std::function<std::vector<std::filesystem::path>()> folders) {
        auto* pressed = dialog_.findChild<QToolButton*>(button);
        if (!pressed) {
            return;
        }
        disconnect(pressed, nullptr, &dialog_, nullptr);
        connect(pressed, &QToolButton::clicked, this, [this, slot, folders] { navigate(slot, folders()); });
    }

    void navigate(const char* slot, const std::vector<std::filesystem::path>& folders) {
        whenAnswered(Way::folder, folders, [this, slot] { QMetaObject::invokeMethod(&dialog_, slot); });
    }

    // Qt's keys of its lists that go to another folder.
    bool viewKey(const QKeyEvent* key) {
        const bool alt = key->modifiers() == Qt::AltModifier;
        if (key->key() == Qt::Key_Backspace || (alt && key->key() == Qt::Key_Up)) {
            navigate("_q_navigateToParent", parentFolder());
        } else if (key->key() == Qt::Key_Back || (alt && key->key() == Qt::Key_Left)) {
            navigate("_q_navigateBackward", visited_);
        } else if (key->key() == Qt::Key_Forward || (alt && key->key() == Qt::Key_Right)) {
            navigate("_q_navigateForward", visited_);
        } else {
            return false;
        }
        return true;
    }

    // "Look in" lists the history as it opens, looking at each of its folders.
    bool comboEvent(QEvent* event) {
        bool opens = event->type() == QEvent::MouseButtonPress;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            opens = key->key() == Qt::Key_F4 || key->key() == Qt::Key_Space ||
                    ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && key->modifiers() == Qt::AltModifier);
        }
        if (!opens) {
            return false;
        }
        std::vector<std::filesystem::path> folders;
        for (const QString& path : dialog_.history()) {
            folders.emplace_back(path.toStdString());
        }
        whenAnswered(Way::shown, folders, [this] {
            if (combo_) {
                combo_->showPopup();
            }
        });
        return true;
    }

    // A click on an entry goes through the look; a folder dropped on the sidebar joins it once it
    // answers.
    bool sidebarEvent(QEvent* event) {
        if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove && event->type() != QEvent::Drop) {
            return false;
        }
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        if (!data || !data->hasUrls()) {
            return false;
        }
        if (event->type() != QEvent::Drop) {
            // Qt's sidebar looks at each folder dragged over it, to tell whether it takes it.
            drop->acceptProposedAction();
            return true;
        }
        const QList<QUrl> dropped = data->urls();
        std::vector<std::filesystem::path> folders;
        for (const QUrl& url : dropped) {
            folders.push_back(localPath(url));
        }
        whenAnswered(Way::shown, folders, [this, dropped] {
            QList<QUrl> urls = dialog_.sidebarUrls();
            for (const QUrl& url : dropped) {
                if (url.isLocalFile() && !urls.contains(url)) {
                    urls << url;
                }
            }
            dialog_.setSidebarUrls(urls);
        });
        event->accept();
        return true;
    }

    // Looks at `folders` off the main thread and runs `then` once all have answered: at once when
    // they answer within a frame, else when they answer, unless the person has since asked for
    // another step of the same way. One that has not answered within the bound is named in the
    // note until it does.
    void whenAnswered(Way way, const std::vector<std::filesystem::path>& folders, std::function<void()> step) {
        const int request = ++requests_[way];
        auto then = [this, folders, step = std::move(step)] {
            for (const auto& folder : folders) {
                if (!folder.empty() && std::find(handed_.begin(), handed_.end(), folder) == handed_.end()) {
                    handed_.push_back(folder);
                }
            }
            step();
        };
        const auto round = FolderLookRound::start(folders, way == Way::completed);
        std::vector<std::size_t> all(folders.size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        const QPointer<Guard> self(this);
        // The round keeps what it is told to call: only a weak hold on it there, else neither goes.
        const auto answers = round->answersAfter(all, aFrame, [self, way, request, weak = std::weak_ptr<FolderLookRound>(round), then](std::size_t, FolderAnswer) {
            const auto held = weak.lock();
            QCoreApplication* application = QCoreApplication::instance();
            if (!held || !application) {
                return;
            }
            QMetaObject::invokeMethod(
                application,
                [self, way, request, held, then] {
                    if (self) {
                        self->answered(way, request, held->answers(), then);
                    }
                },
                Qt::QueuedConnection);
        });
        if (answered(way, request, answers, then)) {
            return;
        }
        // A folder already found silent is named at once, another once the bound has passed.
        const auto nameTheSilent = [this, way, request, folders](const std::vector<std::optional<FolderAnswer>>& now) {
            if (requests_[way] != request) {
                return;
            }
            for (std::size_t at = 0; at < now.size(); ++at) {
                if (!now[at] || *now[at] == FolderAnswer::silent) {
                    silent_[way] = folders[at].string();
                    showNote();
                    return;
                }
            }
        };
        if (std::any_of(answers.begin(), answers.end(), [](const auto& answer) { return answer == FolderAnswer::silent; })) {
            nameTheSilent(answers);
        } else {
            QTimer::singleShot(folderLookWait, this, [round, nameTheSilent] { nameTheSilent(round->answers()); });
        }
    }

    // Runs `then` once every look has answered, unless the request is no longer the way's last;
    // whether every look has answered.
    bool answered(Way way, int request, const std::vector<std::optional<FolderAnswer>>& answers, const std::function<void()>& then) {
        const bool all = std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer && *answer != FolderAnswer::silent; });
        if (!all || requests_[way] != request) {
            return all;
        }
        ++requests_[way]; // done: a later answer of this round runs nothing
        if (silent_.erase(way) > 0) {
            showNote();
        }
        then();
        return true;
    }

    void showNote() {
        std::string text = given_;
        for (const auto& silent : silent_) {
            const std::string& folder = silent.second;
            const std::string line = uiTextWithKey("file-dialog.unanswered-here", "The folder %@ does not answer, so this dialog stays in %@.",
                                                   {folder, dialog_.directory().absolutePath().toStdString()});
            text = text.empty() ? line : text + "\n" + line;
        }
        note_->setText(QString::fromStdString(text));
        note_->setVisible(!text.empty());
    }

    GuardedFileDialog& dialog_;
    QPointer<QLabel> note_;
    std::string given_;
    const QObject* sidebarViewport_ = nullptr;
    const QObject* comboWatched_ = nullptr;
    QPointer<QComboBox> combo_;
    QPointer<QCompleter> completer_;
    std::vector<std::filesystem::path> visited_;
    std::vector<std::filesystem::path> handed_; // every path handed to Qt after its look
    QTimer* typing_ = nullptr;
    bool edited_ = false; // typed by the person since the last look
    std::map<Way, int> requests_;
    std::map<Way, std::string> silent_;
};

std::filesystem::path fileDialogStateFolder() {
    const auto folder = PlatformUserDefaults::standardFolder();
    return folder ? *folder / "file-dialogs" : std::filesystem::path();
}

void removeFileDialogsOwnFolder() {
    // Once: the watch's end and the main thread's may meet.
    static std::atomic_flag removed;
    if (const std::filesystem::path& folder = shownStateFolder(); !folder.empty() && !removed.test_and_set()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

bool fileDialogStateStored(std::chrono::milliseconds wait) { return KeptDialogState::allWritten(wait); }

void keepFileDialogStateInTesksFolder() {
    // Without a private temporary folder, the copy goes back beside the stored state.
    const std::filesystem::path& own = shownStateFolder();
    const QString path = QString::fromStdString((own.empty() ? fileDialogStateFolder() / "shown" : own).string());
    // On Linux the native format is the INI format; both are pointed there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

void useOnlyQtsOwnFileDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

std::filesystem::path FileDialogMemory::folder() const {
    if (!lastLeft_.empty()) {
        return lastLeft_;
    }
    // The stored state is read within the folders' bound, off the main thread; the folder it
    // names is not looked at here.
    return localPath(KeptDialogState::now()->state(folderLookWait).value(lastVisitedKey).toUrl());
}

void FileDialogMemory::remember(const QFileDialog& dialog) {
    // The folder it shows, as Qt keeps it; no look at the folder.
    if (const std::filesystem::path shown = localPath(dialog.directoryUrl()); !shown.empty()) {
        lastLeft_ = shown;
    }
}

ProgramFileDialog::ProgramFileDialog(QWidget* parent, const QString& caption, std::vector<std::filesystem::path> folders, FileDialogNote note,
                                     std::shared_ptr<FileDialogMemory> memory)
    : memory_(std::move(memory)) {
    const QString home = QDir::homePath();
    // Without the stored state (a configuration folder that does not answer) the dialog is made as
    // a new account's, and its end stores only what the person changed.
    const QVariantMap kept = KeptDialogState::now()->state(folderLookWait);
    const StoredDialogState stored = readStoredState(kept, home);
    // A sidebar or history entry that answers after the dialog was made joins it then, on the main
    // thread.
    auto guard = std::make_shared<QPointer<Guard>>();
    const DialogFolders found = lookAtTheDialogsFolders(folders, home, stored, [guard, stored](StoredList list, int at, FolderAnswer answer) {
        if (answer != FolderAnswer::folder) {
            return;
        }
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [guard, list, at, entry = (list == StoredList::sidebar ? stored.shortcuts : stored.history).value(at)] {
                    if (*guard) {
                        list == StoredList::sidebar ? (*guard)->join(at, entry) : (*guard)->joinHistory(at, historyPath(entry));
                    }
                },
                Qt::QueuedConnection);
        }
    });
    folder_ = found.opensIn;
    fellBack_ = !found.silentOffered.empty();
    given_ = handQtItsState(found, stored, kept);
    givenShortcuts_ = found.shownShortcuts;
    givenHistory_ = historyUrls(found.shownHistory);
    auto dialog = makeQtsDialog(parent, caption, found);
    writeFileDetailsInTheInterfaceLanguage(*dialog);
    const std::string given = noteOfTheFolders(found, note.text);
    QLabel* label = addNote(*dialog, given, note.objectName);
    guard_ = new Guard(*dialog, label, given);
    *guard = guard_;
    dialog_ = std::move(dialog);
}

void ProgramFileDialog::refuseChosenFile(std::function<bool(const QString& file)> refuses) {
    static_cast<GuardedFileDialog&>(*dialog_).refuses = std::move(refuses);
}

ProgramFileDialog::~ProgramFileDialog() {
    // A folder it fell back to is not the person's choice, unless the person went there.
    if (memory_ && !(fellBack_ && localPath(dialog_->directoryUrl()) == folder_)) {
        memory_->remember(*dialog_);
    }
    // Qt keeps the folder its last dialog was left in for the rest of the process and sends the
    // next dialog there as it is made, before the folder it is given: an empty one is none. Qt
    // looks at the typed names as it clears the selection then: they are cleared first.
    if (auto* edit = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        const QSignalBlocker quiet(edit);
        edit->clear();
    }
    dialog_->setDirectory(QString());
    // Qt's list of files waits for its listing thread as it goes, which waits on a folder that
    // does not answer: the dialog is then kept, hidden, until each folder it was given answers,
    // and its state written as Qt would write it at its end.
    QPointer<QFileDialog> kept = dialog_.get();
    if (guard_ && !guard_->everyFolderAnswers([kept] { delete kept.data(); })) {
        writeStateAsQtWould(*dialog_);
        dialog_->hide();
        dialog_->setParent(nullptr);
        (void)dialog_.release();
    } else {
        dialog_.reset(); // Qt writes the dialog's state into its copy as it goes
    }
    storeQtsState();
}

// What Qt wrote into its copy goes into the stored state: what the person changed, the sidebar and
// history the person left with the stored entries the dialog was not given put back, and the last
// folder as the program remembers it (else the one stored before).
void ProgramFileDialog::storeQtsState() {
    const QVariantMap left = everyValueOf(shownState());
    const std::filesystem::path remembered = memory_ ? memory_->lastLeft() : std::filesystem::path();
    KeptDialogState::now()->store([given = given_, left, givenShortcuts = givenShortcuts_, givenHistory = givenHistory_, remembered](QVariantMap& stored) {
        for (auto value = left.begin(); value != left.end(); ++value) {
            const QString& key = value.key();
            if (key != shortcutsKey && key != historyKey && key != lastVisitedKey && (!given.contains(key) || !sameValue(given.value(key), value.value()))) {
                stored.insert(key, value.value());
            }
        }
        if (left.contains(shortcutsKey)) {
            stored.insert(shortcutsKey, withTheEntriesNotGiven(left.value(shortcutsKey).toStringList(), storedList(stored, shortcutsKey), givenShortcuts));
        }
        const auto storedHistory = storedList(stored, historyKey);
        stored.insert(historyKey, withTheEntriesNotGiven(historyUrls(left.value(historyKey).toStringList()),
                                                         storedHistory ? std::optional(historyUrls(*storedHistory)) : std::nullopt, givenHistory));
        if (!remembered.empty()) {
            stored.insert(lastVisitedKey, urlOf(remembered));
        }
    });
}

} // namespace tesk::app
