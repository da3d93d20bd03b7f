#pragma once

// The page images of one opened document, drawn from its private snapshot (never the user's own
// file) for display only: a thumbnail of every page for the rail and one large image of the
// selected page. Images are drawn for the screen's device pixel ratio: the page image for the
// very device pixels it is shown at (never larger than an 8K screen's pixels, which bounds the
// memory held), so that it is shown as drawn, not resampled; thumbnails at least twice their
// points, at most four times. Renders run one at a time on the document's own render thread, the
// selected page's image before any thumbnail waiting; at most 48 thumbnails and one page image are
// held; a request already asked for is not rendered again, and thumbnails of pages the rail has
// scrolled past are withdrawn before they are drawn. A page image being drawn for a size or page
// the view has left is abandoned midway, and so is a thumbnail once a page image waits (that
// thumbnail is drawn again after it). A renderer cannot always stop midway (Poppler draws one
// image of a scan to its end): with a spare renderer given, the page asked for last then starts on
// the spare's thread, beside the render left, whose image is never shown over a newer one. It
// starts there at once beside a thumbnail, and beside a page image left once that one has not
// stopped within `abandonGrace` (a render that stops at its next check frees its renderer sooner,
// and two renders at once hold two images). So at most two renders run, and two only while one
// of them is for something left; the spare opens the document when first needed and keeps it.
// Views ask for an image, get what is held (or nothing) and are told through `changes` when a
// render lands.

#include "app/model/document/DocumentShellState.hpp"
#include "app/model/kit/MainExecutor.hpp"
#include "app/model/kit/MainTask.hpp"
#include "app/model/kit/Observable.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

namespace tesk::app {

// A drawn page as the screen's own pixels: rows of 32-bit words 0xAARRGGBB in the machine's byte
// order. They go from the render thread to the screen as they are, shared and never copied: an
// encoding and a decoding on the way took longer than the rendering at a dense screen's sizes.
struct PageImage {
    enum class Format {
        rgb32,               // opaque: the alpha byte is 0xff
        argb32Premultiplied, // the colour already multiplied by the alpha
    };
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // bytes from one row to the next
    Format format = Format::argb32Premultiplied;
    std::shared_ptr<const std::uint8_t> pixels; // the first row; keeps the whole buffer alive

    // Whether it describes height rows of width pixels each.
    bool isValid() const noexcept { return pixels && width > 0 && height > 0 && stride >= std::ptrdiff_t{4} * width; }
};

// Draws pages of one PDF file into pixels. Called from the render thread only, one call at a
// time. Reads untrusted files: every failure is "nothing", never an exception or a crash.
class SnapshotPageRenderer {
public:
    virtual ~SnapshotPageRenderer() = default;
    // Opens the file; its page count, 0 when it cannot be drawn.
    virtual std::int64_t open(const std::filesystem::path& file) = 0;
    // The page's visible box (crop box, turned by its rotation) fitted into width × height pixels
    // keeping its aspect ratio; nothing on any failure. Once `abandon` is asked to stop, the render
    // is given up at the renderer's next chance and gives nothing: no view wants it any more.
    virtual std::optional<PageImage> render(std::int64_t index, int pixelWidth, int pixelHeight, std::stop_token abandon = {}) = 0;
    virtual void close() = 0;
};

struct PageRequest {
    std::int64_t index = 0;
    double width = 1;  // points
    double height = 1; // points
    double scale = 1;  // pixels a point
    // The pixels drawn into: the points at the scale, to the nearest pixel, at least one.
    int pixelWidth() const noexcept;
    int pixelHeight() const noexcept;
    friend bool operator==(const PageRequest&, const PageRequest&) = default;
    friend auto operator<=>(const PageRequest&, const PageRequest&) = default;
};

// The page shown in an area of width × height points (at least a point each; not-a-number and
// negative sizes too) on a screen of that device pixel ratio: drawn at the ratio's pixels a point,
// fewer only where the image would exceed the page pixels allowed.
PageRequest pageRequest(std::int64_t index, double width, double height, double devicePixelRatio = 1);

class SnapshotPageImages final : public DocumentPageImages {
public:
    static constexpr double thumbnailWidth = 108;
    static constexpr double thumbnailHeight = 140;
    // A thumbnail is drawn for the pixels it is shown at, as a page is (an image drawn larger and
    // averaged down is blurred beside it); above four times nothing shows more on any screen made.
    static constexpr double minimumRenderScale = 1.0;
    static constexpr double maximumRenderScale = 4.0;
    static constexpr double maximumPagePixels = 7680.0 * 4320.0;
    // The pixels a point of a thumbnail drawn for a screen of this device pixel ratio.
    static double renderScale(double devicePixelRatio);
    // The pixels a point of a page image: the screen's own (one where the ratio is not a number).
    static double pageScale(double devicePixelRatio);
    static constexpr std::size_t thumbnailLimit = 48;

    // The spare, when given, draws only page images, and only while the first renderer is busy with
    // a render left (or a thumbnail).
    SnapshotPageImages(MainExecutor& executor, std::unique_ptr<SnapshotPageRenderer> renderer,
                       std::unique_ptr<SnapshotPageRenderer> spare = nullptr,
                       std::chrono::steady_clock::duration abandonGrace = defaultAbandonGrace);
    // How long a page image waits for a render left to stop before it starts beside it.
    static constexpr std::chrono::steady_clock::duration defaultAbandonGrace = std::chrono::milliseconds(20);
    ~SnapshotPageImages() override;

    MainTask<> open(DocumentSnapshot snapshot) override;
    MainTask<> close() override;

