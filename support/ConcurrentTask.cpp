#include "support/ConcurrentTask.hpp"

#include "platform/Cancellation.hpp"
#include "support/TeskError.hpp"

#include <chrono>

namespace tesk {

TeskConcurrentTask::TeskConcurrentTask(std::function<void()> work) {
    std::promise<void> promise;
    outcome_ = promise.get_future();
    thread_ = std::jthread([promise = std::move(promise), work = std::move(work)](std::stop_token stop) mutable {
        const PlatformCancellationScope scope(std::move(stop));
        try {
            work();
            promise.set_value();
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
}

TeskConcurrentTask::~TeskConcurrentTask() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void TeskConcurrentTask::wait() {
    // The caller's cancellation scopes are its own thread's: they are asked here, often enough
    // that a cancelled caller does not wait for the rest of the work. Raising leaves the
    // destructor to stop the work and join it.
    constexpr auto pollInterval = std::chrono::milliseconds(5);
    while (outcome_.wait_for(pollInterval) != std::future_status::ready) {
        teskCheckCancellation();
    }
    thread_.join();
    outcome_.get();
}

} // namespace tesk
