#pragma once

// The local-control mode of the program: one session of the line protocol over the inherited
// standard input and output, beside a window that only says what is going on.

namespace tesk::app {

// Runs the mode until a terminating reply, the end of input or SIGTERM; returns the exit status.
// The protocol's lines go to the standard output the program was given, and nothing else does:
// whatever else in the process prints on standard output goes to standard error.
int runLocalControl(int argc, char** argv);

} // namespace tesk::app
