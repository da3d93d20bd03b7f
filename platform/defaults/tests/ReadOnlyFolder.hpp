#pragma once

// A folder that cannot be written, for real and even by root: bound over itself read-only in a
// mount namespace of the calling thread's own, so the mount reaches no other process (nor the
// process's other threads). It needs the right to mount (root); without it `reason` says why.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tesk {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (::unshare(CLONE_NEWNS) != 0) {
            reason_ = failure("no mount namespace of its own");
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason_ = failure("mounts cannot be made private");
            return;
        }
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            reason_ = failure("the folder cannot be bound");
            return;
        }
        bound_ = true;
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            reason_ = failure("the folder cannot be made read-only");
        }
    }
    ~ReadOnlyFolder() { writable(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool made() const noexcept { return bound_ && reason_.empty(); }
    const std::string& reason() const noexcept { return reason_; }

    // The folder as it was, writable again.
    void writable() {
        if (bound_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
            bound_ = false;
        }
    }

private:
    static std::string failure(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

    std::filesystem::path folder_;
    std::string reason_;
    bool bound_ = false;
};

} // namespace tesk
