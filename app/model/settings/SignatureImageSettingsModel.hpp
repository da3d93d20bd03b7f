#pragma once

// The default signature picture as the settings window edits it: a PNG the user chooses is read
// once (its size checked before a byte is read), sanitized, stored in the private pictures
// folder under its digest and named by the digest preference; the file of the picture it replaces
// goes once the preference, read back, names the new one (a preference that cannot be written
// keeps the old picture, and removing keeps the file until no preference names it). A failed action leaves one sentence in `refusal`
// (cleared by the next success; one saying the settings could not be saved also by any later
// save of the settings that works) and never throws. Main thread only.

#include "app/model/kit/Observable.hpp"
#include "app/model/kit/TeskSettings.hpp"
#include "signing/plan/SigningAppearancePlan.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesk::app {

class SignatureImageSettingsModel {
public:
    // Without a folder nothing can be stored or loaded. Loads the current picture.
    SignatureImageSettingsModel(TeskSettings& settings, std::optional<std::filesystem::path> directory);
    SignatureImageSettingsModel(const SignatureImageSettingsModel&) = delete;
    SignatureImageSettingsModel& operator=(const SignatureImageSettingsModel&) = delete;

    ChangeGroup group;
    Property<std::optional<SigningSignatureImage>> picture{group, std::nullopt};
    Property<std::optional<std::string>> refusal{group, std::nullopt};

    TeskSettings& settings() const noexcept { return settings_; }
    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }

    void usePicture(const std::filesystem::path& file);
    void removePicture();
    void reload();

    // "640 × 200 pixels"; nothing without a picture.
    std::optional<std::string> pictureSizeText() const;
    static std::string pictureSizeText(long long width, long long height);

    // The picture as 8-bit RGBA, colour premultiplied by alpha and rounded, rows from the top;
    // nothing when its planes do not fit its sides.
    static std::optional<std::vector<std::uint8_t>> previewPixels(const SigningSignatureImage& picture);

    // The file's bytes when it is a regular file of at most `maximumBytes`: the size is checked
    // before reading and at most `maximumBytes` + 1 bytes are read, so a file that grows meanwhile
    // is refused too. Throws SignatureImageError(imageTooLarge) for a larger file, another error
    // when it cannot be opened or read.
    static std::vector<std::uint8_t> readPictureFile(const std::filesystem::path& file, std::int64_t maximumBytes);

private:
    // Keeps the refusal that says the settings could not be saved, for as long as no save works.
    void refuseUnsaved(std::string text);

    TeskSettings& settings_;
    std::optional<std::filesystem::path> directory_;
    bool refusalIsUnsaved_ = false;
    Subscription settingsObservation_;
};

} // namespace tesk::app
