#include "platform/TeskResources.hpp"
#include "TeskBuildPaths.hpp"

#include <algorithm>
#include <system_error>

namespace tesk {

namespace {

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [folderEnd, pathAt] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

} // namespace

std::optional<std::filesystem::path> teskResourceDirectory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    auto installed = executable.parent_path().parent_path() / "share" / "tesk";
    if (std::filesystem::is_directory(installed, error)) {
        return installed;
    }
    // The build tree's copy serves only programs that run from that build tree, so an
    // installed program never reads resources from a folder a user may write.
    const auto buildRoot = std::filesystem::weakly_canonical(TESK_BUILD_DIR, error);
    std::filesystem::path buildTree(TESK_BUILD_SHARE_DIR);
    if (!error && isInside(executable, buildRoot) && std::filesystem::is_directory(buildTree, error)) {
        return buildTree;
    }
    return std::nullopt;
}

} // namespace tesk
