#include "support/tests/SystemCallShim.hpp"

#include <filesystem>
#include <mutex>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tesk::testing_support {
namespace {

std::mutex mutex;
std::vector<std::string> calls;
std::string armedPath;
std::function<void()> armedAction;

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string pathOfDescriptor(int descriptor) {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), ignored).string();
}

std::string pathAt(int directory, const char* name) {
    if (name == nullptr) {
        return {};
    }
    if (name[0] == '/' || directory == AT_FDCWD) {
        return std::filesystem::weakly_canonical(name).string();
    }
    return pathOfDescriptor(directory) + "/" + name;
}

void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
}

} // namespace

std::vector<std::string> recordedFileSystemCalls() {
    std::lock_guard lock(mutex);
    return calls;
}

void clearRecordedFileSystemCalls() {
    std::lock_guard lock(mutex);
    calls.clear();
}

void beforeNextReadOf(const std::string& path, std::function<void()> action) {
    std::lock_guard lock(mutex);
    armedPath = std::filesystem::weakly_canonical(path).string();
    armedAction = std::move(action);
}

} // namespace tesk::testing_support

using namespace tesk::testing_support;

extern "C" {

int fsync(int descriptor) {
    record("fsync " + pathOfDescriptor(descriptor));
    return real<int (*)(int)>("fsync")(descriptor);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    record("rename " + pathAt(fromDirectory, from) + " " + pathAt(toDirectory, to));
    return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    record("rename " + pathAt(fromDirectory, from) + " " + pathAt(toDirectory, to));
    return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(fromDirectory, from,
                                                                                        toDirectory, to, flags);
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    record("link " + pathAt(fromDirectory, from) + " " + pathAt(toDirectory, to));
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDirectory, from, toDirectory, to,
                                                                           flags);
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex);
        if (armedAction && pathOfDescriptor(descriptor) == armedPath) {
            action = std::exchange(armedAction, nullptr);
        }
    }
    if (action) {
        action();
    }
    return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(descriptor, buffer, count, offset);
}

} // extern "C"
