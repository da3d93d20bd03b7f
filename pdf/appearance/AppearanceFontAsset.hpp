#pragma once

// The one font shipped for visible signatures, Source Sans 3 Regular: where it is installed,
// and opening it only when its bytes are exactly the file the build shipped.

#include "pdf/appearance/AppearanceFont.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tesk {

struct AppearanceFontAsset {
    static constexpr std::string_view resourceName = "SourceSans3-Regular";
    static constexpr std::string_view resourceExtension = "ttf";
    static constexpr std::string_view postScriptName = "SourceSans3-Regular";
    static constexpr std::string_view familyName = "Source Sans 3";
    static constexpr std::string_view version = "3.052R";
    static constexpr std::string_view expectedDigestText =
        "4644c81b86ec9caaa76b634889968ed3c4f4f52f054855933acc7c2b21e53b0f";

    static Sha256Fingerprint expectedDigest();

    // Parses the bytes (in memory, within the standard input limits), proves they are the
    // shipped file and requires a character map. Throws ByteSourceError or AppearanceFontError.
    static AppearanceFont openVerifiedFont(std::vector<std::uint8_t> bytes,
                                           const AppearanceFontLimits& limits = AppearanceFontLimits::standard);

    // fonts/SourceSans3-Regular.ttf in the program's resource folder (installed share/tesk, or
    // the build tree's for a program run from it); nothing when it is not there.
    static std::optional<std::filesystem::path> resourcePath();
    // Reads the installed file and opens it with openVerifiedFont. A missing or unreadable file
    // is a ByteSourceError (file-not-found, read-failed and the like).
    static AppearanceFont openShippedFont(const AppearanceFontLimits& limits = AppearanceFontLimits::standard);
};

} // namespace tesk
