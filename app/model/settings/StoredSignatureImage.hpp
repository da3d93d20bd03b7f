#pragma once

// The user's handwritten signature picture, kept between runs in a private folder under the
// SHA-256 of its stored bytes (the sanitized picture's stored form), "<digest>.zudedoz". The
// preferences keep only the digest, so a digest that comes back from the settings file is outside
// text: only 64 lower-case hexadecimal digits name a file, and every file operation goes through
// a descriptor of the folder opened without following a symbolic link.

#include "signing/plan/SigningAppearancePlan.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesk::app {

class TeskSettings;

struct StoredSignatureImage {
    static constexpr std::string_view fileExtension = ".zudedoz";

    SigningSignatureImage image;
    // SHA-256 of the file's content as 64 lower-case hexadecimal digits.
    std::string fingerprintHexadecimal;
    std::filesystem::path url;

    // $XDG_DATA_HOME/Tesk/SignatureImages (else ~/.local/share/...); empty when neither is known.
    static std::filesystem::path defaultFolder();

    // True only for 64 lower-case hexadecimal digits.
    static bool isStoredDigest(std::string_view digest) noexcept;

    // Creates the folder (and missing parents) 0700, refuses one that is a symbolic link or not
    // the user's own, and sets it to 0700; writes a 0600 temporary file created exclusively,
    // syncs it and renames it over the name. Throws std::system_error.
    static StoredSignatureImage store(const SigningSignatureImage& image, const std::filesystem::path& folder);

    // Deletes the picture's file; never reports anything (a digest that names no file included).
    static void remove(std::string_view fingerprintHexadecimal, const std::filesystem::path& folder) noexcept;

    // The picture the digest names, decoded under the standard limits; absent for a digest that
    // is not one, a missing, unreadable or malformed file. The content is not hashed again.
    static std::optional<SigningSignatureImage> read(std::string_view fingerprintHexadecimal,
                                                     const std::filesystem::path& folder) noexcept;

    // The current picture: the one the digest preference names.
    static std::optional<SigningSignatureImage> readCurrent(const TeskSettings& settings,
                                                            const std::filesystem::path& folder) noexcept;

    friend bool operator==(const StoredSignatureImage&, const StoredSignatureImage&) = default;
};

} // namespace tesk::app
