/*
 * Serves page images to painting code from memory and renders missing ones away from the main
 * thread. A lookup without a held image returns null and starts or queues a render; when it lands,
 * the image is kept and imageRevision goes up, so that a later lookup can find it. Thumbnails go
 * ahead of the large page, of which one request at a time waits its turn. Lookups start nothing
 * until open() has set the page count, and close() drops what is held and ends further requests.
 */
#include "app/model/SnapshotPageImages.hpp"

#include <algorithm>
#include <cmath>

namespace tesk::app {

namespace {

// Sizes are rounded down to a multiple of 32 with 32 as the least: 100 gives 96, as does anything
// from 96 to just under 128, and 20 gives 32. Small resizes thus map to the same request and need
// no new render.
double stepped(double points) {
    if (!std::isfinite(points)) {
        return 32;
    }
    return std::max(32.0, std::floor(points / 32) * 32);
}

// A finished task stays in its map until this sweep. Left there, it would make contains() refuse a
// new request for an image whose render failed or was evicted.
template <typename Map>
void forgetEnded(Map& pending) {
    std::erase_if(pending, [](const auto& entry) { return entry.second.done(); });
}

} // namespace

PageRequest steppedPageRequest(std::int64_t index, double width, double height) {
    return PageRequest{index, stepped(width), stepped(height)};
}

SnapshotPageImages::SnapshotPageImages(MainExecutor& executor, std::unique_ptr<SnapshotPageRenderer> renderer)
    : executor_(executor), renderer_(std::make_shared<Renderer>()) {
    renderer_->renderer = std::move(renderer);
}

SnapshotPageImages::~SnapshotPageImages() {
    // The tasks go first (their renders are cancelled), then the runner joins the one running.
    pendingThumbnails_.clear();
    pendingPages_.clear();
}

MainTask<> SnapshotPageImages::open(DocumentSnapshot snapshot) {
    if (closed_) {
        co_return;
    }
    // The job holds the shared renderer itself and not this object, so the renderer and its lock
    // live as long as the job does.
    auto renderer = renderer_;
    auto work = [renderer, file = snapshot.url](std::stop_token) -> std::int64_t {
        const std::lock_guard hold(renderer->lock);
        return renderer->renderer ? std::max<std::int64_t>(0, renderer->renderer->open(file)) : 0;
    };
    const std::int64_t count = co_await offMain(executor_, runner_, work);
    // close() may have run during the wait; without this second check the count would come back on
    // a closed object.
    if (closed_) {
        co_return;
    }
    changes.batch([&] {
        pageCount.set(count);
        isPreviewable.set(count > 0);
    });
}

MainTask<> SnapshotPageImages::close() {
    // Set before the tasks are cancelled, so that a render resuming later discards its image and
    // new lookups start nothing.
    closed_ = true;
    for (auto& [index, task] : pendingThumbnails_) {
        task.cancel();
    }
    for (auto& [request, task] : pendingPages_) {
        task.cancel();
    }
    pendingThumbnails_.clear();
    pendingPages_.clear();
    waitingPage_.reset();
    thumbnails_.clear();
    thumbnailUse_.clear();
    currentPage_.reset();
    changes.batch([&] {
        pageCount.set(0);
        isPreviewable.set(false);
    });
    auto renderer = renderer_;
    auto work = [renderer](std::stop_token) {
        // The lock makes closing wait for a render in progress, which uses the same renderer.
        const std::lock_guard hold(renderer->lock);
        if (renderer->renderer) {
            renderer->renderer->close();
        }
    };
    try {
        co_await offMain(executor_, runner_, work);
    } catch (...) {
        // A close that cannot reach the render thread leaves the renderer to its destructor.
    }
}

std::shared_ptr<const PageImage> SnapshotPageImages::thumbnail(std::int64_t index) {
    if (const auto held = thumbnails_.find(index); held != thumbnails_.end()) {
        // A hit counts as use too, which moves this thumbnail away from eviction.
        recordThumbnailUse(index);
        return held->second;
    }
    forgetEnded(pendingThumbnails_);
    if (!closed_ && !pendingThumbnails_.contains(index) && index >= 0 && index < *pageCount) {
        pendingThumbnails_.emplace(index, renderThumbnail(index));
    }
    return nullptr;
}

std::shared_ptr<const PageImage> SnapshotPageImages::page(std::int64_t index, double width, double height) {
    const PageRequest request = steppedPageRequest(index, width, height);
    if (currentPage_ && currentPage_->first == request) {
        return currentPage_->second;
    }
    forgetEnded(pendingPages_);
    if (!closed_ && !pendingPages_.contains(request) && index >= 0 && index < *pageCount) {
        // Started after this turn of the main thread, so that thumbnails asked for in the same
        // paint go first; a newer request replaces one still waiting.
        const bool scheduled = waitingPage_.has_value();
        waitingPage_ = request;
        if (!scheduled) {
            scheduleWaitingPage();
        }
    }
    return nullptr;
}

void SnapshotPageImages::scheduleWaitingPage() {
    // The posted call can outlast this object. The weak token then no longer locks, and `this` is
    // not touched.
    executor_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            startWaitingPage();
        }
    });
}

