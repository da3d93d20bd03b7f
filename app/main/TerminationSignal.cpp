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
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tesk::app {

namespace {

// The ending signals the watch takes, settled once as the watch starts: SIGTERM always; SIGHUP
// and SIGINT only where the program did not find them ignored. A program started by nohup, or as a
// background job, finds them ignored and leaves them so (a blocked signal is queued even where it is
// ignored, and the watch would take it as an ending).
sigset_t takenSignals;

void settleTakenSignals() {
    sigemptyset(&takenSignals);
    // A logout or shutdown, a terminal closed, Ctrl+C in it: each ends the program the same way.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction found {};
        if (signal == SIGTERM || ::sigaction(signal, nullptr, &found) != 0 || found.sa_handler != SIG_IGN) {
            sigaddset(&takenSignals, signal);
        }
    }
}

// In a child forked by a library: what it runs ends on these signals as any program does. (Also
// in the program's detached relaunch: QProcess::startDetached in Qt 6.4 forks without applying the
// child-process modifier, and this handler is what unblocks its signals.)
extern "C" void unblockInTheChild() { ::pthread_sigmask(SIG_UNBLOCK, &takenSignals, nullptr); }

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
    std::function<void()> withoutTheMainThread; // under `ending`
    std::vector<std::function<void()>> alsoWithoutTheMainThread; // under `ending`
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

    // The signal taken, 0 where none is waiting.
    int taken() const {
        signalfd_siginfo info{};
        return ::read(source, &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
    }

    // Waits for a signal or the end of the program; true on a signal.
    bool awaitSignal() const {
        pollfd both[] = {{source, POLLIN, 0}, {wake, POLLIN, 0}};
        while (stage.load() != done) {
            if (::poll(both, 2, -1) < 0 && errno != EINTR) {
                return false;
            }
            if ((both[0].revents & POLLIN) && taken() != 0) {
                return true;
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
        // A second signal changes nothing, the first one's bound holds; but a second SIGINT (Ctrl+C
        // again) asks for the end at once.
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
            pollfd both[] = {{wake, POLLIN, 0}, {source, POLLIN, 0}};
            ::poll(both, 2, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
            drain(wake);
            if ((both[1].revents & POLLIN) && taken() == SIGINT) {
                break;
            }
        }
        const std::lock_guard lock(ending);
        if (stage.load() == done) {
            return;
        }
        if (withoutTheMainThread) {
            withoutTheMainThread();
        }
        for (const auto& step : alsoWithoutTheMainThread) {
            step();
        }
        std::_Exit(0);
    }
};

namespace {

// The watch main started, until the shut-down is done; main's thread only. Never destroyed: an
// end of main that no shut-down preceded (--help) leaves its thread running to the process's end.
std::shared_ptr<TerminationSignal::Watch>& startedWatch() {
    static auto* const watch = new std::shared_ptr<TerminationSignal::Watch>();
    return *watch;
}

} // namespace

std::shared_ptr<TerminationSignal::Watch> TerminationSignal::startWatch() {
    // Settled by the first watch, before it blocks anything: a later one (a test's) finds the
    // signals as the first one left them.
    static const bool settled = (settleTakenSignals(), true);
    (void)settled;
    const sigset_t taken = takenSignals;
    // Blocked before the watch's thread exists, which keeps them blocked too; where main began
    // with this, in every thread.
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    static const bool once = ::pthread_atfork(nullptr, nullptr, unblockInTheChild) == 0;
    (void)once;
    auto watch = std::make_shared<Watch>();
    watch->source = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
    watch->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ready = watch->source >= 0 && watch->wake >= 0 && ::pipe2(watch->toTheLoop, O_CLOEXEC | O_NONBLOCK) == 0;
    if (ready) {
        try {
            watch->thread = std::thread([running = watch.get()] { running->run(); });
        } catch (const std::system_error&) {
            ready = false;
        }
    }
    if (!ready) {
        // Without its watch, each signal keeps its default action and ends the process at once.
        ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        return nullptr;
    }
    return watch;
}

void TerminationSignal::watchFromTheStart() {
    if (!startedWatch()) {
        startedWatch() = startWatch();
    }
}

void TerminationSignal::alsoWithoutTheMainThread(std::function<void()> step) {
    if (const auto& watch = startedWatch()) {
        const std::lock_guard lock(watch->ending);
        watch->alsoWithoutTheMainThread.push_back(std::move(step));
    }
}

TerminationSignal::TerminationSignal(std::function<void()> onTerminate, std::function<void()> withoutTheMainThread)
    : onTerminate_(std::move(onTerminate)), watch_(startedWatch()) {
    if (!watch_) {
        watch_ = startWatch();
        startedWatch() = watch_;
    }
    if (!watch_) {
        return;
    }
    {
        const std::lock_guard lock(watch_->ending);
        watch_->withoutTheMainThread = std::move(withoutTheMainThread);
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
    if (startedWatch() == watch_) {
        startedWatch().reset();
    }
}

TerminationSignal::~TerminationSignal() {
    shutDownDone();
    notifier_.reset();
}

} // namespace tesk::app
