/*
 * Builds, checks, stores and compares signature pictures held as a colour plane and an optional
 * alpha plane, and words the errors of the picture path for the user. Both fresh samples and
 * stored bytes pass through initValidated; initSerialized first checks header, limits and total
 * length and then hands over the planes it cut out. serializedData writes the layout that
 * initSerialized reads, so the two have to change together. The planes are constant and shared,
 * which lets the comparison recognise copies by their pointers.
 */
#include "pdf/appearance/SignatureImage.hpp"

#include "platform/TeskLocalization.hpp"

namespace tesk {

namespace {

using Reason = SignatureImageError::Reason;

// Highest byte first: 00 00 02 80 reads as 640. Nothing is checked here, so the caller must know
// that four bytes lie at `at`. Each byte is widened before its shift, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

// The counterpart of readUInt32. Only the low 32 bits are written, which is enough for the sides
// because initValidated refuses larger ones.
void appendUInt32(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace

std::string SignatureImageError::userMessage() const {
    switch (reason) {
    case Reason::imageTooLarge:
        return teskLocalizedString("That image file is too large for a signature picture.");
    case Reason::unsupportedImageFormat:
        return teskLocalizedString("A signature picture has to be a PNG file.");
    case Reason::animatedImage:
        return teskLocalizedString("That PNG is animated. A signature picture is a single still image.");
    case Reason::imageDimensionsOutOfRange:
        return teskLocalizedString("That image's dimensions are outside what Tesk will place in a signature.");
    case Reason::imageAspectRatioOutOfRange:
        return teskLocalizedString("That image is too long and thin to place in a signature.");
    case Reason::imageCancelled:
        return teskLocalizedString("Reading the image was cancelled.");
    case Reason::sanitizedImageMalformed:
        return teskLocalizedString(
            "Tesk's stored copy of that signature picture is unusable. Choose the image again.");
    // These two reasons share the general sentence below. They are listed instead of using a
    // default, so that a compiler can point out a reason added later.
    case Reason::imageUnreadable:
    case Reason::imageDecodeFailed:
        break;
    }
    return teskLocalizedString("Tesk could not read that image.");
}

SanitizedSignatureImage SanitizedSignatureImage::initValidated(std::int64_t width, std::int64_t height,
                                                               std::vector<std::uint8_t> colorSamples,
                                                               std::optional<std::vector<std::uint8_t>> alphaSamples) {
    // Sides fit 32 bits, so the products below cannot overflow.
    if (width < 1 || height < 1 || width > 0xFFFFFFFF || height > 0xFFFFFFFF) {
        throw SignatureImageError(Reason::sanitizedImageMalformed);
    }
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // Dividing the size avoids computing 3 * pixels, which could overflow for the largest sides.
    // The remainder has to be tested as well: 13 bytes divided by 3 also give 4, but are no plane
    // of four pixels.
    if (colorSamples.size() / 3 != pixels || colorSamples.size() % 3 != 0 ||
        (alphaSamples && alphaSamples->size() != pixels)) {
        throw SignatureImageError(Reason::sanitizedImageMalformed);
    }
    // A null pointer is what hasAlpha() reads as having no alpha plane.
    std::shared_ptr<const std::vector<std::uint8_t>> alpha;
    if (alphaSamples) {
        alpha = std::make_shared<const std::vector<std::uint8_t>>(std::move(*alphaSamples));
    }
    return SanitizedSignatureImage(width, height, std::make_shared<const std::vector<std::uint8_t>>(std::move(colorSamples)),
                                   std::move(alpha));
}

SanitizedSignatureImage SanitizedSignatureImage::initSerialized(std::span<const std::uint8_t> bytes,
                                                                const SignatureImageLimits& limits) {
    // The length is tested first because the comparison and the reads below rely on a full header:
    // magic at 0, version at 8, width at 12, height at 16 and alpha flag at 20.
    if (bytes.size() < headerLength || !std::equal(magic.begin(), magic.end(), bytes.begin()) ||
        readUInt32(bytes, 8) != 1) {
        throw SignatureImageError(Reason::sanitizedImageMalformed);
    }
    const std::int64_t width = readUInt32(bytes, 12);
    const std::int64_t height = readUInt32(bytes, 16);
    const auto alphaFlag = readUInt32(bytes, 20);
    for (const auto side : {width, height}) {
        if (side < limits.minimumDimension || side > limits.maximumDimension) {
            throw SignatureImageError(Reason::imageDimensionsOutOfRange);
        }
    }
    // Under the standard limits 4096 by 1024 gives 4194304 pixels and just passes, while 4096 by
    // 4096 is refused although each side is allowed.
    if (width * height > limits.maximumPixelCount) {
        throw SignatureImageError(Reason::imageDimensionsOutOfRange);
    }
    // Nothing is repaired: a flag other than 0 or 1 refuses the file like any other deviation.
    if (alphaFlag > 1) {
        throw SignatureImageError(Reason::sanitizedImageMalformed);
    }
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const auto colorLength = 3 * pixels;
    // The length has to match exactly. A picture of 8 by 8 with alpha takes 24 + 192 + 64 = 280
    // bytes, and one byte more or less is refused before a plane is copied.
    if (bytes.size() != headerLength + colorLength + (alphaFlag == 1 ? pixels : 0)) {
        throw SignatureImageError(Reason::sanitizedImageMalformed);
    }
    const auto colorStart = bytes.begin() + headerLength;
    const auto colorEnd = colorStart + static_cast<std::ptrdiff_t>(colorLength);
    std::optional<std::vector<std::uint8_t>> alpha;
    if (alphaFlag == 1) {
        // The length test above makes the rest behind the colours exactly one byte per pixel.
        alpha.emplace(colorEnd, bytes.end());
    }
    return initValidated(width, height, std::vector<std::uint8_t>(colorStart, colorEnd), std::move(alpha));
}

std::vector<std::uint8_t> SanitizedSignatureImage::serializedData() const {
    std::vector<std::uint8_t> out(magic.begin(), magic.end());
    // alphaSamples() dereferences its pointer, so hasAlpha() has to be asked before each use.
    out.reserve(headerLength + colorSamples().size() + (hasAlpha() ? alphaSamples().size() : 0));
    appendUInt32(out, 1);
    appendUInt32(out, static_cast<std::uint64_t>(width_));
    appendUInt32(out, static_cast<std::uint64_t>(height_));
    appendUInt32(out, hasAlpha() ? 1 : 0);
    out.insert(out.end(), colorSamples().begin(), colorSamples().end());
    if (hasAlpha()) {
        out.insert(out.end(), alphaSamples().begin(), alphaSamples().end());
    }
    return out;
}

// The digest covers the header too, so equal samples arranged as 10 by 20 and as 20 by 10 are
// digested as different bytes.
Sha256Fingerprint SanitizedSignatureImage::storedFormFingerprint() const { return Sha256Fingerprint::digest(serializedData()); }

std::string SanitizedSignatureImage::description() const {
    return "SanitizedSignatureImage(" + std::to_string(width_) + "x" + std::to_string(height_) +
           ", alpha: " + (hasAlpha() ? "true" : "false") + ")";
}

bool operator==(const SanitizedSignatureImage& a, const SanitizedSignatureImage& b) {
    // Copies share their planes: a plan compares its draft on every key, and a picture of 4 MiB
    // in each of 32 rows must not be read to find that it is the same picture.
    if (a.colorSamples_ == b.colorSamples_ && a.alphaSamples_ == b.alphaSamples_) {
        return a.width_ == b.width_ && a.height_ == b.height_;
    }
    // The cheap comparisons stand first, so the samples are read only when sides and presence of
    // alpha agree.
    if (a.width_ != b.width_ || a.height_ != b.height_ || a.hasAlpha() != b.hasAlpha() ||
        a.colorSamples() != b.colorSamples()) {
        return false;
    }
    // Both pictures have an alpha plane or both lack one by now, so asking one of them is enough.
    return !a.hasAlpha() || a.alphaSamples() == b.alphaSamples();
}

} // namespace tesk
