#include "app/main/TerminationSignal.hpp"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace tesk::app {

namespace {

int signalPipe[2] = {-1, -1};

// The watch over the main thread: woken by the handler (sem_post is safe in a handler).
sem_t watchWake;
std::atomic<bool> mainThreadTook{false};
std::atomic<bool> watchEnds{false};

extern "C" void onSigterm(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else is safe to do here.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    ::sem_post(&watchWake);
    errno = saved;
}

void watchTheMainThread(std::function<void()> withoutTheMainThread) {
    while (::sem_wait(&watchWake) != 0 && errno == EINTR) {
    }
    const auto deadline = std::chrono::steady_clock::now() + TerminationSignal::mainThreadWait;
    while (!mainThreadTook.load() && !watchEnds.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (mainThreadTook.load() || watchEnds.load()) {
        return;
    }
    if (withoutTheMainThread) {
        withoutTheMainThread();
    }
    std::_Exit(0);
}

} // namespace

TerminationSignal::TerminationSignal(std::function<void()> onTerminate, std::function<void()> withoutTheMainThread)
    : onTerminate_(std::move(onTerminate)) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::sem_init(&watchWake, 0, 0) != 0) {
        return; // SIGTERM then keeps its default action and ends the process
    }
    try {
        std::thread(watchTheMainThread, std::move(withoutTheMainThread)).detach();
    } catch (const std::system_error&) {
        // Without the watch, the main thread alone takes the signal.
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        mainThreadTook = true;
        onTerminate_();
    });
    struct sigaction action {};
    action.sa_handler = onSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

void TerminationSignal::mainThreadEnds() { mainThreadTook = true; }

TerminationSignal::~TerminationSignal() {
    if (!notifier_) {
        return;
    }
    watchEnds = true;
    ::sem_post(&watchWake);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace tesk::app
