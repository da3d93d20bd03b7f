/*
 * Turns the bytes of a PNG file into 8-bit sRGB colour samples, with an alpha plane when the
 * picture needs one. sanitize runs the steps in a fixed order: file size, a walk over the chunks,
 * the header's dimensions, decoding with libpng, colour conversion with Little CMS, and last
 * premultiplying and splitting into planes. The cheap checks come first, so pixel memory is
 * allotted only for a size within the limits. The buffers belong to sanitize and decodePng fills
 * them through pointers, because libpng leaves by longjmp on an error. The steps report a refusal
 * by throwing SignatureImageError, except decodePng, whose result sanitize translates.
 */
#include "pdf/appearance/SignatureImageSanitizer.hpp"

#include "support/RepairedUtf8String.hpp"

#include <lcms2.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace tesk {

namespace {

using Reason = SignatureImageError::Reason;

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Bounds the walk in validatePngChunks and, handed to libpng, the number of ancillary chunks it
// will cache.
constexpr std::int64_t maximumChunkCount = 4096;
// Ancillary chunks that libpng keeps in memory (iCCP, text) are bounded well below the file limit.
constexpr png_alloc_size_t chunkMemoryLimit = 8 * 1024 * 1024;

// PNG stores its integers highest byte first. There is no bounds check, so callers test the
// remaining length beforehand.
std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

bool isAsciiLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Used twice by sanitize, for the size the header states and again for the size libpng reports.
void checkSize(std::int64_t width, std::int64_t height, const SignatureImageLimits& limits) {
    for (const auto side : {width, height}) {
        if (side < limits.minimumDimension || side > limits.maximumDimension) {
            throw SignatureImageError(Reason::imageDimensionsOutOfRange);
        }
    }
    // The sides are already bounded here, which under the standard limits keeps this product far
    // from overflowing.
    if (width * height > limits.maximumPixelCount) {
        throw SignatureImageError(Reason::imageDimensionsOutOfRange);
    }
    const auto longer = static_cast<double>(std::max(width, height));
    const auto shorter = static_cast<double>(std::min(width, height));
    // With the standard limit of 20, a picture of 2000 by 100 passes and one of 2100 by 100 is
    // refused. The negated comparison refuses a NaN as well.
    if (!(longer / shorter <= limits.maximumAspectRatio)) {
        throw SignatureImageError(Reason::imageAspectRatioOutOfRange);
    }
}

void cancellationPoint(const SignatureImageSanitizer::CancellationTest& isCancelled) {
    // An empty test means that the work cannot be cancelled; calling an empty std::function would
    // throw.
    if (isCancelled && isCancelled()) {
        throw SignatureImageError(Reason::imageCancelled);
    }
}

// What libpng reports besides the pixels: its colour information, copied out.
struct PngColorInformation {
    // A copy, because libpng's own bytes are released with its structures before the conversion
    // runs.
    std::vector<std::uint8_t> iccProfile;
    bool hasIccProfile = false;
    bool isSrgb = false;
    bool hasGamma = false;
    // The value as the file states it; it means something only with hasGamma.
    double gamma = 0;
    bool hasChromaticities = false;
    // This pair and the three after it are CIE x and y, set only with hasChromaticities.
    double white[2] = {0, 0};
    double red[2] = {0, 0};
    double green[2] = {0, 0};
    double blue[2] = {0, 0};
    // Describes the file before grey is spread over three channels; convertToSrgb needs it to
    // decide whether a grey profile fits.
    bool isGray = false;
};

// One object serves libpng both as its source of bytes and as its error target. It has to live in
// decodePng's frame for as long as the read structure exists.
struct PngReadState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::jmp_buf failure;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    // position does not pass size, so this subtraction cannot wrap, whereas position + length
    // might.
    if (length > state->size - state->position) {
        png_error(png, "read beyond the end");
    }
    std::memcpy(out, state->data + state->position, length);
    state->position += length;
}

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// decodePng, whose frame is still active during each libpng call made after it.
[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::longjmp(state->failure, 1);
}

// Warnings are dropped; libpng's default handler would print them to the error output.
void onPngWarning(png_structp, png_const_charp) {}

// unreadable stands for a failure before reading began and failed for one after it. sizeRefused
// means that sizeCheck returned false.
enum class DecodeResult { decoded, unreadable, failed, sizeRefused };

