/*
 * Locates the resource directory: an executable at /opt/x/bin/tesk leads to /opt/x/share/tesk, and
 * otherwise the path fixed at build time is tried. The error_code overloads turn failed lookups
 * into a fallback instead of an exception.
 */
#include "support/TeskResources.hpp"

#include <system_error>

namespace tesk {

std::optional<std::filesystem::path> teskResourceDirectory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = executable.parent_path().parent_path() / "share" / "tesk";
        if (std::filesystem::is_directory(installed, error)) {
            return installed;
        }
    }
    std::filesystem::path buildTree(TESK_BUILD_SHARE_DIR);
    if (std::filesystem::is_directory(buildTree, error)) {
        return buildTree;
    }
    return std::nullopt;
}

} // namespace tesk
