// Arbitrary bytes as a user's signature picture: the chunk walk, libpng under its limits, the
// colour conversion and the redraw must refuse or give a well-formed picture, never crash.

#include "pdf/appearance/SignatureImageSanitizer.hpp"

#include <cstdlib>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small sides keep each run quick; the limits are exercised all the same.
    const SignatureImageLimits limits{.maximumEncodedBytes = 1 << 20, .maximumPixelCount = 65536,
                                      .maximumDimension = 512, .minimumDimension = 1, .maximumAspectRatio = 64};
    try {
        const auto image = SignatureImageSanitizer::sanitize({data, size}, limits);
        const auto pixels = static_cast<std::size_t>(image.width() * image.height());
        if (image.colorSamples().size() != 3 * pixels || (image.hasAlpha() && image.alphaSamples().size() != pixels) ||
            !(SanitizedSignatureImage::initSerialized(image.serializedData(), limits) == image)) {
            std::abort();
        }
    } catch (const TeskDiagnosableError&) {
    }
    return 0;
}
