#pragma once

// A signature picture as the appearance uses it: 8-bit sRGB colour samples, not premultiplied,
// and an 8-bit alpha plane only when some pixel is not fully opaque; its limits, the error of
// the whole picture path, and the stored form kept between runs ("ZUDEDOZ\0", version 1).

#include "platform/RawValue.hpp"
#include "support/Sha256Fingerprint.hpp"
#include "platform/TeskError.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tesk {

struct SignatureImageLimits {
    std::int64_t maximumEncodedBytes = 4194304;
    std::int64_t maximumPixelCount = 4194304;
    std::int64_t maximumDimension = 4096;
    std::int64_t minimumDimension = 8;
    double maximumAspectRatio = 20.0;

    static const SignatureImageLimits standard;

    friend bool operator==(const SignatureImageLimits&, const SignatureImageLimits&) = default;
};

inline constexpr SignatureImageLimits SignatureImageLimits::standard{};

enum class SignatureImageErrorReason {
    imageTooLarge,
    imageUnreadable,
    unsupportedImageFormat,
    animatedImage,
    imageDimensionsOutOfRange,
    imageAspectRatioOutOfRange,
    imageDecodeFailed,
    imageCancelled,
    sanitizedImageMalformed,
};

constexpr auto teskRawValueTable(SignatureImageErrorReason) {
    using R = SignatureImageErrorReason;
    return std::to_array<RawValueEntry<R>>({
        {R::imageTooLarge, "image-too-large"},
        {R::imageUnreadable, "image-unreadable"},
        {R::unsupportedImageFormat, "unsupported-image-format"},
        {R::animatedImage, "animated-image"},
        {R::imageDimensionsOutOfRange, "image-dimensions-out-of-range"},
        {R::imageAspectRatioOutOfRange, "image-aspect-ratio-out-of-range"},
        {R::imageDecodeFailed, "image-decode-failed"},
        {R::imageCancelled, "image-cancelled"},
        {R::sanitizedImageMalformed, "sanitized-image-malformed"},
    });
}

class SignatureImageError final : public TeskReasonError<SignatureImageErrorReason, TeskErrorDomain::pdf> {
public:
    using Reason = SignatureImageErrorReason;
    using TeskReasonError::TeskReasonError;

    std::string userMessage() const override;
};

// Copies share the sample planes, which are never changed.
class SanitizedSignatureImage {
public:
    static constexpr std::string_view magic{"ZUDEDOZ\0", 8};
    static constexpr std::size_t headerLength = 24;

    // sanitizedImageMalformed when a side is below 1 or a plane has the wrong length.
    static SanitizedSignatureImage initValidated(std::int64_t width, std::int64_t height,
                                                 std::vector<std::uint8_t> colorSamples,
                                                 std::optional<std::vector<std::uint8_t>> alphaSamples);
    // Reads the stored form; nothing in it is repaired. The sides are held against the
    // dimension and pixel limits; the encoded-size and aspect limits bind only the sanitizer.
    static SanitizedSignatureImage initSerialized(std::span<const std::uint8_t> bytes,
                                                  const SignatureImageLimits& limits = SignatureImageLimits::standard);

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    // Red, green, blue per pixel, rows from the top.
    const std::vector<std::uint8_t>& colorSamples() const noexcept { return *colorSamples_; }
    bool hasAlpha() const noexcept { return alphaSamples_ != nullptr; }
    // Only when hasAlpha().
    const std::vector<std::uint8_t>& alphaSamples() const noexcept { return *alphaSamples_; }

    std::vector<std::uint8_t> serializedData() const;
    Sha256Fingerprint storedFormFingerprint() const;
    // "SanitizedSignatureImage(640x480, alpha: true)"; never the samples.
    std::string description() const;

    // Sides and sample bytes; a picture with an alpha plane never equals one without. Copies of
    // one picture are equal without their samples being compared.
    friend bool operator==(const SanitizedSignatureImage& a, const SanitizedSignatureImage& b);

private:
    SanitizedSignatureImage(std::int64_t width, std::int64_t height,
                            std::shared_ptr<const std::vector<std::uint8_t>> colorSamples,
                            std::shared_ptr<const std::vector<std::uint8_t>> alphaSamples)
        : width_(width), height_(height), colorSamples_(std::move(colorSamples)), alphaSamples_(std::move(alphaSamples)) {}

    std::int64_t width_;
    std::int64_t height_;
    std::shared_ptr<const std::vector<std::uint8_t>> colorSamples_;
    std::shared_ptr<const std::vector<std::uint8_t>> alphaSamples_;
};

} // namespace tesk
