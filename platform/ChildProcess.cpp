/*
 * Replaces the calling thread's whole signal mask with an empty set.
 */
#include "platform/ChildProcess.hpp"

#include <csignal>

namespace tesk {

void unblockEverySignalInTheChild() noexcept {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace tesk
