/*
 * Opens a regular file once and serves positioned reads from that one descriptor, comparing its
 * size and times with those recorded at open. openFileBackend examines the descriptor and passes
 * it, with the fstat result, to a FileBackend, which the constructor at the end hands to
 * ByteSource. Each read checks the recorded state before and after copying, and failures are
 * thrown as ByteSourceError.
 */
#include "support/FileByteSource.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesk {

namespace {

using Reason = ByteSourceErrorReason;

struct FileState {
    std::int64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileState of(const struct stat& info) { return {info.st_size, info.st_mtim, info.st_ctim}; }

    // Compared field by field because timespec has no operator== that a defaulted comparison could
    // use.
    bool operator==(const FileState& other) const noexcept {
        return size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

class FileBackend final : public ByteSourceBackend {
public:
    // Takes ownership of the descriptor, which the destructor closes; copying is deleted because
    // two copies would close the same number twice.
    FileBackend(int descriptor, FileState opened, const TeskInputLimits& limits)
        : descriptor_(descriptor), opened_(opened), byteCount_(opened.size), limits_(limits) {}
    ~FileBackend() override { ::close(descriptor_); }
    FileBackend(const FileBackend&) = delete;
    FileBackend& operator=(const FileBackend&) = delete;

    ByteLength byteCount() const noexcept override { return byteCount_; }
    const TeskInputLimits& limits() const noexcept override { return limits_; }

    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(range.length().rawValue()));
        readCheckedInto(range, buffer);
        return buffer;
    }

    // Fills the whole destination from range.start() on. The range's own length is not consulted
    // here, so the destination must be exactly that long, as readChecked makes it. An empty
    // destination still goes through the first check, so it too throws once the file has changed.
    void readCheckedInto(ByteRange range, std::span<std::uint8_t> destination) const override {
        checkUnchanged();
        const auto length = destination.size();
        if (length == 0) {
            return;
        }
        std::size_t count = 0;
        while (count < length) {
            // pread takes its own offset and leaves the shared file position alone. A short read
            // continues where it stopped: for 100 bytes from offset 40, a first result of 60 leads
            // to a request for 40 bytes at offset 100. An EINTR leaves count as it was and tries
            // again.
            const auto result = ::pread(descriptor_, destination.data() + count, length - count,
                                        static_cast<off_t>(range.start().rawValue() + static_cast<std::int64_t>(count)));
            if (result > 0) {
                count += static_cast<std::size_t>(result);
            } else if (result == 0) {
                // The file ended before the range did: it was truncated after open.
                throw ByteSourceError(Reason::sourceChangedAfterOpen);
            } else if (errno != EINTR) {
                throw ByteSourceError(Reason::unreadableSource);
            }
        }
        // Catches a change made during the loop, which could have mixed old and new bytes. If this
        // throws, the destination is already filled and must not be used.
        checkUnchanged();
    }

    // Any write to the file moves its change time, which nobody can set back.
    bool vouchesUnchanged() const noexcept override {
        struct stat info {};
        return ::fstat(descriptor_, &info) == 0 && FileState::of(info) == opened_;
    }

private:
    void checkUnchanged() const {
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) {
            throw ByteSourceError(Reason::unreadableSource);
        }
        if (!(FileState::of(info) == opened_)) {
            throw ByteSourceError(Reason::sourceChangedAfterOpen);
        }
    }

    int descriptor_;
    FileState opened_;
    ByteLength byteCount_;
    TeskInputLimits limits_;
};

// Closes the descriptor unless ownership was handed on.
struct DescriptorGuard {
    int descriptor;
    ~DescriptorGuard() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

std::shared_ptr<const ByteSourceBackend> openFileBackend(const std::filesystem::path& path,
                                                         const TeskInputLimits& limits) {
    if (path.empty()) {
        throw ByteSourceError(Reason::unreadableSource);
    }
    // O_NONBLOCK so that a FIFO or a device is refused below instead of blocking the open;
    // it has no effect on a regular file and is cleared before any read.
    DescriptorGuard guard{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (guard.descriptor < 0) {
        throw ByteSourceError(Reason::unreadableSource);
    }
    struct stat info {};
    if (::fstat(guard.descriptor, &info) != 0) {
        throw ByteSourceError(Reason::unreadableSource);
    }
    if ((info.st_mode & S_IFMT) != S_IFREG || info.st_size < 0) {
        throw ByteSourceError(Reason::unreadableSource);
    }
    // The negative sizes refused above would turn into huge values in this cast. A file of exactly
    // maximumTotalBytes is accepted.
    if (static_cast<std::uint64_t>(info.st_size) > limits.maximumTotalBytes) {
        throw ByteSourceError(Reason::totalSizeLimitExceeded);
    }
    const int flags = ::fcntl(guard.descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(guard.descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw ByteSourceError(Reason::unreadableSource);
    }
    auto backend = std::make_shared<const FileBackend>(guard.descriptor, FileState::of(info), limits);
    // Given up only once the backend exists: if make_shared fails to allocate, the guard still
    // closes the descriptor.
    guard.descriptor = -1;
    return backend;
}

} // namespace

FileByteSource::FileByteSource(const std::filesystem::path& path, const TeskInputLimits& limits)
    : ByteSource(openFileBackend(path, limits)) {}

} // namespace tesk
