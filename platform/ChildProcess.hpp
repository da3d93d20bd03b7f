#pragma once

// What every program Tesk starts gets, whoever starts it: the signal mask of any program, none
// blocked. The program blocks its ending signals in every thread for the watch that takes them,
// and a child inherits its starting thread's mask; one that kept them blocked would outlive a
// logout. The watch's pthread_atfork handler (app/main/TerminationSignal.cpp) covers a plain fork
// only: QProcess's start runs no atfork handler, hence this. QProcess::startDetached in Qt 6.4 does
// not apply the child-process modifier; it forks, and it is the atfork handler that unblocks the
// detached child's signals.

namespace tesk {

// In a child between fork and exec (a QProcess's child-process modifier): unblocks every signal.
// Async-signal-safe.
void unblockEverySignalInTheChild() noexcept;

} // namespace tesk
