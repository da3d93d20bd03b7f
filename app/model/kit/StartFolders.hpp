#pragma once

// The folders read before Tesk's first window can show: its preferences' folder (the language is
// read from there first) and the data folder (the font configuration reads its fonts there as Qt
// starts). On a share that has gone silent a read there waits in the kernel, with no window yet
// to say why: both are looked at first, off the main thread and within a bound.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

// How long the start waits for them before it says that one does not answer.
inline constexpr std::chrono::milliseconds startFolderWait{3000};

struct SilentStartFolders {
    std::optional<std::filesystem::path> preferences; // where it did not answer
    std::optional<std::filesystem::path> data;
};

// $XDG_DATA_HOME where it is an absolute path, else ~/.local/share; empty when neither is known.
std::filesystem::path dataHomeFolder();

// Looks at both at once, each on a thread of its own, within `wait` together: those that have not
// answered by then (an empty path answers at once).
SilentStartFolders silentStartFolders(const std::filesystem::path& preferences, const std::filesystem::path& data,
                                      std::chrono::milliseconds wait = startFolderWait);

// What the start says of them on standard error, in lines, in the interface language; none when
// both answered.
std::vector<std::string> silentStartFoldersNotice(const SilentStartFolders& silent);

} // namespace tesk::app
