#include "app/widgets/QtPdfPageRenderer.hpp"

#include <QBuffer>
#include <QImage>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <algorithm>
#include <cmath>

namespace tesk::app {

FittedPixels fitPagePixels(double pageWidth, double pageHeight, int pixelWidth, int pixelHeight) noexcept {
    if (!(pageWidth > 0) || !(pageHeight > 0) || pixelWidth < 1 || pixelHeight < 1) {
        return {std::max(1, pixelWidth), std::max(1, pixelHeight)};
    }
    const double scale = std::min(pixelWidth / pageWidth, pixelHeight / pageHeight);
    return {std::clamp(static_cast<int>(std::lround(pageWidth * scale)), 1, pixelWidth),
            std::clamp(static_cast<int>(std::lround(pageHeight * scale)), 1, pixelHeight)};
}

QtPdfPageRenderer::QtPdfPageRenderer() = default;
QtPdfPageRenderer::~QtPdfPageRenderer() = default;

std::int64_t QtPdfPageRenderer::open(const std::filesystem::path& file) {
    document_ = std::make_unique<QPdfDocument>();
    if (document_->load(QString::fromStdString(file.string())) != QPdfDocument::Error::None) {
        document_.reset();
        return 0;
    }
    return std::max(0, document_->pageCount());
}

std::optional<std::vector<std::uint8_t>> QtPdfPageRenderer::renderPNG(std::int64_t index, int pixelWidth, int pixelHeight) {
    if (!document_ || index < 0 || index >= document_->pageCount() || pixelWidth < 1 || pixelHeight < 1) {
        return std::nullopt;
    }
    const int page = static_cast<int>(index);
    // The point size is that of the crop box turned by the page's rotation, which is what PDFium
    // draws; rendering into it keeps the page undistorted.
    const QSizeF points = document_->pagePointSize(page);
    const FittedPixels fitted = fitPagePixels(points.width(), points.height(), pixelWidth, pixelHeight);
    // With the page's annotations, as the signed file will show it. Form and signature fields are
    // widgets, which PDFium draws only through a form environment that Qt PDF does not set up.
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage image = document_->render(page, QSize(fitted.width, fitted.height), options);
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void QtPdfPageRenderer::close() { document_.reset(); }

} // namespace tesk::app
