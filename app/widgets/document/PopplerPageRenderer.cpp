#include "app/widgets/document/PopplerPageRenderer.hpp"

#include "app/widgets/document/PageImagePicture.hpp"

#include <QImage>
#include <poppler-qt6.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace tesk::app {

FittedPixels fitPagePixels(double pageWidth, double pageHeight, int pixelWidth, int pixelHeight) noexcept {
    if (!(pageWidth > 0) || !(pageHeight > 0) || pixelWidth < 1 || pixelHeight < 1) {
        return {std::max(1, pixelWidth), std::max(1, pixelHeight)};
    }
    const double scale = std::min(pixelWidth / pageWidth, pixelHeight / pageHeight);
    return {std::clamp(static_cast<int>(std::lround(pageWidth * scale)), 1, pixelWidth),
            std::clamp(static_cast<int>(std::lround(pageHeight * scale)), 1, pixelHeight)};
}

PopplerPageRenderer::PopplerPageRenderer() {
    // Poppler reports every oddity of the file on standard error; the files are outside input and
    // a failure already shows as a page without a preview.
    static std::once_flag quiet;
    std::call_once(quiet, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
}

PopplerPageRenderer::~PopplerPageRenderer() = default;

std::int64_t PopplerPageRenderer::open(const std::filesystem::path& file) {
    document_ = Poppler::Document::load(QString::fromStdString(file.string()));
    if (!document_ || document_->isLocked()) {
        document_.reset();
        return 0;
    }
    // On Poppler's white paper: an opaque image goes to the screen as a plain copy, where one with
    // no background of its own would be blended pixel by pixel onto a white sheet at every paint.
    document_->setRenderHint(Poppler::Document::Antialiasing);
    document_->setRenderHint(Poppler::Document::TextAntialiasing);
    return std::max(0, document_->numPages());
}

std::optional<PageImage> PopplerPageRenderer::render(std::int64_t index, int pixelWidth, int pixelHeight, std::stop_token abandon) {
    if (!document_ || index < 0 || index >= document_->numPages() || pixelWidth < 1 || pixelHeight < 1) {
        return std::nullopt;
    }
    const auto page = document_->page(static_cast<int>(index));
    if (!page) {
        return std::nullopt;
    }
    // The point size is that of the crop box turned by the page's rotation, which is what Poppler
    // draws; rendering into it keeps the page undistorted.
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0) || !(points.height() > 0)) {
        return std::nullopt;
    }
    const FittedPixels fitted = fitPagePixels(points.width(), points.height(), pixelWidth, pixelHeight);
    // Annotations, widgets included, are drawn from their appearances, as the signed file will
    // show them. The slice pins the image to the fitted size against the resolution's rounding.
    // Poppler asks between drawing operations whether to go on: a render abandoned stops there.
    const auto abandoned = [](const QVariant& token) { return reinterpret_cast<const std::stop_token*>(token.value<quintptr>())->stop_requested(); };
    QImage image = page->renderToImage(72.0 * fitted.width / points.width(), 72.0 * fitted.height / points.height(), 0, 0, fitted.width,
                                       fitted.height, Poppler::Page::Rotate0, nullptr, nullptr, abandoned,
                                       QVariant::fromValue(reinterpret_cast<quintptr>(&abandon)));
    if (abandon.stop_requested()) {
        return std::nullopt; // a part of the page at most
    }
    // Handed on as drawn: its pixels go to the screen without another pass over them.
    return pageImageOf(std::move(image));
}

void PopplerPageRenderer::close() { document_.reset(); }

void shareOneMemoryArena() noexcept {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace tesk::app
