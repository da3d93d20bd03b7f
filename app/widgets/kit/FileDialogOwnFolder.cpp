#include "app/widgets/kit/FileDialogOwnFolder.hpp"

#include "app/widgets/kit/FileDialogs.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk::app::file_dialogs {

namespace {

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
// A folder is made and locked under this name, which no live process's sweep takes while it is
// locked, and only then given its process's name: no sweep sees a folder made and not yet locked,
// and none needs a lock of its own beside the folders (in a shared temporary folder another account
// could make that lock's name first and so stop every sweep).
const std::string makingPrefix = ownFolderPrefix + "making-";

// A name this code gives a folder, exactly: the process's number, that number, '-' and mkdtemp's six
// letters or digits, or one being made. Another program's or a test's folder that only begins alike
// ("tesk-file-dialogs-0hfqkur6", a Python temporary folder) is none of them.
bool isOwnFolderName(const std::string& name) {
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    };
    const auto unforeseen = [](std::string_view part) {
        return part.size() == 6 && std::all_of(part.begin(), part.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    };
    const std::string_view view(name);
    if (view.starts_with(makingPrefix)) {
        return unforeseen(view.substr(makingPrefix.size()));
    }
    if (!view.starts_with(ownFolderPrefix)) {
        return false;
    }
    const std::string_view rest = view.substr(ownFolderPrefix.size());
    const std::size_t dash = rest.find('-');
    return dash == std::string_view::npos ? digits(rest) : digits(rest.substr(0, dash)) && unforeseen(rest.substr(dash + 1));
}

// Whether a folder holds only what Qt's dialogs write into it (QtProject.conf, its lock and its
// half-written copies), plain files all: a folder holding anything else is not swept, whatever its name.
bool holdsOnlyQtsState(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind;
        if (!entry->path().filename().string().starts_with("QtProject") || !entry->is_regular_file(kind) || entry->is_symlink(kind)) {
            return false;
        }
    }
    return !error;
}

// Gives `from` the name `to` unless something has that name; where the file system refuses the
// flag (FUSE, NFS), a look at the name and then a plain rename: a folder another account puts at
// the name in between is never replaced in a sticky temporary folder, a link or a file never by a
// folder, and what is found at the name is checked to be the locked folder all the same.
bool renamedWithoutReplacing(const std::string& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    struct stat found {};
    if (::lstat(to.c_str(), &found) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::filesystem::path makeShownStateFolderIn(const std::filesystem::path& base) {
    // The account's own private folders that no process holds: left by processes that ended.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
        if (!isOwnFolderName(entry->path().filename().string()) || !ownPrivateFolder(entry->path()) || !holdsOnlyQtsState(entry->path())) {
            continue;
        }
        if (const int unheld = lockedFolder(entry->path(), false); unheld >= 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry->path(), ignored);
            ::close(unheld);
        }
    }
    // A sweep may take a folder in the moment between its making and its lock: it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string making = (base / (makingPrefix + "XXXXXX")).string();
        if (::mkdtemp(making.data()) == nullptr) {
            return {};
        }
        // Held open, and so locked, until the process ends.
        const int held = lockedFolder(making, false);
        if (held < 0) {
            continue;
        }
        // The process's number, or where that name is taken (by something not ours, or by a
        // process of the same number in another namespace) the number and a part no one could
        // foresee.
        const std::string number = ownFolderPrefix + std::to_string(::getpid());
        std::filesystem::path made = base / number;
        bool named = renamedWithoutReplacing(making, made);
        if (!named && errno == EEXIST) {
            const std::string unforeseen = std::filesystem::path(making).filename().string().replace(0, makingPrefix.size(), number + "-");
            made = base / unforeseen;
            named = renamedWithoutReplacing(making, made);
        }
        struct stat found {};
        struct stat locked {};
        if (named && ::lstat(made.c_str(), &found) == 0 && ::fstat(held, &locked) == 0 && found.st_dev == locked.st_dev &&
            found.st_ino == locked.st_ino) {
            return made;
        }
        ::close(held);
        if (!named) {
            ::rmdir(making.c_str());
        }
    }
    return {};
}

std::filesystem::path makeShownStateFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && ownPrivateFolder(runtime)) {
        if (std::filesystem::path made = makeShownStateFolderIn(runtime); !made.empty()) {
            return made;
        }
    }
    return makeShownStateFolderIn(QDir::tempPath().toStdString());
}

} // namespace

const std::filesystem::path& shownStateFolder() {
    static const std::filesystem::path folder = makeShownStateFolder();
    static const struct RemovedAtTheEnd {
        ~RemovedAtTheEnd() { removeFileDialogsOwnFolder(); }
    } removed;
    return folder;
}

QSettings shownState() { return QSettings(QSettings::UserScope, QStringLiteral("QtProject")); }

} // namespace tesk::app::file_dialogs

namespace tesk::app {

void removeFileDialogsOwnFolder() {
    // Once: the watch's end and the main thread's may meet.
    static std::atomic_flag removed;
    if (const std::filesystem::path& folder = file_dialogs::shownStateFolder(); !folder.empty() && !removed.test_and_set()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void keepFileDialogStateInTesksFolder() {
    // Only where neither the runtime nor the temporary folder can hold a folder does the copy go
    // beside the stored state: Qt keeps nothing of a copy it cannot write, not even in the
    // process, and its dialogs would lose their sidebar and history.
    const std::filesystem::path& own = file_dialogs::shownStateFolder();
    const QString path = QString::fromStdString((own.empty() ? fileDialogStateFolder() / "shown" : own).string());
    // On Linux the native format is the INI format; both are pointed there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

} // namespace tesk::app
