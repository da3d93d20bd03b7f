#pragma once

// The ending signals (SIGTERM, SIGHUP, SIGINT) into the event loop, taken where nothing can hold
// them: they are blocked in every thread from the start of main, and a watch thread of its own,
// started then, before anything reads a file, takes them (a signalfd) and hands them to the event
// loop, which runs the program's shut-down. A signal delivered to a thread instead
// would wait for that thread, and the main thread may wait in the kernel on a folder that does not
// answer, which no signal ends. The watch stays until the shut-down is done: where the main thread
// has not begun it within a bound from the signal's receipt (it waits in the kernel, or a loop of
// its own took the signal's byte and then blocked), or has begun it but not finished, the watch
// ends the program itself, after what may still be kept without the main thread. SIGHUP and SIGINT
// found ignored at the start (nohup, a background job) are left ignored, as any program leaves
// them; SIGTERM is always taken.

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tesk::app {

class TerminationSignal {
public:
    // How long, from the signal's receipt, the main thread is given to begin the shut-down.
    static constexpr std::chrono::milliseconds mainThreadWait{3000};
    // How long the shut-down is given once begun: longer than its own waits for a save, which may
    // take twice two seconds, and for the work folder's removal, two seconds more.
    static constexpr std::chrono::milliseconds shutDownWait{10000};

    // Blocks the ending signals in the calling thread, and so in every thread it starts later,
    // and starts the watch that takes them: the first thing main does, before any thread exists
    // and before anything may wait on a folder. A signal taken before an event loop takes it ends
    // the program within the main thread's bound. A child process gets them back unblocked where
    // it is started through `startProgram` (app/model/kit/ProgramStart.cpp), or forked by a library.
    static void watchFromTheStart();

    // A step the watch takes, after `withoutTheMainThread`, where it ends the program itself: what
    // main made before the event loop (a private folder) goes with every end. Main's thread only.
    static void alsoWithoutTheMainThread(std::function<void()> step);

    // The watch started by watchFromTheStart, else one started here; `onTerminate` runs on the
    // event loop's thread. `withoutTheMainThread` runs on the watch's thread where the main thread
    // did not begin or finish the shut-down in time, or a second SIGINT (Ctrl+C twice) asks for the
    // end at once, and the process then ends with status 0.
    explicit TerminationSignal(std::function<void()> onTerminate, std::function<void()> withoutTheMainThread = {});
    // The shut-down is done (see shutDownDone).
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // The main thread is past its event loop and has begun the shut-down.
    void shutDownBegins();
    // The shut-down is done: the watch stands down, or, where it has already begun to end the
    // program without the main thread, this waits for that end. What `withoutTheMainThread`
    // uses may go after this.
    void shutDownDone();

    struct Watch;

private:
    static std::shared_ptr<Watch> startWatch();

    std::function<void()> onTerminate_;
    std::shared_ptr<Watch> watch_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tesk::app
