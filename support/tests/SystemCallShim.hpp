#pragma once

// A test shim over a few system calls of this test program (the support library is linked
// into it, so its calls reach these definitions first): fsync, renameat, renameat2 and linkat
// are recorded by the paths they name, a pread can be made to run an action first, in the
// middle of a read, renameat2 can be made to refuse its flags, and a thread start can be made
// to fail.

#include <functional>
#include <string>
#include <vector>

namespace tesk::testing_support {

// "fsync <path>", "rename <from> <to>" or "link <from> <to>", paths as /proc names them.
std::vector<std::string> recordedFileSystemCalls();
void clearRecordedFileSystemCalls();

// The next pread of the file at `path` runs `action` first (once), after any check made before
// the read.
void beforeNextReadOf(const std::string& path, std::function<void()> action);

// While set, every renameat2 with flags fails with `error` (as on a file system without them);
// 0 ends it.
void refuseRenameFlags(int error);

// The next pthread_create runs `action` first (once) and then fails with EAGAIN, as when the
// system has no thread to give.
void failNextThreadStart(std::function<void()> action);

} // namespace tesk::testing_support
