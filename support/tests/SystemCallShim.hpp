#pragma once

// A test shim over a few system calls of this test program (the support library is linked
// into it, so its calls reach these definitions first): fsync, renameat, renameat2 and linkat
// are recorded by the paths they name, and a pread can be made to run an action first, in the
// middle of a read.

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

} // namespace tesk::testing_support
