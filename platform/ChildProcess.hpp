#pragma once

// What every program Tesk starts gets, whoever starts it: the signal mask of any program, none
// blocked. The program blocks its ending signals in every thread for the watch that takes them,
// and a child inherits its starting thread's mask; one that kept them blocked would outlive a
// logout. A pthread_atfork handler is no answer: QProcess's start and posix_spawn run none.

#include <spawn.h>

namespace tesk {

// For posix_spawn: the child starts with no signal blocked.
void takeSignalsAsAnyProgram(posix_spawnattr_t& attributes);
// In a child between fork and exec (a QProcess's child-process modifier): unblocks every signal.
// Async-signal-safe.
void unblockEverySignalInTheChild() noexcept;

} // namespace tesk
