// Arbitrary bytes as a user's signature picture: the chunk walk, libpng under its limits, the
// colour conversion and the redraw must refuse or give a well-formed picture, never crash.

#include "pdf/appearance/SignatureImageSanitizer.hpp"

#include <cstdlib>

using namespace tesk;

namespace {

// Mutations rarely keep a chunk's CRC right; recomputing them lets the decoder see the data.
std::vector<std::uint8_t> withFixedCrcs(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t length = static_cast<std::size_t>(bytes[at]) << 24 | static_cast<std::size_t>(bytes[at + 1]) << 16 |
                                   static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length > bytes.size() - at - 12) {
            break;
        }
        const auto crc = SignatureImageSanitizer::chunkCrc({bytes.data() + at + 4, length + 4});
        for (int k = 0; k < 4; ++k) {
            bytes[at + 8 + length + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        }
        at += 12 + length;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small sides keep each run quick; the limits are exercised all the same.
    const SignatureImageLimits limits{.maximumEncodedBytes = 1 << 20, .maximumPixelCount = 65536,
                                      .maximumDimension = 512, .minimumDimension = 1, .maximumAspectRatio = 64};
    const auto fixed = withFixedCrcs(data, size);
    for (const auto& input : {std::vector<std::uint8_t>(data, data + size), fixed}) {
        try {
            const auto image = SignatureImageSanitizer::sanitize(input, limits);
            const auto pixels = static_cast<std::size_t>(image.width() * image.height());
            if (image.colorSamples().size() != 3 * pixels || (image.hasAlpha() && image.alphaSamples().size() != pixels) ||
                !(SanitizedSignatureImage::initSerialized(image.serializedData(), limits) == image)) {
                std::abort();
            }
        } catch (const TeskDiagnosableError&) {
        }
    }
    return 0;
}
