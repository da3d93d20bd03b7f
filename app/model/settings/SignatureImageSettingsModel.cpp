/*
 * Turns a PNG file chosen by the user into the stored default signature picture, and keeps the
 * observable picture and refusal in step with the digest preference. A new picture passes through
 * a bounded read, decoding and storing before the preference is written. The preference is then
 * read back, because that answer decides which file may be deleted and whether the picture or the
 * refusal changes. Removal follows the same order, preference first and file second. A flag shared
 * with the settings observer marks the refusals that a later successful save may clear.
 */
#include "app/model/settings/SignatureImageSettingsModel.hpp"

#include "app/model/settings/StoredSignatureImage.hpp"
#include "app/model/kit/UiText.hpp"
#include "support/DocumentStorage.hpp"

#include <cerrno>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace tesk::app {

SignatureImageSettingsModel::SignatureImageSettingsModel(TeskSettings& settings, std::optional<std::filesystem::path> directory)
    : settings_(settings), directory_(std::move(directory)) {
    // Only a refusal flagged as unsaved is cleared here: a later save of the settings does not
    // make a rejected file usable, so that text has to stay. The callback holds `this`; the
    // subscription is the last member declared and so the first destroyed, before the members the
    // callback uses.
    settingsObservation_ = settings_.group.observe([this] {
        if (refusalIsUnsaved_ && !*settings_.unsavedKey) {
            refusalIsUnsaved_ = false;
            refusal.set(std::nullopt);
        }
    });
    reload();
}

// The text and the flag belong together: without the flag the observer in the constructor would
// leave this refusal standing after a save that works.
void SignatureImageSettingsModel::refuseUnsaved(std::string text) {
    refusal.set(std::move(text));
    refusalIsUnsaved_ = true;
}

