/*
 * Defines functions with the names of C library calls, so that calls from the test program arrive
 * here, are recorded or altered, and then normally go on to the real function. Tests set the
 * behaviour and read the record through the functions of the namespace, while the wrappers may run
 * on whatever thread makes the call, so one mutex guards the shared state. It is released before a
 * test's action runs, because the action may itself make a wrapped call. The settings hold for the
 * whole process: the read action and the thread failure are used up once, the refusal of rename
 * flags lasts until it is set to 0.
 */
#include "support/tests/SystemCallShim.hpp"

#include <filesystem>
#include <mutex>
#include <utility>

#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

namespace tesk::testing_support {
namespace {

std::mutex mutex;
std::vector<std::string> calls;
std::string armedPath;
std::function<void()> armedAction;
int refusedRenameFlags = 0;
// Kept apart from the action, because a thread start can be made to fail with an empty action.
bool threadStartArmed = false;
std::function<void()> threadStartAction;

template <typename F>
F real(const char* name) {
    // RTLD_NEXT searches the objects after this one, so it finds the library's function and not
    // the wrapper, which would call itself without end. The cast is unchecked: F must match the
    // real signature.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string pathOfDescriptor(int descriptor) {
    std::error_code ignored;
    // The link names the file as it is called at this moment, so a later rename does not change
    // the record. A failed lookup gives an empty text instead of an exception.
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), ignored).string();
}

std::string pathAt(int directory, const char* name) {
    if (name == nullptr) {
        return {};
    }
    // As for the system call itself, an absolute name ignores the directory. Otherwise the two are
    // joined: a descriptor of "/t/Documents" and "b.pdf" give "/t/Documents/b.pdf".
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
    // Brought to the resolved form that /proc gives, since pread compares the two as text.
    armedPath = std::filesystem::weakly_canonical(path).string();
    armedAction = std::move(action);
}

void refuseRenameFlags(int error) {
    std::lock_guard lock(mutex);
    refusedRenameFlags = error;
}

void failNextThreadStart(std::function<void()> action) {
    std::lock_guard lock(mutex);
    threadStartArmed = true;
    threadStartAction = std::move(action);
}

} // namespace tesk::testing_support

using namespace tesk::testing_support;

extern "C" {

int fsync(int descriptor) {
    // Recorded before the real call, so a sync that fails is in the list as well.
    record("fsync " + pathOfDescriptor(descriptor));
    return real<int (*)(int)>("fsync")(descriptor);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    record("rename " + pathAt(fromDirectory, from) + " " + pathAt(toDirectory, to));
    return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    // The same word as for renameat, so tests need not know which of the two was used. An attempt
    // refused below is recorded too.
    record("rename " + pathAt(fromDirectory, from) + " " + pathAt(toDirectory, to));
    if (flags != 0) {
        std::unique_lock lock(mutex);
        if (const int error = refusedRenameFlags; error != 0) {
            lock.unlock();
            // Set after the unlock, so that nothing between here and the return can change it.
            errno = error;
            return -1;
        }
    }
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
            // Taken out while locked, so the action runs once even if it reads the same file or
            // another thread reads at the same time. Reads of other files leave it armed.
            action = std::exchange(armedAction, nullptr);
        }
    }
    if (action) {
        action();
    }
    return real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(descriptor, buffer, count, offset);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    std::function<void()> action;
    bool fail = false;
    {
        std::lock_guard lock(mutex);
        fail = std::exchange(threadStartArmed, false);
        action = std::exchange(threadStartAction, nullptr);
    }
    if (fail) {
        if (action) {
            action();
        }
        // pthread_create returns its error number instead of setting errno.
        return EAGAIN;
    }
    return real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(
        thread, attributes, start, argument);
}

} // extern "C"
