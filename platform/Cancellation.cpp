/*
 * Keeps the cancellation scopes of each thread as a linked list running from the innermost
 * outwards, which the query walks until it finds a stop request.
 */
#include "platform/Cancellation.hpp"

namespace tesk {

namespace {
thread_local PlatformCancellationScope* currentScope = nullptr;
}

// outer_ must take the old head before the body replaces it, or the scope would link to itself.
PlatformCancellationScope::PlatformCancellationScope(std::stop_token token) noexcept
    : token_(std::move(token)), outer_(currentScope) {
    currentScope = this;
}

// Scopes have to end in reverse order on the thread that made them; otherwise the head could point
// to a destroyed scope.
PlatformCancellationScope::~PlatformCancellationScope() { currentScope = outer_; }

bool platformIsCurrentTaskCancelled() noexcept {
    for (auto* scope = currentScope; scope != nullptr; scope = scope->outer_) {
        if (scope->token_.stop_requested()) {
            return true;
        }
    }
    return false;
}

} // namespace tesk
