#pragma once

// The bound of every wait in a test: for a peer to be asked, a card to answer, a thread to get
// somewhere. A wait that is not met within it ends the test program at once with a failure that
// names what it waited for and where: what the test left waiting (a card or an authority it
// holds, a thread the fixture joins) would otherwise hold the program until CTest's own time
// limit, long after the expectation that failed first (the test framework has printed that one
// already). Free of the test framework, so that the benchmarks may share the fakes that use it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <source_location>
#include <string_view>
#include <thread>

namespace tesk::waits {

// Far more than a wait of a passing test takes, also under the sanitizers on a loaded machine.
inline constexpr std::chrono::seconds waitBound{20};

[[noreturn]] inline void endAtUnmetWait(std::string_view what, const std::source_location& where) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%u: Failure\nwaited %lld s in vain for %.*s; the test program ends here\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<long long>(waitBound.count()), static_cast<int>(what.size()),
                 what.data());
    std::fflush(stderr);
    std::_Exit(1);
}

// Waits on `changed` under `lock` until `done()` holds.
template <typename Done>
void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Done done, std::string_view what,
               const std::source_location& where = std::source_location::current()) {
    if (!changed.wait_for(lock, waitBound, done)) {
        endAtUnmetWait(what, where);
    }
}

// Polls `done()` until it holds, for a state another process or module keeps.
template <typename Done>
void pollUntil(Done done, std::string_view what, const std::source_location& where = std::source_location::current()) {
    const auto deadline = std::chrono::steady_clock::now() + waitBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            endAtUnmetWait(what, where);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline void waitFor(std::latch& latch, std::string_view what, const std::source_location& where = std::source_location::current()) {
    pollUntil([&latch] { return latch.try_wait(); }, what, where);
}

template <typename T>
void waitFor(const std::future<T>& future, std::string_view what, const std::source_location& where = std::source_location::current()) {
    if (future.wait_for(waitBound) != std::future_status::ready) {
        endAtUnmetWait(what, where);
    }
}

template <typename T>
void waitFor(const std::shared_future<T>& future, std::string_view what,
             const std::source_location& where = std::source_location::current()) {
    if (future.wait_for(waitBound) != std::future_status::ready) {
        endAtUnmetWait(what, where);
    }
}

} // namespace tesk::waits
