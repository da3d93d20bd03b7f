/*
 * Keeps the values of one settings file in memory and does the file work on other threads, so that
 * state() waits no longer than its bound. state() starts or joins a read and returns lastRead_
 * with the queued changes laid over it; store() queues a change, and a single writer empties the
 * queue, reading the file again before each write. mutex_ guards the fields these threads share
 * and is let go around file access and callbacks. The free functions after the class bring values,
 * lists and URLs to one spelling, so that what Qt wrote can be compared with what is stored.
 */
#include "app/widgets/kit/FileDialogKeptState.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "platform/defaults/PlatformUserDefaults.hpp"

#include <algorithm>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::app::file_dialogs {

namespace {

// The stored state's folder made private (0700), as Tesk's settings are, with its file made 0600
// before Qt writes it (Qt's write keeps the mode of the file it replaces), and its lock, taken: the
// lock's descriptor, or -1 where there is none (a folder that cannot be made or locked).
int privateFileLocked(const std::filesystem::path& folder) {
    // Tesk's own folder and this one made private, as the settings store makes its own.
    std::error_code error;
    // Failures here and in the two mkdir calls are passed over, as the check of the folder below
    // decides. mkdir gives the last two folders 0700 from the start, which create_directories
    // would not.
    std::filesystem::create_directories(folder.parent_path().parent_path(), error);
    (void)::mkdir(folder.parent_path().c_str(), 0700);
    (void)::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // lstat looks at the name itself, so a link is refused even where it leads to a folder of this
    // account.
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
    // The lock is a file of its own because Qt's write puts a new file in the place of
    // QtProject.conf: a lock on the replaced file would not hold back a process that opens the new
    // one.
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

} // namespace

QVariantMap everyValueOf(const QSettings& settings) {
    QVariantMap values;
    for (const QString& key : settings.allKeys()) {
        values.insert(key, settings.value(key));
    }
    return values;
}

std::shared_ptr<KeptDialogState> KeptDialogState::now() {
    const std::filesystem::path file = storedStateFile();
    const std::lock_guard lock(everyMutex());
    std::vector<std::shared_ptr<KeptDialogState>>& made = every();
    // Only the newest state is compared: folders A, B and then A again make three states. The
    // older ones stay listed, so that allWritten still waits for their writes.
    if (made.empty() || made.back()->file_ != file) {
        made.push_back(std::make_shared<KeptDialogState>(file));
    }
    return made.back();
}

bool KeptDialogState::allWritten(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::vector<std::shared_ptr<KeptDialogState>> made;
    {
        // Copied, so that the waiting below does not hold the mutex that now() needs.
        const std::lock_guard lock(everyMutex());
        made = every();
    }
    return std::all_of(made.begin(), made.end(), [until](const std::shared_ptr<KeptDialogState>& state) {
        // Each state gets what is left of one deadline: of 500 ms, a first write that takes 300
        // leaves 200 for the second. Once nothing is left, a write already ended still counts as
        // written.
        return state->written(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), until - std::chrono::steady_clock::now())));
    });
}

QVariantMap KeptDialogState::state(std::chrono::milliseconds wait, Late late) {
    std::unique_lock lock(mutex_);
    if (!reading_) {
        reading_ = true;
        readStarted_ = std::chrono::steady_clock::now();
        const int read = ++readsStarted_;
        // mutex_ is held across this assignment, so the thread cannot clear reading_ before it is
        // set here. A false result lets the next call start a read again.
        reading_ = onACountedThread([self = shared_from_this(), read, writes = writesDone_] {
            QVariantMap found = self->read();
            std::vector<Late> answered;
            QVariantMap state;
            {
                const std::lock_guard lock(self->mutex_);
                self->reading_ = false;
                self->readsDone_ = read;
                // A write that ended meanwhile left what it wrote, which this read may predate.
                if (self->writesDone_ == writes) {
                    self->lastRead_ = std::move(found);
                }
                for (auto reader = self->lateReaders_.begin(); reader != self->lateReaders_.end();) {
                    // A read also answers those waiting for an earlier number, so a reader whose
                    // own read never ran is not left behind.
                    if (reader->first <= read) {
                        answered.push_back(std::move(reader->second));
                        reader = self->lateReaders_.erase(reader);
                    } else {
                        ++reader;
                    }
                }
                state = self->withUnwritten();
                self->changed_.notify_all();
            }
            // Called with mutex_ released, as a reader that calls state() or store() would
            // otherwise lock it twice.
            for (const Late& reader : answered) {
                reader(state);
            }
        });
    }
    const int awaited = readsStarted_;
    // The bound counts from the read's start, not from this call: with 200 ms, a call that joins
    // the read 150 ms in waits 50 more, and one that joins at 300 does not wait.
    changed_.wait_until(lock, readStarted_ + wait, [this, awaited] { return readsDone_ >= awaited; });
    if (late && readsDone_ < awaited) {
        lateReaders_.emplace_back(awaited, std::move(late));
    }
    return withUnwritten();
}

