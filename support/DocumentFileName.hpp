#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

// How signed documents are named, and which names may be created inside a folder.
namespace DocumentFileName {

inline constexpr std::size_t maximumUtf8ByteCount = 255;

// True when the name can be created as one entry directly inside a folder: not empty, not
// "." or "..", at most 255 UTF-8 bytes, no "/" and no NUL byte.
constexpr bool isSafeFileName(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == ".." || name.size() > maximumUtf8ByteCount) {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace DocumentFileName

} // namespace tesk
