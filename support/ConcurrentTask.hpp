#pragma once

// One piece of work run on a thread of its own beside the calling task, for independent work
// that would otherwise wait its turn (hashing a file while it is being parsed). It starts at
// once; `wait` takes its outcome, and passes on the exception it raised. A cancellation of the
// calling task reaches it: `wait` asks the caller's cancellation while it waits, and a value
// left without `wait` (the caller raised) stops the work and joins its thread. Nothing of the
// work outlives the value. Where no thread can be started, the work is done at once on the
// caller's.

#include <functional>
#include <future>
#include <thread>

namespace tesk {

class TeskConcurrentTask {
public:
    // `work` runs with a cancellation scope of its own: its cancellation points stop it when
    // this value asks it to.
    explicit TeskConcurrentTask(std::function<void()> work);
    // Asks the work to stop when it has not been waited for, then joins its thread.
    ~TeskConcurrentTask();
    TeskConcurrentTask(const TeskConcurrentTask&) = delete;
    TeskConcurrentTask& operator=(const TeskConcurrentTask&) = delete;

    // Waits for the work, once. Raises what the work raised; raises TeskCancellationError when
    // the calling task is cancelled meanwhile (the work is then stopped and joined).
    void wait();

private:
    std::future<void> outcome_;
    std::jthread thread_;
};

} // namespace tesk
