#include "support/ConcurrentTask.hpp"

#include "platform/Cancellation.hpp"
#include "platform/TeskError.hpp"

#include <chrono>
#include <memory>
#include <system_error>

namespace tesk {

namespace {

void runInto(std::promise<void>& promise, const std::function<void()>& work) {
    try {
        work();
        promise.set_value();
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}

} // namespace

TeskConcurrentTask::TeskConcurrentTask(std::function<void()> work) {
    auto promise = std::make_shared<std::promise<void>>();
    auto shared = std::make_shared<const std::function<void()>>(std::move(work));
    outcome_ = promise->get_future();
    try {
        thread_ = std::jthread([promise, shared](std::stop_token stop) {
            const PlatformCancellationScope scope(std::move(stop));
            runInto(*promise, *shared);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work is done here and now, as it would be without one.
        runInto(*promise, *shared);
    }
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
    if (thread_.joinable()) thread_.join();
    outcome_.get();
}

} // namespace tesk
