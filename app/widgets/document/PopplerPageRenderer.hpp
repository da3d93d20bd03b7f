#pragma once

// The page renderer over Poppler-Qt6. Chosen over Qt PDF because it draws widget annotations
// (signature and form fields) from their appearance streams, as the signed file will show them;
// Qt PDF's engine draws widgets only through a form-filling layer that Qt PDF does not set up.

#include "app/model/document/SnapshotPageImages.hpp"

#include <memory>

namespace Poppler {
class Document;
}

namespace tesk::app {

// One document at a time, used by one thread at a time (the caller serialises open, render and
// close): a Poppler document is not safe for use from two threads at once.
class PopplerPageRenderer final : public SnapshotPageRenderer {
public:
    PopplerPageRenderer();
    ~PopplerPageRenderer() override;

    std::int64_t open(const std::filesystem::path& file) override;
    std::optional<PageImage> render(std::int64_t index, int pixelWidth, int pixelHeight, std::stop_token abandon = {}) override;
    void close() override;

private:
    std::unique_ptr<Poppler::Document> document_;
};

// The largest size of the page's aspect ratio inside pixelWidth × pixelHeight, at least 1 × 1.
struct FittedPixels {
    int width;
    int height;
};
FittedPixels fitPagePixels(double pageWidth, double pageHeight, int pixelWidth, int pixelHeight) noexcept;

// Page images are large (tens of MB each on a dense screen), drawn on two render threads and let
// go on the main thread. The C library gives each thread an arena of its own and keeps what is
// freed there for that thread's next allocation, so the render threads and the main thread each
// came to keep a page's worth and more. With one arena, memory a page image freed is reused by the
// next one wherever it is drawn. Called first in main, before any thread starts: a thread takes
// its arena at its first allocation. Does nothing outside the GNU C library.
void shareOneMemoryArena() noexcept;

} // namespace tesk::app