// The libpng part. It holds no object with a destructor, so a longjmp out of libpng skips
// nothing that needs cleaning; the caller owns every buffer. `sizeCheck` sees the decoded
// size before any pixel is read and returns false to refuse it.
DecodeResult decodePng(std::span<const std::uint8_t> bytes, const SignatureImageLimits& limits,
                       std::vector<std::uint8_t>* pixels, std::vector<png_bytep>* rows, PngColorInformation* colors,
                       std::int64_t* width, std::int64_t* height, bool (*sizeCheck)(std::int64_t, std::int64_t, const void*),
                       const void* sizeContext) {
    PngReadState state;
    state.data = bytes.data();
    state.size = bytes.size();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onPngError, onPngWarning);
    if (png == nullptr) {
        return DecodeResult::unreadable;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return DecodeResult::unreadable;
    }
    // Changed after setjmp and read after a longjmp, so it has to be volatile; an ordinary local
    // would have an indeterminate value there.
    volatile bool started = false;
    // The direct call returns 0 and goes on. An error in a later libpng call returns here with 1,
    // and this branch releases both structures.
    if (setjmp(state.failure) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return started ? DecodeResult::failed : DecodeResult::unreadable;
    }
    png_set_read_fn(png, &state, readFromMemory);
    // libpng counts sides in 31 bits; without the clamp a larger limit could be cut to a small one
    // by the cast.
    const auto maximumSide = static_cast<png_uint_32>(std::min<std::int64_t>(limits.maximumDimension, PNG_UINT_31_MAX));
    png_set_user_limits(png, maximumSide, maximumSide);
    png_set_chunk_cache_max(png, maximumChunkCount);
    png_set_chunk_malloc_max(png, chunkMemoryLimit);
    started = true;
    png_read_info(png, info);

    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    if (!sizeCheck(*width, *height, sizeContext)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return DecodeResult::sizeRefused;
    }
    const auto colorType = png_get_color_type(png, info);
    // Has to be read before png_read_update_info, after which the information describes the
    // expanded RGBA rows and grey can no longer be told.
    colors->isGray = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0 && profile != nullptr) {
        // The profile pointer belongs to info and dies with it, so the bytes are copied out now.
        colors->hasIccProfile = true;
        colors->iccProfile.assign(profile, profile + profileLength);
    }
    int intent = 0;
    colors->isSrgb = png_get_sRGB(png, info, &intent) != 0;
    colors->hasGamma = png_get_gAMA(png, info, &colors->gamma) != 0;
    colors->hasChromaticities = png_get_cHRM(png, info, &colors->white[0], &colors->white[1], &colors->red[0],
                                             &colors->red[1], &colors->green[0], &colors->green[1], &colors->blue[0],
                                             &colors->blue[1]) != 0;

    // Everything becomes 8-bit RGBA: palettes and low depths expanded, tRNS made alpha, 16-bit
    // samples scaled with rounding, grey copied into the three colours.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    // Opaque alpha is added only to images that have none; a file's own alpha channel, or alpha
    // made from tRNS, stays as it is.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The buffer below holds four bytes per pixel, and a longer row would be written past its
    // place. png_error jumps to the failure branch above.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(4 * *width)) {
        png_error(png, "unexpected row layout");
    }
    pixels->resize(static_cast<std::size_t>(4 * *width * *height));
    // The row pointers lead into the pixel buffer, so it must not be resized again until the image
    // has been read. With a width of 640, row 2 starts at byte 5120.
    rows->resize(static_cast<std::size_t>(*height));
    for (std::int64_t y = 0; y < *height; ++y) {
        (*rows)[static_cast<std::size_t>(y)] = pixels->data() + 4 * *width * y;
    }
    png_read_image(png, rows->data());
    // Reads on through the closing chunks, so an error behind the pixels still fails the decoding.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeResult::decoded;
}

// Gives each conversion its own Little CMS context with a handler that swallows messages; failures
// are noticed by the null results instead.
struct LcmsContext {
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    LcmsContext() {
        if (context != nullptr) {
            cmsSetLogErrorHandlerTHR(context, [](cmsContext, cmsUInt32Number, const char*) {});
        }
    }
    ~LcmsContext() {
        if (context != nullptr) {
            cmsDeleteContext(context);
        }
    }
};

