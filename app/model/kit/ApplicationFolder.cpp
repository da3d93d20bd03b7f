/*
 * Finds or creates the per-user data folder, and tells PDF files from other URLs by name alone.
 * The folder path is returned only after its type, owner and mode have been checked in that order,
 * and each failed system call or check goes through one helper that throws with an errno value.
 */
#include "app/model/kit/ApplicationFolder.hpp"

#include "app/model/kit/DisplayFormat.hpp"

#include <QMimeDatabase>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tesk::app {

namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error("application folder unusable", path, std::error_code(error, std::generic_category()));
}

} // namespace

std::filesystem::path applicationSupportFolder() {
    std::filesystem::path dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        dataHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && std::filesystem::path(home).is_absolute()) {
        dataHome = std::filesystem::path(home) / ".local" / "share";
    } else {
        refuse("Tesk", ENOENT);
    }
    // Missing parents get the default mode; only the last folder is made private, by the mkdir
    // below.
    std::filesystem::create_directories(dataHome);
    const std::filesystem::path folder = dataHome / "Tesk";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(folder, errno);
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is refused as not a directory even when it
    // points to one. EEXIST above proves only that the name is taken.
    if (::lstat(folder.c_str(), &info) != 0) {
        refuse(folder, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(folder, ENOTDIR);
    }
    if (info.st_uid != ::geteuid()) {
        refuse(folder, EACCES);
    }
    // Found open to others (made so by hand, or by another program): what it holds is the
    // person's own, and what Tesk sweeps from it only its own processes may put there.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        refuse(folder, errno);
    }
    return folder;
}

std::string lowercaseHexOfBytes(std::span<const std::uint8_t> bytes) { return lowercaseHex(bytes); }

bool isPdfFileUrl(const QUrl& url) {
    if (!url.isLocalFile()) {
        return false;
    }
    const QString name = url.fileName();
    if (!name.contains(QLatin1Char('.'))) {
        return false;
    }
    // Built once and reused by later calls. MatchExtension looks at the name only, so the file
    // need not exist or be readable.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return type.isValid() && type.inherits(QStringLiteral("application/pdf"));
}

std::optional<QUrl> firstPdfFileUrl(const std::vector<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (isPdfFileUrl(url)) {
            return url;
        }
    }
    return std::nullopt;
}

} // namespace tesk::app
