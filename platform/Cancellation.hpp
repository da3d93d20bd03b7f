#pragma once

#include <stop_token>

namespace tesk {

// The task a thread is running installs its stop token here for the span of the task;
// cancellation points below ask it. Scopes nest: the innermost one is asked, and an outer
// one is asked as well so that a cancelled outer task also stops its inner work.
class PlatformCancellationScope {
public:
    explicit PlatformCancellationScope(std::stop_token token) noexcept;
    ~PlatformCancellationScope();
    PlatformCancellationScope(const PlatformCancellationScope&) = delete;
    PlatformCancellationScope& operator=(const PlatformCancellationScope&) = delete;

private:
    friend bool platformIsCurrentTaskCancelled() noexcept;
    std::stop_token token_;
    PlatformCancellationScope* outer_;
};

// True when a stop was requested for any task scope installed on this thread.
bool platformIsCurrentTaskCancelled() noexcept;

} // namespace tesk
