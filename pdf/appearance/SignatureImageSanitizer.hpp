#pragma once

// A user's PNG turned into a sanitized signature picture: the file's chunk structure is walked
// and every CRC checked before libpng sees a byte; libpng then decodes the one image under
// user limits, embedded colour information (iCCP, or gAMA and cHRM) is converted to sRGB with
// lcms2, and the pixels go through a premultiplied RGBA bitmap from which only colour and
// alpha planes are kept. Nothing else of the file survives.

#include "pdf/appearance/SignatureImage.hpp"

#include <functional>

namespace tesk {

struct PngHeaderSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PngHeaderSize&, const PngHeaderSize&) = default;
};

struct SignatureImageSanitizer {
    // True asks to stop; asked before the walk, before decoding starts, before the image is
    // decoded and before it is redrawn.
    using CancellationTest = std::function<bool()>;

    static SanitizedSignatureImage sanitize(std::span<const std::uint8_t> bytes,
                                            const SignatureImageLimits& limits = SignatureImageLimits::standard,
                                            const CancellationTest& isCancelled = [] { return false; });

    // The chunk walk: signature, at most 4096 chunks, letters-only types, every CRC, IHDR first
    // and 13 bytes, IDAT and IEND present, no animation chunks.
    static PngHeaderSize validatePngChunks(std::span<const std::uint8_t> bytes);

    // Splits a premultiplied 8-bit RGBA bitmap (rows from the top) into the picture's planes,
    // undoing the premultiplication with rounding; the alpha plane only when some pixel is
    // not fully opaque.
    static SanitizedSignatureImage redraw(std::span<const std::uint8_t> premultipliedRgba, std::int64_t width,
                                          std::int64_t height);

    // The PNG chunk CRC-32 (ISO 3309) of the bytes.
    static std::uint32_t chunkCrc(std::span<const std::uint8_t> bytes);
};

} // namespace tesk
