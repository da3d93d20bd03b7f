#pragma once

#include "support/ByteSource.hpp"

#include <filesystem>

namespace tesk {

// A source over an open file that notices when the file changed after it was opened: every
// read compares the file's size, modification time and change time with those seen at open,
// before and after reading, and a read that meets the end of file early is a change too.
// The descriptor is held (read-only, close-on-exec) until the last copy of the handle goes
// away; the file is never reopened, so once it changed every further read fails.
//
// Renaming or linking the file also moves its change time, so a holder must not rename the
// file it reads. While size and times are as at open, the source vouches for its bytes.
class FileByteSource : public ByteSource {
public:
    // Symbolic links are followed. unreadableSource for an empty path, a file that cannot be
    // opened or examined or is not a regular file (directories, FIFOs and devices are refused
    // without blocking on them); totalSizeLimitExceeded when the file is larger than
    // maximumTotalBytes. Nothing stays open after a failure.
    FileByteSource(const std::filesystem::path& path, const TeskInputLimits& limits);
};

} // namespace tesk
