#include "app/main/TerminationSignal.hpp"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tesk::app {

namespace {

sigset_t takenSignals() {
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGTERM);
    return taken;
}

// In a child forked by a library: what it runs ends on SIGTERM as any program does.
extern "C" void unblockInTheChild() {
    const sigset_t taken = takenSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
}

void drain(int descriptor) {
    std::uint64_t count = 0;
    while (::read(descriptor, &count, sizeof count) > 0) {
    }
}

using Clock = std::chrono::steady_clock;

} // namespace

struct TerminationSignal::Watch {
    enum Stage { running, begun, done };

    int source = -1;            // the signalfd the watch takes SIGTERM from
    int wake = -1;                // an eventfd: the main thread's steps through the shut-down
    int toTheLoop[2] = {-1, -1};  // a pipe: the signal, handed to the event loop
    std::atomic<int> stage{running};
    std::atomic<Clock::rep> begunAt{0};
    // Held by the watch while it ends the program, and by the main thread as it stands the watch
    // down: never both.
    std::mutex ending;
    std::function<void()> withoutTheMainThread;
    std::thread thread;

    ~Watch() {
        for (const int descriptor : {source, wake, toTheLoop[0], toTheLoop[1]}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    // Waits for the signal or the end of the program; true on the signal.
    bool awaitSignal() const {
        pollfd both[] = {{source, POLLIN, 0}, {wake, POLLIN, 0}};
        while (stage.load() != done) {
            if (::poll(both, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if (both[0].revents & POLLIN) {
                signalfd_siginfo info{};
                return ::read(source, &info, sizeof info) == sizeof info;
            }
            drain(wake);
        }
        return false;
    }

    void run() {
        if (!awaitSignal()) {
            return;
        }
        const auto received = Clock::now();
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(toTheLoop[1], &byte, 1);
        // A second signal waits in the signalfd: the first one's bound holds.
        while (true) {
            const int now = stage.load();
            if (now == done) {
                return;
            }
            const auto deadline = now == begun
                ? std::max(received, Clock::time_point(Clock::duration(begunAt.load()))) + shutDownWait
                : received + mainThreadWait;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd steps{wake, POLLIN, 0};
            ::poll(&steps, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
            drain(wake);
        }
        const std::lock_guard lock(ending);
        if (stage.load() == done) {
            return;
        }
        if (withoutTheMainThread) {
            withoutTheMainThread();
        }
        std::_Exit(0);
    }
};

void TerminationSignal::blockInEveryThread() {
    const sigset_t taken = takenSignals();
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    static const bool once = ::pthread_atfork(nullptr, nullptr, unblockInTheChild) == 0;
    (void)once;
}

TerminationSignal::TerminationSignal(std::function<void()> onTerminate, std::function<void()> withoutTheMainThread)
    : onTerminate_(std::move(onTerminate)), watch_(std::make_shared<Watch>()) {
    const sigset_t taken = takenSignals();
    // Blocked already where main began with it; else from here on in this thread.
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    watch_->withoutTheMainThread = std::move(withoutTheMainThread);
    watch_->source = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
    watch_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ready = watch_->source >= 0 && watch_->wake >= 0 && ::pipe2(watch_->toTheLoop, O_CLOEXEC | O_NONBLOCK) == 0;
    if (ready) {
        try {
            watch_->thread = std::thread([watch = watch_.get()] { watch->run(); });
        } catch (const std::system_error&) {
            ready = false;
        }
    }
    if (!ready) {
        // Without its watch, SIGTERM keeps its default action and ends the process at once.
        watch_.reset();
        ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(watch_->toTheLoop[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        while (::read(watch_->toTheLoop[0], buffer, sizeof buffer) > 0) {
        }
        // A loop of the main thread's own may read this and go on waiting: the watch stays.
        onTerminate_();
    });
}

void TerminationSignal::shutDownBegins() {
    if (!watch_ || watch_->stage.load() != Watch::running) {
        return;
    }
    watch_->begunAt = Clock::now().time_since_epoch().count();
    watch_->stage = Watch::begun;
    watch_->poke();
}

void TerminationSignal::shutDownDone() {
    if (!watch_ || !watch_->thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(watch_->ending);
        watch_->stage = Watch::done;
    }
    watch_->poke();
    watch_->thread.join();
}

TerminationSignal::~TerminationSignal() {
    shutDownDone();
    notifier_.reset();
}

} // namespace tesk::app
