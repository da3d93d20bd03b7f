#pragma once

// The bound of every wait in a test: for a peer to be asked, a card to answer, a thread to get
// somewhere. A wait that is not met within it ends the test program at once with a failure that
// names what it waited for and where: what the test left waiting (a card or an authority it
// holds, a thread the fixture joins) would otherwise hold the program until CTest's own time
// limit, long after the expectation that failed first (the test framework has printed that one
// already). Free of the test framework, so that the benchmarks may share the fakes that use it.

#include <algorithm>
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

// Far more than a wait of a passing test takes on an idle machine, also under the sanitizers.
inline constexpr std::chrono::seconds waitBound{20};

// The machine's load per core (the one-minute average over the cores), at least 1 and at most
// 8: a wait that takes 2 s on an idle machine takes 10 to 15 s beside 40 runnable threads on 8
// cores, so a fixed bound would fail a test for the machine's load and not for a fault.
inline double loadPerCore() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    const auto cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(load / cores, 1.0, 8.0);
}

// The bound of one wait, from its start: `waitBound` times the load per core, read anew at each
// look, so a load that rises during the wait lengthens it.
class WaitDeadline {
public:
    bool passed() const {
        // The load is read only once the idle machine's bound has passed: a poll looks every 2 ms.
        const auto waited = this->waited();
        return waited > waitBound && waited > std::chrono::duration<double>(waitBound) * loadPerCore();
    }
    std::chrono::steady_clock::duration waited() const { return std::chrono::steady_clock::now() - started_; }

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

[[noreturn]] inline void endAtUnmetWait(const WaitDeadline& deadline, std::string_view what, const std::source_location& where) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%u: Failure\nwaited %lld s in vain for %.*s; the test program ends here\n", where.file_name(),
                 static_cast<unsigned>(where.line()),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(deadline.waited()).count()),
                 static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::_Exit(1);
}

// Waits on `changed` under `lock` until `done()` holds.
template <typename Done>
void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Done done, std::string_view what,
               const std::source_location& where = std::source_location::current()) {
    const WaitDeadline deadline;
    while (!changed.wait_for(lock, std::chrono::seconds(1), done)) {
        if (deadline.passed()) {
            endAtUnmetWait(deadline, what, where);
        }
    }
}

// Polls `done()` until it holds, for a state another process or module keeps.
template <typename Done>
void pollUntil(Done done, std::string_view what, const std::source_location& where = std::source_location::current()) {
    const WaitDeadline deadline;
    while (!done()) {
        if (deadline.passed()) {
            endAtUnmetWait(deadline, what, where);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline void waitFor(std::latch& latch, std::string_view what, const std::source_location& where = std::source_location::current()) {
    pollUntil([&latch] { return latch.try_wait(); }, what, where);
}

// Waits until `future` (a std::future or std::shared_future) is ready.
template <typename Future>
void waitForReady(const Future& future, std::string_view what, const std::source_location& where) {
    const WaitDeadline deadline;
    while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        if (deadline.passed()) {
            endAtUnmetWait(deadline, what, where);
        }
    }
}

template <typename T>
void waitFor(const std::future<T>& future, std::string_view what, const std::source_location& where = std::source_location::current()) {
    waitForReady(future, what, where);
}

template <typename T>
void waitFor(const std::shared_future<T>& future, std::string_view what,
             const std::source_location& where = std::source_location::current()) {
    waitForReady(future, what, where);
}

} // namespace tesk::waits
