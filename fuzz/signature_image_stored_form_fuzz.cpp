// Arbitrary bytes as a stored signature picture: refused, or read back so that writing it
// again gives exactly the same bytes.

#include "pdf/appearance/SignatureImage.hpp"

#include <cstdlib>

using namespace tesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SignatureImageLimits limits{.maximumEncodedBytes = 1 << 20, .maximumPixelCount = 4096,
                                      .maximumDimension = 256, .minimumDimension = 1, .maximumAspectRatio = 20};
    try {
        const auto image = SanitizedSignatureImage::initSerialized({data, size}, limits);
        const auto again = image.serializedData();
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
            std::abort();
        }
    } catch (const TeskDiagnosableError&) {
    }
    return 0;
}
