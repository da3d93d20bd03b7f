#include "platform/defaults/PlatformUserDefaults.hpp"

#include "platform/SecureRandom.hpp"

#include <cerrno>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace tesk {
namespace {

// A settings file is a few kilobytes; anything far larger is not ours to parse.
constexpr std::int64_t maximumFileBytes = 4 * 1024 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }
    // Hands the descriptor over to a new owner.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes now and tells whether the close succeeded (a late write error shows here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

struct Missing {};
struct Unreadable {};
struct Content {
    std::string bytes;
    struct stat status;
};
using FileRead = std::variant<Missing, Unreadable, Content>;

FileRead readFile(int directory, const std::string& name) {
    FileDescriptor fd(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return errno == ENOENT ? FileRead{Missing{}} : FileRead{Unreadable{}};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumFileBytes) {
        return Unreadable{};
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unreadable{};
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (static_cast<std::int64_t>(bytes.size()) > maximumFileBytes) {
            return Unreadable{};
        }
    }
    return Content{std::move(bytes), status};
}

// Absent for anything but a JSON object. A value nested deeper than any preference is
// dropped with its key, and only that key: copying, comparing or writing a value costs a call
// level per level of nesting, and a file of a few kilobytes can nest thousands deep.
std::optional<nlohmann::json> parseObject(const std::string& bytes) {
    std::set<std::string> refused;
    std::string topKey;
    const nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::key && depth == 1) {
            topKey = parsed.is_string() ? parsed.get<std::string>() : std::string();
        } else if ((event == Event::object_start || event == Event::array_start) &&
                   depth >= PlatformUserDefaults::maximumNesting) {
            refused.insert(topKey);
            return false;
        }
        return true;
    };
    nlohmann::json parsed = nlohmann::json::parse(bytes, limit, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    for (const auto& key : refused) {
        parsed.erase(key);
    }
    return parsed;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Creates the folder and its missing parents, each private to the user. The folder itself, found
// open to others and the user's own (not a link), is made private: what it holds is the user's.
bool makeFolder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat own {};
    if (::lstat(folder.c_str(), &own) == 0 && S_ISDIR(own.st_mode) && own.st_uid == ::geteuid() && (own.st_mode & 077) != 0) {
        (void)::chmod(folder.c_str(), 0700);
    }
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string temporaryName(const std::string& name) {
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t random = platformSecureRandomUInt64();
    std::string suffix;
    for (int i = 0; i < 12; ++i, random >>= 4) {
        suffix.push_back(digits[random & 0xF]);
    }
    return "." + name + "." + suffix + ".tmp";
}

// ".<name>.json.<12 hexadecimal digits>.tmp", as `temporaryName` makes them.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t randomDigits = 12;
    if (name.size() < 1 + 1 + 6 + randomDigits + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view random = name.substr(name.size() - suffix.size() - randomDigits, randomDigits);
    if (random.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return false;
    }
    return name.substr(1, name.size() - 1 - randomDigits - suffix.size()).ends_with(".json.");
}

// Takes the writers' lock on the folder; false when it cannot be had.
bool lockFolder(int directory) {
    while (::flock(directory, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

bool PlatformUserDefaults::FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

PlatformUserDefaults::PlatformUserDefaults(std::filesystem::path folder, std::string domain)
    : folder_(std::move(folder)), domain_(std::move(domain)) {}

std::optional<std::filesystem::path> PlatformUserDefaults::standardFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::filesystem::path(config) / "Tesk";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / "Tesk";
    }
    return std::nullopt;
}

const nlohmann::json& PlatformUserDefaults::current() const {
    const std::filesystem::path path = filePath();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        cachedIdentity_.reset();
        cached_ = nlohmann::json::object();
        return cached_;
    }
    const FileIdentity identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                                static_cast<std::int64_t>(status.st_size), status.st_mtim};
    if (cachedIdentity_ && *cachedIdentity_ == identity) {
        return cached_;
    }
    const FileRead read = readFile(AT_FDCWD, path.string());
    if (const auto* content = std::get_if<Content>(&read)) {
        cached_ = parseObject(content->bytes).value_or(nlohmann::json::object());
        cachedIdentity_ = FileIdentity{static_cast<std::uint64_t>(content->status.st_dev),
                                       static_cast<std::uint64_t>(content->status.st_ino),
                                       static_cast<std::int64_t>(content->status.st_size), content->status.st_mtim};
    } else {
        cached_ = nlohmann::json::object();
        cachedIdentity_.reset();
    }
    return cached_;
}

std::optional<nlohmann::json> PlatformUserDefaults::value(std::string_view key) const {
    const nlohmann::json& object = current();
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<nlohmann::json> PlatformUserDefaults::persistentDomain(std::string_view name) const {
    const FileRead read = readFile(AT_FDCWD, (folder_ / (std::string(name) + ".json")).string());
    if (const auto* content = std::get_if<Content>(&read)) {
        return parseObject(content->bytes);
    }
    return std::nullopt;
}

bool PlatformUserDefaults::setValue(std::string_view key, std::optional<nlohmann::json> value) {
    std::vector<Change> changes;
    changes.emplace_back(std::string(key), std::move(value));
    return setValues(std::move(changes));
}

bool PlatformUserDefaults::setValues(std::vector<Change> changes) {
    if (!makeFolder(folder_)) {
        return false;
    }
    FileDescriptor directory(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return false;
    }
    // Writers of every process take turns, so none loses the key another has just written.
    if (!lockFolder(directory.get())) {
        return false;
    }
    const std::string name = domain_ + ".json";
    const FileRead read = readFile(directory.get(), name);
    if (std::holds_alternative<Unreadable>(read)) {
        return false;
    }
    nlohmann::json object = nlohmann::json::object();
    if (const auto* content = std::get_if<Content>(&read)) {
        object = parseObject(content->bytes).value_or(nlohmann::json::object());
    }
    for (auto& [key, value] : changes) {
        if (value) {
            object[key] = std::move(*value);
        } else {
            object.erase(key);
        }
    }
    // Compact: indentation grows with the square of the nesting.
    const std::string bytes = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::string temporary;
    int created = -1;
    for (int attempt = 0; attempt < 8 && created < 0; ++attempt) {
        temporary = temporaryName(name);
        created = ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (created < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (created < 0) {
        return false;
    }
    FileDescriptor file(created);
    const bool written = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    if (!file.close() || !written || ::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        return false;
    }
    // The rename itself is durable only once the folder is.
    ::fsync(directory.get());
    return true;
}

void PlatformUserDefaults::removeStaleTemporaryFiles() const {
    // Only from the account's own folder (not a link, not one others may write), and only the
    // account's own files: what another account could have put in the way is left alone.
    FileDescriptor directory(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat folder {};
    if (directory.get() < 0 || ::fstat(directory.get(), &folder) != 0 || folder.st_uid != ::geteuid() ||
        (folder.st_mode & 022) != 0 || !lockFolder(directory.get())) {
        return;
    }
    // The listing reads through its own descriptor (closed with it); the lock stays with the first.
    FileDescriptor listed(::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = listed.get() < 0 ? nullptr : ::fdopendir(listed.get());
    if (listing == nullptr) {
        return;
    }
    listed.release();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name)) {
            stale.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const auto& name : stale) {
        struct stat file {};
        if (::fstatat(directory.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
            file.st_uid == ::geteuid()) {
            ::unlinkat(directory.get(), name.c_str(), 0);
        }
    }
}

} // namespace tesk
