#pragma once

// SIGTERM into the event loop: the handler only writes a byte into a pipe, and the event loop
// reads it and runs the program's shut-down. Where the main thread does not take it within a
// bound (it waits in the kernel on a folder that does not answer, which no signal ends), a thread
// of its own ends the program: after what may still be kept without the main thread.

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tesk::app {

class TerminationSignal {
public:
    // How long the main thread is given to take a SIGTERM.
    static constexpr std::chrono::milliseconds mainThreadWait{3000};

    // Installs the handler; `onTerminate` runs on the event loop's thread. `withoutTheMainThread`
    // runs on another thread where the main thread did not take the signal in time, and the
    // process then ends with status 0.
    explicit TerminationSignal(std::function<void()> onTerminate, std::function<void()> withoutTheMainThread = {});
    // Restores the default action.
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // The main thread is past its event loop and ends the program itself.
    void mainThreadEnds();

private:
    std::function<void()> onTerminate_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tesk::app
