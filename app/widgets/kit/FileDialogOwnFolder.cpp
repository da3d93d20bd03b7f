#include "app/widgets/kit/FileDialogOwnFolder.hpp"

#include "app/widgets/kit/FileDialogs.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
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
    // Without a private temporary folder, the copy goes back beside the stored state.
    const std::filesystem::path& own = file_dialogs::shownStateFolder();
    const QString path = QString::fromStdString((own.empty() ? fileDialogStateFolder() / "shown" : own).string());
    // On Linux the native format is the INI format; both are pointed there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

} // namespace tesk::app