QVariantMap KeptDialogState::withUnwritten() const {
    QVariantMap state = lastRead_.value_or(QVariantMap());
    for (const Change& change : unwritten_) {
        change(state);
    }
    return state;
}

void KeptDialogState::store(Change change) {
    const std::lock_guard lock(mutex_);
    unwritten_.push_back(std::move(change));
    // One writer at a time: a change queued while it runs is taken by the next round of its loop.
    if (!writing_) {
        writing_ = onACountedThread([self = shared_from_this()] { self->write(); });
    }
}

bool KeptDialogState::written(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [this] { return !writing_; });
}

std::mutex& KeptDialogState::everyMutex() {
    static auto* mutex = new std::mutex; // a write may outlast the process's end
    return *mutex;
}

std::vector<std::shared_ptr<KeptDialogState>>& KeptDialogState::every() {
    static auto* made = new std::vector<std::shared_ptr<KeptDialogState>>;
    return *made;
}

QVariantMap KeptDialogState::read() const {
    return file_.empty() ? QVariantMap() : everyValueOf(QSettings(QString::fromStdString(file_.string()), QSettings::IniFormat));
}

void KeptDialogState::write() {
    std::unique_lock lock(mutex_);
    while (!unwritten_.empty()) {
        // Copied rather than moved out, so that state() still shows these changes while the file
        // is being written.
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
            // Cleared first, so that a key the changes took out of the map does not survive in the
            // file.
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
        // Only the changes just written go: if two were taken and a third was queued meanwhile,
        // the third stays for another round. lastRead_ is replaced under the same lock, so no
        // reader misses a change in between.
        unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(changes.size()));
        lastRead_ = std::move(whole);
        ++writesDone_;
    }
    // Still under the lock that found the queue empty, so a later store() sees writing_ false and
    // starts a new writer.
    writing_ = false;
    changed_.notify_all();
}

bool sameValue(const QVariant& one, const QVariant& other) {
    if (one.metaType() == other.metaType()) {
        return one == other;
    }
    // An INI file gives a list of one entry back as plain text, so "a" and the list of "a" count
    // as the same here; below, the number 240 equals the text "240".
    if (one.metaType().id() == QMetaType::QStringList || other.metaType().id() == QMetaType::QStringList) {
        return one.toStringList() == other.toStringList();
    }
    return one.toString() == other.toString();
}

// With left A, C, stored A, B, E and given A, C, E: C is no longer stored and goes, B was not
// given and returns at place 1, and E was given but not left, so it stays out. The result is A, B.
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
    // No list stored and an empty list stored are kept apart, as withTheEntriesNotGiven removes
    // entries only for the second.
    return stored.contains(key) ? std::optional(stored.value(key).toStringList()) : std::nullopt;
}

std::filesystem::path localPath(const QUrl& url) {
    return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString()) : std::filesystem::path();
}

QString urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(); }

QString historyPath(const QString& entry) {
    const QUrl url(entry);
    return url.isLocalFile() ? url.toLocalFile() : entry;
}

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

} // namespace tesk::app::file_dialogs

namespace tesk::app {

std::filesystem::path fileDialogStateFolder() {
    const auto folder = PlatformUserDefaults::standardFolder();
    return folder ? *folder / "file-dialogs" : std::filesystem::path();
}

// With no time to wait, this only starts the read; its result is held for the first dialog.
void beginReadingFileDialogState() { (void)file_dialogs::KeptDialogState::now()->state(std::chrono::milliseconds(0)); }

bool fileDialogStateStored(std::chrono::milliseconds wait) { return file_dialogs::KeptDialogState::allWritten(wait); }

} // namespace tesk::app
