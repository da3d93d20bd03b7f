#include "app/model/document/SnapshotPageImages.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <utility>

namespace tesk::app {

namespace {

// A size that cannot be drawn (not a number, negative, below a point) is one point.
double drawablePoints(double points) { return std::isfinite(points) && points >= 1 ? points : 1; }

} // namespace

int PageRequest::pixelWidth() const noexcept { return std::max(1, static_cast<int>(std::lround(width * scale))); }
int PageRequest::pixelHeight() const noexcept { return std::max(1, static_cast<int>(std::lround(height * scale))); }

PageRequest pageRequest(std::int64_t index, double width, double height, double devicePixelRatio) {
    PageRequest request{index, drawablePoints(width), drawablePoints(height), SnapshotPageImages::pageScale(devicePixelRatio)};
    const double pixels = request.width * request.height * request.scale * request.scale;
    if (pixels > SnapshotPageImages::maximumPagePixels) {
        request.scale *= std::sqrt(SnapshotPageImages::maximumPagePixels / pixels);
    }
    return request;
}

double SnapshotPageImages::renderScale(double devicePixelRatio) {
    if (!std::isfinite(devicePixelRatio)) {
        return minimumRenderScale;
    }
    return std::clamp(devicePixelRatio, minimumRenderScale, maximumRenderScale);
}

double SnapshotPageImages::pageScale(double devicePixelRatio) {
    return std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
}

SnapshotPageImages::SnapshotPageImages(MainExecutor& executor, std::unique_ptr<SnapshotPageRenderer> renderer,
                                       std::unique_ptr<SnapshotPageRenderer> spare, std::chrono::steady_clock::duration abandonGrace)
    : executor_(executor), renderer_(std::make_shared<Renderer>()) {
    renderer_->abandonGrace = abandonGrace;
    renderer_->first.renderer = std::move(renderer);
    renderer_->spare.renderer = std::move(spare);
    renderThread_ = std::jthread(renderLoop, renderer_, false, std::ref(executor_), std::weak_ptr<SnapshotPageImages*>(owner_));
    if (renderer_->spare.renderer) {
        spareThread_ = std::jthread(renderLoop, renderer_, true, std::ref(executor_), std::weak_ptr<SnapshotPageImages*>(owner_));
    }
}

// The render threads stop with the last members: a render under way ends first, and what it posts
// finds no owner.
SnapshotPageImages::~SnapshotPageImages() = default;

MainTask<> SnapshotPageImages::open(DocumentSnapshot snapshot) {
    if (closed_) {
        co_return;
    }
    auto renderer = renderer_;
    auto work = [renderer, file = snapshot.url](std::stop_token) -> std::int64_t {
        const std::lock_guard hold(renderer->first.lock);
        const std::int64_t pages = renderer->first.renderer ? std::max<std::int64_t>(0, renderer->first.renderer->open(file)) : 0;
        const std::lock_guard queue(renderer->queueLock);
        renderer->file = file;
        renderer->pages = pages;
        return pages;
    };
    const std::int64_t count = co_await offMain(executor_, runner_, work);
    if (closed_) {
        co_return;
    }
    changes.batch([&] {
        pageCount.set(count);
        isPreviewable.set(count > 0);
    });
}

MainTask<> SnapshotPageImages::close() {
    closed_ = true;
    {
        const std::lock_guard hold(renderer_->queueLock);
        renderer_->page.reset();
        renderer_->thumbnails.clear();
        renderer_->closed = true;
    }
    pendingThumbnails_.clear();
    pendingPages_.clear();
    failedPage_.reset();
    thumbnails_.clear();
    thumbnailUse_.clear();
    currentPage_.reset();
    changes.batch([&] {
        pageCount.set(0);
        isPreviewable.set(false);
    });
    auto renderer = renderer_;
    auto work = [renderer](std::stop_token) {
        for (Renderer::Worker* worker : {&renderer->first, &renderer->spare}) {
            const std::lock_guard hold(worker->lock);
            if (worker->renderer) {
                worker->renderer->close();
            }
        }
    };
    try {
        co_await offMain(executor_, runner_, work);
    } catch (...) {
        // A close that cannot reach the render thread leaves the renderer to its destructor.
    }
}

std::shared_ptr<const PageImage> SnapshotPageImages::thumbnail(std::int64_t index, double devicePixelRatio) {
    const double scale = renderScale(devicePixelRatio);
    std::shared_ptr<const PageImage> image;
    if (const auto held = thumbnails_.find(index); held != thumbnails_.end()) {
        recordThumbnailUse(index);
        if (held->second.first == scale) {
            return held->second.second;
        }
        image = held->second.second; // shown until the one for this screen lands
    }
    if (!closed_ && !pendingThumbnails_.contains(index) && index >= 0 && index < *pageCount) {
        pendingThumbnails_.insert(index);
        {
            const std::lock_guard hold(renderer_->queueLock);
            renderer_->thumbnails.emplace_back(index, scale);
        }
        renderer_->queued.notify_all(); // the spare waits on it too
    }
    return image;
}

std::shared_ptr<const PageImage> SnapshotPageImages::page(std::int64_t index, double width, double height, double devicePixelRatio) {
    const PageRequest request = pageRequest(index, width, height, devicePixelRatio);
    if (currentPage_ && currentPage_->first.request == request) {
        if (!pendingPages_.empty()) {
            // Back to the size held: what was asked for since is left, and lands under it.
            withdrawPages();
            currentPage_->first.order = ++pageOrder_;
        }
        return currentPage_->second;
    }
    if (closed_ || pendingPages_.contains(request) || failedPage_ == request || index < 0 || index >= *pageCount) {
        return nullptr;
    }
    failedPage_.reset();
    {
        const std::lock_guard hold(renderer_->queueLock);
        if (renderer_->page) {
            pendingPages_.erase(renderer_->page->request); // withdrawn: no view wants it any more
        }
        renderer_->page = AskedPage{request, ++pageOrder_};
        // A thumbnail under way goes on where the spare is free to draw the page beside it.
        Renderer::Worker& spare = renderer_->spare;
        const bool spareFree = spare.renderer && spare.usable && !spare.drawing;
        // A render under way for what the view has left (another size or page, or a thumbnail
        // while a page waits) is given up, so that this one starts at once.
        for (Renderer::Worker* worker : {&renderer_->first, &spare}) {
            if (!worker->drawing || worker->drawingPage == request || (!worker->drawingPage && spareFree)) {
                continue;
            }
            if (worker->drawingPage && !worker->abandon.stop_requested()) {
                worker->givenUpAt = std::chrono::steady_clock::now();
            }
            worker->abandon.request_stop();
            if (worker->drawingPage) {
                pendingPages_.erase(*worker->drawingPage);
            }
        }
    }
    pendingPages_.insert(request);
    renderer_->queued.notify_all();
    return nullptr;
}

void SnapshotPageImages::withdrawPages() {
    const std::lock_guard hold(renderer_->queueLock);
    renderer_->page.reset();
    for (Renderer::Worker* worker : {&renderer_->first, &renderer_->spare}) {
        if (worker->drawing && worker->drawingPage && !worker->abandon.stop_requested()) {
            worker->abandon.request_stop();
            worker->givenUpAt = std::chrono::steady_clock::now();
        }
    }
    pendingPages_.clear();
}

std::shared_ptr<const PageImage> SnapshotPageImages::heldThumbnail(std::int64_t index) const {
    const auto held = thumbnails_.find(index);
    return held != thumbnails_.end() ? held->second.second : nullptr;
}

std::shared_ptr<const PageImage> SnapshotPageImages::heldPage(std::int64_t index) const {
    return currentPage_ && currentPage_->first.request.index == index ? currentPage_->second : nullptr;
}

bool SnapshotPageImages::pageFailed(std::int64_t index, double width, double height, double devicePixelRatio) const {
    return failedPage_ == pageRequest(index, width, height, devicePixelRatio);
}

bool SnapshotPageImages::pageIsBeingDrawn(std::int64_t index, double width, double height, double devicePixelRatio) const {
    return pendingPages_.contains(pageRequest(index, width, height, devicePixelRatio));
}

void SnapshotPageImages::keepThumbnailsWithin(std::int64_t first, std::int64_t last) {
    const std::lock_guard hold(renderer_->queueLock);
    std::erase_if(renderer_->thumbnails, [&](const std::pair<std::int64_t, double>& queued) {
        const std::int64_t index = queued.first;
        if (index >= first && index <= last) {
            return false;
        }
        pendingThumbnails_.erase(index);
        return true;
    });
}

bool SnapshotPageImages::hasPendingRenders() const noexcept { return !pendingThumbnails_.empty() || !pendingPages_.empty(); }

std::optional<PageRequest> SnapshotPageImages::currentPageRequest() const {
    if (!currentPage_) {
        return std::nullopt;
    }
    return currentPage_->first.request;
}

void SnapshotPageImages::renderLoop(std::stop_token stop, std::shared_ptr<Renderer> renderer, bool spare, MainExecutor& executor,
                                    std::weak_ptr<SnapshotPageImages*> owner) {
    Renderer::Worker& own = spare ? renderer->spare : renderer->first;
    for (;;) {
        std::optional<AskedPage> page;
        std::int64_t index = 0;
        double scale = minimumRenderScale;
        std::stop_token abandon;
        bool opening = false;
        {
            std::unique_lock hold(renderer->queueLock);
            const Renderer::Worker& other = spare ? renderer->first : renderer->spare;
            // The spare draws a page only where it would wait for the first renderer. A page waits
            // a moment for a render left to stop (thumbnails wait behind it).
            const auto ready = [&] {
                if (spare && !(renderer->page && renderer->first.drawing && own.usable && !renderer->closed)) {
                    return false;
                }
                if (!renderer->page) {
                    return !renderer->thumbnails.empty();
                }
                const auto beside = renderer->startBeside(other);
                return !beside || std::chrono::steady_clock::now() >= *beside;
            };
            while (!ready()) {
                // Woken by a change, or at the moment the render left has had its time to stop.
                const auto beside = renderer->page ? renderer->startBeside(other) : std::nullopt;
                const auto changed = [&] { return ready() || (renderer->page ? renderer->startBeside(other) : std::nullopt) != beside; };
                if (beside) {
                    renderer->queued.wait_until(hold, stop, *beside, changed);
                } else {
                    renderer->queued.wait(hold, stop, changed);
                }
                if (stop.stop_requested()) {
                    return;
                }
            }
            if (renderer->page) {
                page = std::exchange(renderer->page, std::nullopt);
                index = page->request.index;
                scale = page->request.scale;
            } else {
                std::tie(index, scale) = renderer->thumbnails.front();
                renderer->thumbnails.pop_front();
            }
            own.drawing = true;
            own.drawingPage = page ? std::optional(page->request) : std::nullopt;
            own.abandon = std::stop_source();
            abandon = own.abandon.get_token();
            opening = spare && !own.opened;
        }
        if (opening) {
            // The spare's own document, opened once: a Poppler document serves one thread at a time.
            bool opened = false;
            {
                const std::lock_guard hold(own.lock);
                std::filesystem::path file;
                std::int64_t pages = 0;
                bool closed = false;
                {
                    const std::lock_guard queue(renderer->queueLock);
                    file = renderer->file;
                    pages = renderer->pages;
                    closed = renderer->closed;
                }
                if (!closed) {
                    try {
                        opened = pages > 0 && own.renderer->open(file) == pages;
                    } catch (...) {
                        // A renderer that threw opened nothing.
                    }
                    own.opened = true;
                }
            }
            if (!opened) {
                {
                    const std::lock_guard hold(renderer->queueLock);
                    own.usable = false;
                    own.drawing = false;
                    own.drawingPage.reset();
                    if (!abandon.stop_requested() && !renderer->page) {
                        renderer->page = page; // back to the first renderer
                    }
                }
                renderer->queued.notify_all();
                continue;
            }
        }
        const PageRequest drawn = page ? page->request : PageRequest{index, thumbnailWidth, thumbnailHeight, scale};
        const int pixelWidth = drawn.pixelWidth();
        const int pixelHeight = drawn.pixelHeight();
        std::shared_ptr<const PageImage> image;
        try {
            const std::lock_guard hold(own.lock);
            if (own.renderer && pixelWidth >= 1 && pixelHeight >= 1) {
                auto drawnImage = own.renderer->render(index, pixelWidth, pixelHeight, abandon);
                if (drawnImage && drawnImage->isValid()) {
                    image = std::make_shared<const PageImage>(std::move(*drawnImage));
                }
            }
        } catch (...) {
            // A renderer that threw drew nothing.
        }
        bool abandoned = false;
        {
            const std::lock_guard hold(renderer->queueLock);
            own.drawing = false;
            own.drawingPage.reset();
            // Given up midway; a renderer that drew to its end all the same gives its image.
            abandoned = abandon.stop_requested() && !image;
            if (abandoned && !page) {
                // Put off for the page image waiting, not withdrawn: drawn next after it.
                renderer->thumbnails.emplace_front(index, scale);
            }
        }
        renderer->queued.notify_all(); // a page waiting for this render to stop
        if (abandoned && !page) {
            continue;
        }
        executor.post([owner, page, index, scale, abandoned, image = std::move(image)]() mutable {
            if (const auto self = owner.lock()) {
                if (page) {
                    (*self)->landPage(*page, std::move(image), abandoned);
                } else {
                    (*self)->landThumbnail(index, scale, std::move(image));
                }
            }
        });
    }
}

std::optional<std::chrono::steady_clock::time_point> SnapshotPageImages::Renderer::startBeside(const Worker& other) const {
    if (!other.drawing || !other.drawingPage || !other.abandon.stop_requested()) {
        return std::nullopt;
    }
    return other.givenUpAt + abandonGrace;
}

void SnapshotPageImages::landThumbnail(std::int64_t index, double scale, std::shared_ptr<const PageImage> image) {
    if (closed_ || !pendingThumbnails_.erase(index)) {
        return; // closed meanwhile
    }
    ++renderCount_;
    if (!image) {
        return; // nothing is remembered: the next request renders again
    }
    thumbnails_[index] = {scale, std::move(image)};
    recordThumbnailUse(index);
    imageRevision.set(*imageRevision + 1);
}

void SnapshotPageImages::landPage(AskedPage asked, std::shared_ptr<const PageImage> image, bool abandoned) {
    if (closed_) {
        return;
    }
    if (abandoned) {
        // No longer waited for (the same request asked again waits anew): not a failure.
        ++abandonedCount_;
        return;
    }
    const bool waited = pendingPages_.erase(asked.request) > 0;
    // One the view left that was drawn to its end all the same stands in for the page until the
    // one waited for lands, unless an image asked for later is held already.
    if (!waited && (!image || (currentPage_ && currentPage_->first.order > asked.order))) {
        return;
    }
    ++renderCount_;
    if (!image) {
        failedPage_ = asked.request;
    } else {
        // One large image is held: a newer request replaces it when its render completes.
        currentPage_.emplace(asked, std::move(image));
    }
    imageRevision.set(*imageRevision + 1);
}

void SnapshotPageImages::recordThumbnailUse(std::int64_t index) {
    thumbnailUse_.remove(index);
    thumbnailUse_.push_back(index);
    while (thumbnailUse_.size() > thumbnailLimit) {
        thumbnails_.erase(thumbnailUse_.front());
        thumbnailUse_.pop_front();
    }
}

} // namespace tesk::app
