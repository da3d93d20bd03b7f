#pragma once

#include <filesystem>
#include <optional>

namespace tesk {

// The folder of the program's shipped resources (catalogues, fonts, snapshots): the installed
// <prefix>/share/tesk beside the executable's bin folder, else, for a program run from the
// build tree, that build tree's share/tesk.
// Never a folder the user writes. Empty when neither exists.
std::optional<std::filesystem::path> teskResourceDirectory();

} // namespace tesk
