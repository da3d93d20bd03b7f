#pragma once

// The page renderer over Qt PDF (PDFium underneath). Chosen over Poppler-Qt6 because it drew the
// first thumbnail of a 500-page file and a 2000 × 2800-point page several times faster, and it
// refuses truncated, garbage and password-protected files with a status instead of failing
// inside the library.

#include "app/model/SnapshotPageImages.hpp"

#include <memory>

class QPdfDocument;

namespace tesk::app {

class QtPdfPageRenderer final : public SnapshotPageRenderer {
public:
    QtPdfPageRenderer();
    ~QtPdfPageRenderer() override;

    std::int64_t open(const std::filesystem::path& file) override;
    std::optional<std::vector<std::uint8_t>> renderPNG(std::int64_t index, int pixelWidth, int pixelHeight) override;
    void close() override;

private:
    std::unique_ptr<QPdfDocument> document_;
};

// The largest size of the page's aspect ratio inside pixelWidth × pixelHeight, at least 1 × 1.
struct FittedPixels {
    int width;
    int height;
};
FittedPixels fitPagePixels(double pageWidth, double pageHeight, int pixelWidth, int pixelHeight) noexcept;

} // namespace tesk::app