    ChangeGroup changes;
    Property<std::int64_t> pageCount{changes, 0};
    Property<bool> isPreviewable{changes, false};
    // Tells each time a thumbnail or the page image is stored.
    Property<std::int64_t> imageRevision{changes, 0};

    // The thumbnail of a page when it is held (a use that keeps it longest); otherwise nothing,
    // and a render starts unless one is under way or the images are closed. One held for another
    // device pixel ratio is given until the one for this ratio lands, which is asked for.
    std::shared_ptr<const PageImage> thumbnail(std::int64_t index, double devicePixelRatio = 1);
    // The thumbnail held for a page, whatever its ratio, without asking for one or counting a use.
    std::shared_ptr<const PageImage> heldThumbnail(std::int64_t index) const;
    // The large image of a page shown in width × height points on a screen of that device pixel
    // ratio, likewise; a newer request replaces one still waiting, so that a window resized through
    // many sizes has at most two images being drawn (one of them for a size left) and one waiting.
    std::shared_ptr<const PageImage> page(std::int64_t index, double width, double height, double devicePixelRatio = 1);
    // The large image held for that page, whatever size it was drawn for: what a view shows, drawn
    // to its size, while the one for its size is being drawn; nothing when another page is held.
    std::shared_ptr<const PageImage> heldPage(std::int64_t index) const;
    // Whether the page could not be drawn at that size: it is not tried again until another page
    // or size has been asked for.
    bool pageFailed(std::int64_t index, double width, double height, double devicePixelRatio = 1) const;
    // Whether the page's image at that size has been asked for and has not landed yet.
    bool pageIsBeingDrawn(std::int64_t index, double width, double height, double devicePixelRatio = 1) const;
    // Withdraws the thumbnails asked for and not yet begun whose pages lie outside first..last:
    // the rail calls it as it scrolls, so that pages scrolled past are never drawn.
    void keepThumbnailsWithin(std::int64_t first, std::int64_t last);

    bool isClosed() const noexcept { return closed_; }
    // For tests and the benchmark.
    std::size_t heldThumbnailCount() const noexcept { return thumbnails_.size(); }
    const std::list<std::int64_t>& thumbnailUse() const noexcept { return thumbnailUse_; }
    std::int64_t renderCount() const noexcept { return renderCount_; }
    // Renders given up midway because the view had left them.
    std::int64_t abandonedCount() const noexcept { return abandonedCount_; }
    bool hasPendingRenders() const noexcept;
    std::size_t pendingPageCount() const noexcept { return pendingPages_.size(); }
    std::optional<PageRequest> currentPageRequest() const;

private:
    // A page image asked for, and when: a later one is never shown under an earlier one.
    struct AskedPage {
        PageRequest request;
        std::uint64_t order = 0;
    };
    // The renderers and the renders waiting for them, shared with the render threads.
    struct Renderer {
        struct Worker {
            std::mutex lock; // held while the renderer works: a close waits for the render running
            std::unique_ptr<SnapshotPageRenderer> renderer;
            bool opened = false; // the spare's: opened on its first page
            bool usable = true;  // false: the spare could not open the document
            // The render under way: the page image's request (nothing for a thumbnail) and its stop.
            bool drawing = false;
            std::optional<PageRequest> drawingPage;
            std::stop_source abandon;
            std::chrono::steady_clock::time_point givenUpAt; // when a page image drawn was left
        };
        // When a page image waiting may start beside the other renderer, which is stopping a page
        // image left: nothing where it is not.
        std::optional<std::chrono::steady_clock::time_point> startBeside(const Worker& other) const;
        std::mutex queueLock;
        std::condition_variable_any queued;
        std::optional<AskedPage> page;                          // drawn before any thumbnail
        std::deque<std::pair<std::int64_t, double>> thumbnails; // index and scale, in the order asked
        Worker first;
        Worker spare; // no renderer when none was given
        std::filesystem::path file; // the document the spare opens
        std::int64_t pages = 0;
        bool closed = false;
        std::chrono::steady_clock::duration abandonGrace{};
    };
    static void renderLoop(std::stop_token stop, std::shared_ptr<Renderer> renderer, bool spare, MainExecutor& executor,
                           std::weak_ptr<SnapshotPageImages*> owner);
    // Gives up the page images being drawn or waiting: the view wants the one held.
    void withdrawPages();
    void landThumbnail(std::int64_t index, double scale, std::shared_ptr<const PageImage> image);
    void landPage(AskedPage asked, std::shared_ptr<const PageImage> image, bool abandoned);
    void recordThumbnailUse(std::int64_t index);

    MainExecutor& executor_;
    std::shared_ptr<Renderer> renderer_;
    bool closed_ = false;
    std::map<std::int64_t, std::pair<double, std::shared_ptr<const PageImage>>> thumbnails_; // scale, image
    std::list<std::int64_t> thumbnailUse_; // least recently used first
    std::optional<std::pair<AskedPage, std::shared_ptr<const PageImage>>> currentPage_;
    std::uint64_t pageOrder_ = 0; // of the last page image asked for
    std::optional<PageRequest> failedPage_;
    std::int64_t renderCount_ = 0;
    std::int64_t abandonedCount_ = 0;
    std::set<std::int64_t> pendingThumbnails_; // waiting or being drawn
    std::set<PageRequest> pendingPages_;       // the page image waited for, waiting or being drawn
    TaskRunner runner_; // opens and closes the renderer
    // Renders land through it; it goes before the render thread is stopped.
    std::shared_ptr<SnapshotPageImages*> owner_ = std::make_shared<SnapshotPageImages*>(this);
    std::jthread renderThread_;
    std::jthread spareThread_;
};

} // namespace tesk::app
