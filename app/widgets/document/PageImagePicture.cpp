/*
 * Wraps pixels in either direction by sharing ownership: each result holds a reference to whatever
 * owns the buffer, so the memory outlives the image it came from.
 */
#include "app/widgets/document/PageImagePicture.hpp"

namespace tesk::app {

std::optional<PageImage> pageImageOf(QImage image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) {
        // Leaves just two possible formats, which the choice further down relies on: ARGB32
        // becomes premultiplied, Grayscale8, having no alpha, becomes RGB32.
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }
    auto held = std::make_shared<const QImage>(std::move(image));
    PageImage result;
    result.width = held->width();
    result.height = held->height();
    result.stride = static_cast<std::ptrdiff_t>(held->bytesPerLine());
    result.format = held->format() == QImage::Format_RGB32 ? PageImage::Format::rgb32 : PageImage::Format::argb32Premultiplied;
    // constBits of a const image never detaches: the pointer stays valid while `held` lives.
    result.pixels = std::shared_ptr<const std::uint8_t>(held, held->constBits());
    return result;
}

QImage pictureOf(const std::shared_ptr<const PageImage>& image) {
    if (!image || !image->isValid()) {
        return {};
    }
    const QImage::Format format =
        image->format == PageImage::Format::rgb32 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    // This heap-held reference is released by the clean-up function when the last QImage sharing
    // the buffer goes, possibly long after the caller's pointer.
    auto* keep = new std::shared_ptr<const PageImage>(image);
    // The pixel pointer is const, so Qt copies before any write and the page image stays
    // unchanged.
    QImage picture(image->pixels.get(), image->width, image->height, static_cast<qsizetype>(image->stride), format,
                   [](void* info) { delete static_cast<std::shared_ptr<const PageImage>*>(info); }, keep);
    if (picture.isNull()) {
        delete keep; // Qt calls the clean-up only for an image it made
    }
    return picture;
}

} // namespace tesk::app
