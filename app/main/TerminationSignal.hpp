#pragma once

// SIGTERM into the event loop: the handler only writes a byte into a pipe, and the event loop
// reads it and runs the program's shut-down.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tesk::app {

class TerminationSignal {
public:
    // Installs the handler; `onTerminate` runs on the event loop's thread.
    explicit TerminationSignal(std::function<void()> onTerminate);
    // Restores the default action.
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

private:
    std::function<void()> onTerminate_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tesk::app