// Little CMS hands out profiles and transforms as plain void pointers, so each kind needs a
// deleter that names its own release function.
struct ProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileDeleter>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// The file's own colour space as a profile, or nothing when its pixels are sRGB already (an
// sRGB chunk, or no colour information at all).
Profile sourceProfile(const PngColorInformation& colors, cmsContext context) {
    // An embedded profile takes precedence over sRGB, gAMA and cHRM. One that cannot be opened
    // refuses the picture instead of falling back to those.
    if (colors.hasIccProfile) {
        Profile profile(cmsOpenProfileFromMemTHR(context, colors.iccProfile.data(),
                                                 static_cast<cmsUInt32Number>(colors.iccProfile.size())));
        if (!profile) {
            throw SignatureImageError(Reason::imageDecodeFailed);
        }
        return profile;
    }
    if (colors.isSrgb || (!colors.hasGamma && !colors.hasChromaticities)) {
        return nullptr;
    }
    // The sRGB white point and primaries stand in when the file gives a gamma but no
    // chromaticities.
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    if (colors.hasChromaticities) {
        white = {colors.white[0], colors.white[1], 1.0};
        primaries = {{colors.red[0], colors.red[1], 1.0},
                     {colors.green[0], colors.green[1], 1.0},
                     {colors.blue[0], colors.blue[1], 1.0}};
    }
    cmsToneCurve* curve = nullptr;
    // A gAMA of 0.45455 gives a decoding exponent of about 2.2. Zero has no inverse, so it takes
    // the sRGB curve, as does a file with chromaticities alone.
    if (colors.hasGamma && colors.gamma > 0) {
        // gAMA is the encoding exponent; the samples decode with its inverse.
        curve = cmsBuildGamma(context, 1.0 / colors.gamma);
    } else {
        // The sRGB decoding curve in the order Little CMS expects: a power of 2.4 from 0.04045
        // upwards and a straight line below it.
        const cmsFloat64Number srgb[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(context, 4, srgb);
    }
    if (curve == nullptr) {
        throw SignatureImageError(Reason::imageDecodeFailed);
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
    // The curve is entered three times but is one object, so it is freed once. The profile keeps
    // its own copy, and freeing before the test below covers both outcomes.
    cmsFreeToneCurve(curve);
    if (!profile) {
        throw SignatureImageError(Reason::imageDecodeFailed);
    }
    return profile;
}

// Converts unpremultiplied RGBA pixels from the file's colour space to sRGB, alpha untouched.
void convertToSrgb(std::vector<std::uint8_t>& pixels, const PngColorInformation& colors) {
    // Declared first and so destroyed last: the profiles and transforms below have to be closed
    // while their context still exists.
    LcmsContext lcms;
    if (lcms.context == nullptr) {
        throw SignatureImageError(Reason::imageDecodeFailed);
    }
    const auto source = sourceProfile(colors, lcms.context);
    // Null is no failure here but means that the pixels are sRGB already; sourceProfile reports
    // failures by throwing.
    if (!source) {
        return;
    }
    const Profile srgb(cmsCreate_sRGBProfileTHR(lcms.context));
    if (!srgb) {
        throw SignatureImageError(Reason::imageDecodeFailed);
    }
    const auto space = cmsGetColorSpace(source.get());
    const auto pixelCount = pixels.size() / 4;
    if (space == cmsSigGrayData && colors.isGray) {
        // A grey profile on a grey image: every grey level is looked up once.
        Transform transform(cmsCreateTransformTHR(lcms.context, source.get(), TYPE_GRAY_8, srgb.get(), TYPE_RGB_8,
                                                  INTENT_PERCEPTUAL, 0));
        if (!transform) {
            throw SignatureImageError(Reason::imageDecodeFailed);
        }
        std::array<std::uint8_t, 256> levels{};
        for (int i = 0; i < 256; ++i) {
            levels[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        }
        std::array<std::uint8_t, 3 * 256> mapped{};
        cmsDoTransform(transform.get(), levels.data(), mapped.data(), 256);
        for (std::size_t p = 0; p < pixelCount; ++p) {
            // Grey was copied into all three colours, so red alone gives the level. Level 128
            // finds its result at bytes 384 to 386 of the table.
            const auto level = pixels[4 * p];
            std::copy_n(mapped.begin() + 3 * level, 3, pixels.begin() + static_cast<std::ptrdiff_t>(4 * p));
        }
        return;
    }
    // A grey profile on a colour image ends here too.
    if (space != cmsSigRgbData) {
        // A profile that does not describe the image's samples.
        throw SignatureImageError(Reason::imageDecodeFailed);
    }
    Transform transform(cmsCreateTransformTHR(lcms.context, source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                              INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
    if (!transform) {
        throw SignatureImageError(Reason::imageDecodeFailed);
    }
    // Source and result both use four bytes per pixel, so the conversion can run in place.
    cmsDoTransform(transform.get(), pixels.data(), pixels.data(), static_cast<cmsUInt32Number>(pixelCount));
}

} // namespace

// The CRC-32 that PNG prescribes for its chunks. Each table entry holds the outcome of eight
// single-bit steps, so a byte costs one lookup. The table is built on the first call, and the
// language makes that initialisation happen once even with several threads. Empty input gives 0.
std::uint32_t SignatureImageSanitizer::chunkCrc(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            auto c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const auto b : bytes) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

PngHeaderSize SignatureImageSanitizer::validatePngChunks(std::span<const std::uint8_t> bytes) {
    // The signature takes 8 bytes and a complete IHDR chunk 25, so a file under 34 bytes has no
    // room for another chunk. This test comes first, which is why a very short file counts as
    // unreadable whatever its format.
    if (bytes.size() < 34) {
        throw SignatureImageError(Reason::imageUnreadable);
    }
    if (!std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin())) {
        throw SignatureImageError(Reason::unsupportedImageFormat);
    }
    std::optional<PngHeaderSize> header;
    bool sawData = false;
    bool sawEnd = false;
    bool animated = false;
    std::size_t offset = 8;
    for (std::int64_t index = 0; offset < bytes.size(); ++index) {
        // The loop condition keeps offset below the size, so the subtraction cannot wrap. Eight
        // bytes are needed for the length and type read next.
        if (index >= maximumChunkCount || bytes.size() - offset < 8) {
            throw SignatureImageError(Reason::imageUnreadable);
        }
        const std::uint64_t length = readUInt32(bytes, offset);
        const auto type = bytes.subspan(offset + 4, 4);
        // With fewer than 12 bytes left the middle subtraction wraps to a huge number and lets the
        // chunk pass, which is why the last test is needed as well. With 20 bytes left, a length
        // of up to 8 is accepted.
        if (!std::all_of(type.begin(), type.end(), isAsciiLetter) || bytes.size() - offset - 12 < length ||
            bytes.size() - offset < 12) {
            throw SignatureImageError(Reason::imageUnreadable);
        }
        const auto covered = bytes.subspan(offset + 4, 4 + static_cast<std::size_t>(length));
        // The checksum covers type and data but not the length field, and follows the data
        // directly. For the IHDR at offset 8 the data start at 16 and the checksum at 29.
        if (readUInt32(bytes, offset + 8 + static_cast<std::size_t>(length)) != chunkCrc(covered)) {
            throw SignatureImageError(Reason::imageUnreadable);
        }
        const auto name = repairedUtf8String(type).text;
        if (name == "IHDR") {
            // IHDR has to be the first chunk, which also refuses a second one. Width and height
            // are the first eight of its 13 bytes.
            if (index != 0 || length != 13) {
                throw SignatureImageError(Reason::imageUnreadable);
            }
            header = PngHeaderSize{readUInt32(bytes, offset + 8), readUInt32(bytes, offset + 12)};
        } else if (name == "acTL" || name == "fcTL" || name == "fdAT") {
            // Only noted here and reported after the walk, so that a damaged animated file counts
            // as unreadable and not as animated.
            animated = true;
        } else if (name == "IDAT") {
            sawData = true;
        } else if (name == "IEND") {
            sawEnd = true;
            // The walk ends at IEND; bytes behind it are not examined.
            break;
        }
        offset += 12 + static_cast<std::size_t>(length);
    }
    if (!sawEnd || !header || !sawData) {
        throw SignatureImageError(Reason::imageUnreadable);
    }
    // Zero sides get the dimension reason here, before checkSize divides by the shorter side.
    if (header->width == 0 || header->height == 0) {
        throw SignatureImageError(Reason::imageDimensionsOutOfRange);
    }
    if (animated) {
        throw SignatureImageError(Reason::animatedImage);
    }
    return *header;
}

// Undoes the premultiplication and splits the pixels into planes. The span must hold four bytes
// for each pixel, as nothing here checks its length.
SanitizedSignatureImage SignatureImageSanitizer::redraw(std::span<const std::uint8_t> premultipliedRgba,
                                                        std::int64_t width, std::int64_t height) {
    const auto pixels = static_cast<std::size_t>(width * height);
    std::vector<std::uint8_t> color(3 * pixels);
    std::vector<std::uint8_t> alpha(pixels);
    bool opaque = true;
    for (std::size_t p = 0; p < pixels; ++p) {
        const auto a = premultipliedRgba[4 * p + 3];
        alpha[p] = a;
        // A single pixel below 255 is enough to keep the alpha plane; otherwise it is dropped, and
        // the picture later needs no soft mask.
        opaque = opaque && a == 255;
        for (std::size_t k = 0; k < 3; ++k) {
            const unsigned c = premultipliedRgba[4 * p + k];
            // Adding half of a rounds to the nearest value: colour 50 at alpha 100 gives 12800 /
            // 100 = 128. A colour above its alpha, such as 120 at 100, would give 306 and is held
            // at 255. Alpha 0 cannot be divided by and yields black.
            color[3 * p + k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        }
    }
    std::optional<std::vector<std::uint8_t>> alphaPlane;
    if (!opaque) {
        alphaPlane = std::move(alpha);
    }
    return SanitizedSignatureImage::initValidated(width, height, std::move(color), std::move(alphaPlane));
}

SanitizedSignatureImage SignatureImageSanitizer::sanitize(std::span<const std::uint8_t> bytes,
                                                          const SignatureImageLimits& limits,
                                                          const CancellationTest& isCancelled) {
    if (static_cast<std::int64_t>(bytes.size()) > limits.maximumEncodedBytes) {
        throw SignatureImageError(Reason::imageTooLarge);
    }
    if (bytes.empty()) {
        throw SignatureImageError(Reason::imageUnreadable);
    }
    // Cancellation is asked between the steps, so a decoding that has begun runs to its end first.
    cancellationPoint(isCancelled);
    const auto header = validatePngChunks(bytes);
    checkSize(header.width, header.height, limits);
    cancellationPoint(isCancelled);
    // One still PNG image is all the walk lets through, so the decoder's format and image
    // count need no second look; the decoded size does.
    cancellationPoint(isCancelled);

    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    PngColorInformation colors;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<SignatureImageError> sizeError;
    struct SizeContext {
        const SignatureImageLimits* limits;
        std::optional<SignatureImageError>* error;
    } context{&limits, &sizeError};
    // decodePng has to release libpng's structures before it leaves, so an exception must not pass
    // through it. The error is kept in sizeError and thrown afterwards. The lambda captures
    // nothing, since it has to convert to a plain function pointer, and gets its data through the
    // context.
    const auto sizeCheck = [](std::int64_t w, std::int64_t h, const void* raw) {
        const auto* c = static_cast<const SizeContext*>(raw);
        try {
            checkSize(w, h, *c->limits);
            return true;
        } catch (const SignatureImageError& e) {
            c->error->emplace(e);
            return false;
        }
    };
    switch (decodePng(bytes, limits, &pixels, &rows, &colors, &width, &height, sizeCheck, &context)) {
    case DecodeResult::unreadable:
        throw SignatureImageError(Reason::imageUnreadable);
    case DecodeResult::failed:
        throw SignatureImageError(Reason::imageDecodeFailed);
    case DecodeResult::sizeRefused:
        // Filled whenever this result comes back, because the lambda stores the error before it
        // returns false.
        throw *sizeError;
    case DecodeResult::decoded:
        break;
    }
    cancellationPoint(isCancelled);
    // Must come before the premultiplying below, since the profile describes the plain colours and
    // not colours scaled by alpha.
    convertToSrgb(pixels, colors);
    // Drawn into a premultiplied sRGB bitmap, then split into planes.
    for (std::size_t p = 0; p < pixels.size(); p += 4) {
        const unsigned a = pixels[p + 3];
        for (std::size_t k = 0; k < 3; ++k) {
            // Adding 127 rounds to the nearest value. Colour 200 at alpha 128 becomes 100, which
            // redraw turns back into 199, so translucent colours may shift slightly. At alpha 0
            // the hidden colour is lost altogether.
            pixels[p + k] = static_cast<std::uint8_t>((pixels[p + k] * a + 127) / 255);
        }
    }
    return redraw(pixels, width, height);
}

} // namespace tesk
