/*
 * Keeps signature pictures as files named by the SHA-256 of their content, and reads them back
 * from a digest. Storing prepares and checks the folder, writes a temporary file in it and renames
 * that into place, so the final name appears only after the content is complete. Reading and
 * removing accept a digest only after checking its form, then work relative to an opened folder
 * descriptor. Storing reports failure by throwing, while reading turns failure into an absent
 * picture and removing stays silent.
 */
#include "app/model/settings/StoredSignatureImage.hpp"

#include "app/model/kit/DisplayFormat.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "platform/SecureRandom.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tesk::app {
namespace {

// The default argument is evaluated at the call, so it takes the errno of the system call that has
// just failed. Where no call has failed, the caller passes a code of its own.
[[noreturn]] void fail(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// Closes on every road out.
class Descriptor {
public:
    // A negative value from a failed open is accepted; callers test valid() before using it, and
    // the destructor then closes nothing.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Leaves -1 behind, so the destructor does not close what the caller has taken over.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Fails when the last component is a symbolic link or not a folder. Returns the raw result, so the
// caller has to check for -1.
int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Every missing folder of the path, made 0700 (parents first).
void makeFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto path = folder; !path.empty(); path = path.parent_path()) {
        struct stat status {};
        // lstat does not follow links, so a symbolic link counts as present and ends the walk. If
        // it is the folder itself, openFolder refuses it afterwards.
        if (::lstat(path.c_str(), &status) == 0) {
            break;
        }
        if (errno != ENOENT) {
            fail("signature picture folder");
        }
        missing.push_back(path);
        // The root is its own parent; without this stop the walk would never end.
        if (path == path.parent_path()) {
            break;
        }
    }
    // The list runs from the deepest folder upwards: if only /a exists, /a/b/c gives /a/b/c, then
    // /a/b. It is walked backwards because mkdir needs the parent to exist.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the walk;
        // store checks the final folder after opening it.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            fail("signature picture folder");
        }
    }
}

// Does no checking itself: store passes a digest it has computed, and read and remove call
// isStoredDigest first.
std::string fileName(std::string_view digest) {
    return std::string(digest) + std::string(StoredSignatureImage::fileExtension);
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    // write may take only part of the data, so each round continues after the bytes already
    // written; an interrupted call is repeated.
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("signature picture write");
        }
        written += static_cast<std::size_t>(n);
    }
}

// The largest stored form the standard limits allow: header, colour and alpha samples.
constexpr std::int64_t maximumStoredBytes() {
    // Four samples of one byte for each pixel, three of colour and one of alpha: 1000 pixels come
    // to 4000 bytes plus the header.
    return static_cast<std::int64_t>(SanitizedSignatureImage::headerLength) +
           SignatureImageLimits::standard.maximumPixelCount * 4;
}

} // namespace

std::filesystem::path StoredSignatureImage::defaultFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // A relative XDG_DATA_HOME is ignored and HOME is tried instead; otherwise the pictures' place
    // would depend on the working directory.
    if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute()) {
        base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && std::filesystem::path(home).is_absolute()) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "Tesk" / "SignatureImages";
}

// Because no slash or dot can pass, a digest taken from the settings cannot name anything outside
// the folder. Upper-case digits are refused too, as stored names use lower case only.
bool StoredSignatureImage::isStoredDigest(std::string_view digest) noexcept {
    if (digest.size() != 64) {
        return false;
    }
    for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

StoredSignatureImage StoredSignatureImage::store(const SigningSignatureImage& image, const std::filesystem::path& folder) {
    makeFolders(folder);
    Descriptor directory(openFolder(folder));
    if (!directory.valid()) {
        fail("signature picture folder"); // a symbolic link gives ELOOP or ENOTDIR
    }
    struct stat status {};
    // Owner and mode are read from the open descriptor, so they belong to the very folder written
    // to below, even if the path is changed meanwhile.
    if (::fstat(directory.get(), &status) != 0) {
        fail("signature picture folder");
    }
    if (status.st_uid != ::geteuid()) {
        fail("signature picture folder is not the user's own", EPERM);
    }
    // The mask also covers the setuid, setgid and sticky bits, so both 0755 and 02700 are reset to
    // 0700.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(directory.get(), 0700) != 0) {
        fail("signature picture folder");
    }

    const auto bytes = image.serializedData();
    // The name follows from the content: storing the same picture again gives the same name, and
    // the rename replaces the file with equal bytes.
    const auto digest = lowercaseHex(Sha256Fingerprint::digest(bytes).rawBytes());
    const auto name = fileName(digest);

    // Created 0600 from the start: a handwritten signature is never readable by anyone else,
    // not even between the write and a later chmod.
    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name that already exists, so a clash draws a new random number, up to eight
    // times. Any other error ends the attempt at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = "." + digest + "." + std::to_string(platformSecureRandomUInt64()) + ".tmp";
        fd = ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            fail("signature picture write");
        }
    }
    if (fd < 0) {
        fail("signature picture write", EEXIST);
    }
    Descriptor file(fd);
    try {
        // A umask can only take bits away; this sets exactly owner read and write.
        if (::fchmod(file.get(), 0600) != 0) {
            fail("signature picture permissions");
        }
        writeAll(file.get(), bytes);
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // final name on an incomplete file.
        if (::fsync(file.get()) != 0) {
            fail("signature picture write");
        }
        // Closed by hand because a late write error may show only here, and the destructor ignores
        // the result.
        if (::close(file.release()) != 0) {
            fail("signature picture write");
        }
        // The rename replaces an existing file in one step, so a reader finds either the old file
        // or the complete new one.
        if (::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
            fail("signature picture write");
        }
    } catch (...) {
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        // The temporary file has been deleted by now, and the caller still gets the original
        // error.
        throw;
    }
    ::fsync(directory.get());
    return StoredSignatureImage{image, digest, folder / name};
}

void StoredSignatureImage::remove(std::string_view fingerprintHexadecimal, const std::filesystem::path& folder) noexcept {
    if (!isStoredDigest(fingerprintHexadecimal)) {
        return;
    }
    Descriptor directory(openFolder(folder));
    if (directory.valid()) {
        ::unlinkat(directory.get(), fileName(fingerprintHexadecimal).c_str(), 0);
    }
}

std::optional<SigningSignatureImage> StoredSignatureImage::read(std::string_view fingerprintHexadecimal,
                                                                const std::filesystem::path& folder) noexcept {
    if (!isStoredDigest(fingerprintHexadecimal) || folder.empty()) {
        return std::nullopt;
    }
    try {
        Descriptor directory(openFolder(folder));
        if (!directory.valid()) {
            return std::nullopt;
        }
        // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a FIFO; the
        // regular-file test below then turns it away.
        Descriptor file(::openat(directory.get(), fileName(fingerprintHexadecimal).c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        // The order matters: status is filled only if the open worked. The size is bounded before
        // it decides how much memory is allocated.
        if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size > maximumStoredBytes()) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt; // a file cut short while read
            }
            done += static_cast<std::size_t>(n);
        }
        return SigningSignatureImage::fromStoredForm(bytes, SignatureImageLimits::standard);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<SigningSignatureImage> StoredSignatureImage::readCurrent(const TeskSettings& settings,
                                                                       const std::filesystem::path& folder) noexcept {
    try {
        const auto digest = settings.signatureImageDigest();
        if (!digest || digest->empty()) {
            return std::nullopt;
        }
        return read(*digest, folder);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tesk::app