std::vector<std::uint8_t> SignatureImageSettingsModel::readPictureFile(const std::filesystem::path& file, std::int64_t maximumBytes) {
    // The bound that counts is the test below, so that an oversized file is reported as
    // imageTooLarge.
    OpenedRegularFile opened = openRegularFileForReading(file, std::numeric_limits<std::uint64_t>::max());
    if (opened.status.st_size > maximumBytes) {
        throw SignatureImageError(SignatureImageError::Reason::imageTooLarge);
    }
    // One byte more than allowed tells a file that grew after it was measured.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(maximumBytes) + 1);
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so reading goes on until the end of the file or a
    // full buffer. With a maximum of 10 the buffer holds 11: a file that grew from 10 to 15 bytes
    // stops at 11 and is refused, and one of 4 bytes ends with `done` at 4.
    while (done < bytes.size()) {
        const auto count = ::read(opened.descriptor.get(), bytes.data() + done, bytes.size() - done);
        // A signal interrupted the read before any byte arrived; nothing is lost by asking again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "signature picture read");
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    if (done > static_cast<std::size_t>(maximumBytes)) {
        throw SignatureImageError(SignatureImageError::Reason::imageTooLarge);
    }
    bytes.resize(done);
    return bytes;
}

void SignatureImageSettingsModel::usePicture(const std::filesystem::path& file) {
    if (!directory_) {
        refusalIsUnsaved_ = false;
        refusal.set(uiText("Tesk has nowhere to keep a signature picture."));
        return;
    }
    std::optional<StoredSignatureImage> stored;
    try {
        const auto limits = SignatureImageLimits::standard;
        const auto bytes = readPictureFile(file, limits.maximumEncodedBytes);
        const auto image = SigningSignatureImage::fromPng(bytes, limits, [] { return false; });
        stored = StoredSignatureImage::store(image, *directory_);
    } catch (const TeskDiagnosableError& error) {
        // Lowered before the new text is set: a flag left over from an earlier failed save would
        // let the next good save erase this unrelated refusal.
        refusalIsUnsaved_ = false;
        refusal.set(error.userMessage());
        return;
    } catch (...) {
        refusalIsUnsaved_ = false;
        refusal.set(uiText("Tesk could not use that file as a signature picture."));
        return;
    }
    // Taken before the preference is overwritten, as this is the last moment the replaced file can
    // still be named.
    const auto previous = settings_.signatureImageDigest();
    settings_.setValue(stored->fingerprintHexadecimal, TeskSettings::Key::signatureImageDigest);
    // The replaced picture's file goes only once the preference, read back, names the new one:
    // until then the old one is the picture.
    if (settings_.signatureImageDigest() != stored->fingerprintHexadecimal) {
        // When the same picture is chosen again both digests are equal, and the file just stored
        // is also the one the preference named before, so it must stay.
        if (previous != stored->fingerprintHexadecimal) {
            StoredSignatureImage::remove(stored->fingerprintHexadecimal, *directory_);
        }
        refuseUnsaved(uiText("Tesk could not save its settings, so the new picture was not kept."));
        return;
    }
    // Equal digests mean equal file names. Without this test, choosing the current picture a
    // second time would delete the file that was just stored.
    if (previous && *previous != stored->fingerprintHexadecimal) {
        StoredSignatureImage::remove(*previous, *directory_);
    }
    group.batch([&] {
        picture.set(stored->image);
        refusalIsUnsaved_ = false;
        refusal.set(std::nullopt);
    });
}

void SignatureImageSettingsModel::removePicture() {
    // Kept for the deletion below; once the preference is cleared, nothing else here tells which
    // file to delete.
    const auto digest = settings_.signatureImageDigest();
    // The file goes only once no preference names it.
    settings_.setValue(std::nullopt, TeskSettings::Key::signatureImageDigest);
    if (settings_.signatureImageDigest()) {
        refuseUnsaved(uiText("Tesk could not save its settings, so the picture was not removed."));
        return;
    }
    if (directory_ && digest) {
        StoredSignatureImage::remove(*digest, *directory_);
    }
    group.batch([&] {
        picture.set(std::nullopt);
        refusalIsUnsaved_ = false;
        refusal.set(std::nullopt);
    });
}

// A digest whose file is missing or malformed gives no picture rather than an error, and `refusal`
// is left as it was.
void SignatureImageSettingsModel::reload() {
    picture.set(directory_ ? StoredSignatureImage::readCurrent(settings_, *directory_) : std::nullopt);
}

std::optional<std::string> SignatureImageSettingsModel::pictureSizeText() const {
    if (!*picture) {
        return std::nullopt;
    }
    const auto& image = picture->value().image();
    return pictureSizeText(static_cast<long long>(image.width()), static_cast<long long>(image.height()));
}

std::string SignatureImageSettingsModel::pictureSizeText(long long width, long long height) {
    // The unit follows the number read last ("300 × 1 pixel").
    return uiPluralWithKey("settings.signature-picture-size", height, "%lld × %lld pixel", "%lld × %lld pixels", {width, height});
}

std::optional<std::vector<std::uint8_t>> SignatureImageSettingsModel::previewPixels(const SigningSignatureImage& picture) {
    const auto& image = picture.image();
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    // Tested before the product is cast to an unsigned size, where a negative side could turn into
    // a huge count.
    if (width < 1 || height < 1) {
        return std::nullopt;
    }
    const auto pixels = static_cast<std::size_t>(width * height);
    const auto& colour = image.colorSamples();
    // Colour has three samples per pixel and alpha one, so 2 × 3 pixels need 18 colour and 6 alpha
    // samples. The loops below index without further checks and rely on this.
    if (colour.size() != pixels * 3 || (image.hasAlpha() && image.alphaSamples().size() != pixels)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned alpha = image.hasAlpha() ? image.alphaSamples()[i] : 255U;
        for (std::size_t c = 0; c < 3; ++c) {
            // Adding 127 before dividing by 255 rounds to the nearest value: colour 201 at alpha
            // 128 is 25728, which plain division would cut to 100, while 25855 / 255 gives 101.
            // Alpha 255 leaves the colour unchanged and alpha 0 gives 0.
            out[i * 4 + c] = static_cast<std::uint8_t>((colour[i * 3 + c] * alpha + 127U) / 255U);
        }
        out[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
    }
    return out;
}

} // namespace tesk::app