void SnapshotPageImages::startWaitingPage() {
    // The thumbnail that posted this call has ended but is still in the map; without the sweep the
    // map would not be empty and the page would go on waiting.
    forgetEnded(pendingThumbnails_);
    if (closed_ || !waitingPage_ || !pendingThumbnails_.empty()) {
        return; // the last thumbnail to land schedules it again
    }
    const PageRequest request = *waitingPage_;
    waitingPage_.reset();
    forgetEnded(pendingPages_);
    // Checked again because the same page may have landed, or begun rendering, since it was asked
    // for.
    if (!pendingPages_.contains(request) && !(currentPage_ && currentPage_->first == request)) {
        pendingPages_.emplace(request, renderPage(request));
    }
}

bool SnapshotPageImages::hasPendingRenders() const noexcept {
    const auto running = [](const auto& entry) { return !entry.second.done(); };
    return std::any_of(pendingThumbnails_.begin(), pendingThumbnails_.end(), running) ||
           std::any_of(pendingPages_.begin(), pendingPages_.end(), running) || waitingPage_.has_value();
}

std::optional<PageRequest> SnapshotPageImages::currentPageRequest() const {
    if (!currentPage_) {
        return std::nullopt;
    }
    return currentPage_->first;
}

MainTask<> SnapshotPageImages::renderThumbnail(std::int64_t index) {
    auto image = co_await render(index, thumbnailWidth, thumbnailHeight);
    // Stands before the early return so that a failed thumbnail also lets the waiting page go
    // ahead.
    if (waitingPage_) {
        scheduleWaitingPage(); // runs once this task has ended
    }
    if (!image || closed_) {
        co_return; // nothing is remembered: the next request renders again
    }
    thumbnails_[index] = std::move(image);
    recordThumbnailUse(index);
    imageRevision.set(*imageRevision + 1);
}

MainTask<> SnapshotPageImages::renderPage(PageRequest request) {
    auto image = co_await render(request.index, request.width, request.height);
    if (!image || closed_) {
        co_return;
    }
    // One large image is held: a newer request replaces it when its render completes.
    currentPage_.emplace(request, std::move(image));
    imageRevision.set(*imageRevision + 1);
}

MainTask<std::shared_ptr<const PageImage>> SnapshotPageImages::render(std::int64_t index, double width, double height) {
    ++renderCount_;
    auto renderer = renderer_;
    // Points become whole pixels, rounded down. A size that comes to less than one pixel is
    // refused in the job.
    const int pixelWidth = static_cast<int>(std::floor(width * renderScale));
    const int pixelHeight = static_cast<int>(std::floor(height * renderScale));
    auto work = [renderer, index, pixelWidth, pixelHeight](std::stop_token stop) -> std::shared_ptr<const PageImage> {
        const std::lock_guard hold(renderer->lock);
        // Asked after the lock is obtained: the job may have waited behind another render and been
        // cancelled meanwhile.
        if (stop.stop_requested() || !renderer->renderer || pixelWidth < 1 || pixelHeight < 1) {
            return nullptr;
        }
        auto png = renderer->renderer->renderPNG(index, pixelWidth, pixelHeight);
        if (!png || png->empty()) {
            return nullptr;
        }
        return std::make_shared<const PageImage>(PageImage{std::move(*png)});
    };
    try {
        co_return co_await offMain(executor_, runner_, work);
    } catch (...) {
        co_return nullptr; // cancelled by close, or a renderer that threw: no image
    }
}

// Keeps the indexes from least to most recently used, one entry per index. With a limit of 3 and
// the order 1, 2, 3, a use of 1 gives 2, 3, 1; adding 4 then drops thumbnail 2.
void SnapshotPageImages::recordThumbnailUse(std::int64_t index) {
    thumbnailUse_.remove(index);
    thumbnailUse_.push_back(index);
    while (thumbnailUse_.size() > thumbnailLimit) {
        thumbnails_.erase(thumbnailUse_.front());
        thumbnailUse_.pop_front();
    }
}

} // namespace tesk::app
