#include "app/model/document/SnapshotPageImages.hpp"
#include "app/model/document/tests/PageImagesTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <tuple>

namespace tesk::app {
namespace {

using testing::ScriptedPageRenderer;

DocumentSnapshot snapshotAt(const std::filesystem::path& file) {
    return DocumentSnapshot{file, ByteLength(0), Sha256Fingerprint::digest({}), "a.pdf", {}, {}};
}

class SnapshotPageImagesTest : public ::testing::Test {
protected:
    void SetUp() override { images = std::make_unique<SnapshotPageImages>(executor, std::make_unique<ScriptedPageRenderer>(script)); }

    void settle(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (!executor.runOne()) {
                executor.waitForPending(1, std::chrono::milliseconds(20));
            }
        }
        ASSERT_TRUE(done());
    }
    void open() {
        MainTask<> opening = images->open(snapshotAt("/nonexistent/a.pdf"));
        settle([&] { return opening.done(); });
    }
    // Waits until the render thread has taken `count` renders in all.
    void awaitRenders(std::size_t count) {
        std::unique_lock guard(script->lock);
        ASSERT_TRUE(script->changed.wait_for(guard, std::chrono::seconds(10), [&] { return script->renders.size() >= count; }));
    }

    ManualExecutor executor;
    std::shared_ptr<ScriptedPageRenderer::Script> script = std::make_shared<ScriptedPageRenderer::Script>();
    std::unique_ptr<SnapshotPageImages> images;
};

TEST_F(SnapshotPageImagesTest, PublishesThePageCountAndRendersNothingOutsideThePages) {
    EXPECT_EQ(*images->pageCount, 0);
    open();
    EXPECT_EQ(*images->pageCount, 3);
    EXPECT_TRUE(*images->isPreviewable);
    for (const std::int64_t outside : {-1, 3}) {
        EXPECT_EQ(images->thumbnail(outside), nullptr);
        EXPECT_EQ(images->page(outside, 500, 700), nullptr);
    }
    EXPECT_FALSE(images->hasPendingRenders());
    EXPECT_EQ(script->renderCount(), 0u);
}

TEST_F(SnapshotPageImagesTest, AFileThatCannotBeDrawnHasNoPagesAndNoImages) {
    script->opens = false;
    open();
    EXPECT_EQ(*images->pageCount, 0);
    EXPECT_FALSE(*images->isPreviewable);
    EXPECT_EQ(images->thumbnail(0), nullptr);
    EXPECT_EQ(images->page(0, 500, 700), nullptr);
    EXPECT_EQ(script->renderCount(), 0u);
}

TEST_F(SnapshotPageImagesTest, RequestsForOneThumbnailShareOneRenderAtTheScreensPixels) {
    open();
    script->hold = true;
    EXPECT_EQ(images->thumbnail(0), nullptr);
    awaitRenders(1);
    EXPECT_EQ(images->thumbnail(0), nullptr) << "the second request waits for the first render";
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    const auto image = images->thumbnail(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(script->renderCount(), 1u);
    EXPECT_EQ(script->renders.at(0), std::make_tuple(std::int64_t{0}, 108, 140));
    EXPECT_EQ(images->thumbnailUse(), (std::list<std::int64_t>{0}));
}

TEST_F(SnapshotPageImagesTest, HoldsThe48MostRecentlyUsedThumbnails) {
    script->pages = 60;
    open();
    const auto renderAll = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t index = from; index <= to; ++index) {
            images->thumbnail(index);
            settle([&] { return !images->hasPendingRenders(); });
        }
    };
    renderAll(0, 47);
    ASSERT_NE(images->thumbnail(0), nullptr) << "a hit makes page 0 the most recent";
    renderAll(48, 48);
    EXPECT_EQ(images->heldThumbnailCount(), 48u);
    EXPECT_EQ(images->thumbnailUse().front(), 2);
    const std::size_t rendered = script->renderCount();
    EXPECT_NE(images->thumbnail(0), nullptr);
    EXPECT_EQ(images->thumbnail(1), nullptr) << "page 1 was the least recently used";
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderCount(), rendered + 1);
    EXPECT_EQ(images->heldThumbnailCount(), 48u);
}

// The page image is drawn for the very pixels the page is shown at: its points at the screen's
// device pixel ratio, to the nearest pixel, so that it is shown without resampling. Any other size
// is another image, and one large image is held.
TEST_F(SnapshotPageImagesTest, APageIsDrawnForThePixelsItIsShownAt) {
    struct Case {
        double width, height, ratio;
        int pixelWidth, pixelHeight;
    };
    for (const auto& [width, height, ratio, pixelWidth, pixelHeight] :
         {Case{500, 700, 1, 500, 700}, Case{510.4, 703.6, 1.5, 766, 1055}, Case{596, 771.29, 2, 1192, 1543}, Case{20, 20, 3, 60, 60},
          Case{-5, std::nan(""), 1, 1, 1}}) {
        const PageRequest request = pageRequest(0, width, height, ratio);
        EXPECT_EQ(request.pixelWidth(), pixelWidth) << width << " at " << ratio;
        EXPECT_EQ(request.pixelHeight(), pixelHeight) << height << " at " << ratio;
    }
    open();
    images->page(0, 500, 700);
    settle([&] { return !images->hasPendingRenders(); });
    const auto first = images->page(0, 500, 700);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::make_tuple(first->width, first->height), std::make_tuple(500, 700));
    EXPECT_EQ(script->renders.at(0), std::make_tuple(std::int64_t{0}, 500, 700));
    EXPECT_EQ(images->page(0, 510, 703), nullptr) << "another size is drawn for itself";
    EXPECT_EQ(images->heldPage(0), first) << "the page's image held meanwhile, for a view to draw to its size";
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renders.at(1), std::make_tuple(std::int64_t{0}, 510, 703));

    images->page(1, 510, 703);
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(images->currentPageRequest(), pageRequest(1, 510, 703));
    EXPECT_EQ(images->page(0, 510, 703), nullptr) << "one large image is held";
    EXPECT_EQ(images->heldPage(0), nullptr) << "another page's image is not this page's";
}

// Images are drawn for the screen they show on: the page at three pixels a point on a screen of
// device pixel ratio 3 (and at one and a half on one of 1.5), the thumbnail likewise but at least
// one pixel a point, and anew when the window moves to a screen of another ratio (the image held
// meanwhile shows until the new one lands). A page image's size is bounded.
TEST_F(SnapshotPageImagesTest, ImagesAreDrawnForTheScreensPixelRatioWithinABound) {
    struct Case {
        double ratio, width, height, scale;
    };
    for (const auto& [ratio, width, height, scale] :
         {Case{1, 480, 672, 1}, Case{1.5, 480, 672, 1.5}, Case{2.5, 480, 672, 2.5}, Case{3, 480, 672, 3}, Case{8, 480, 672, 8},
          Case{std::nan(""), 480, 672, 1}, Case{4, 3840, 2144, 2.0075}}) {
        const PageRequest request = pageRequest(0, width, height, ratio);
        EXPECT_NEAR(request.scale, scale, 0.0001) << ratio << " at " << width;
        EXPECT_LE(request.width * request.height * request.scale * request.scale, SnapshotPageImages::maximumPagePixels * 1.0001);
    }
    for (const auto& [ratio, scale] : {std::pair{1.0, 1.0}, {1.5, 1.5}, {3.0, 3.0}, {8.0, 4.0}, {0.5, 1.0}, {std::nan(""), 1.0}}) {
        EXPECT_EQ(SnapshotPageImages::renderScale(ratio), scale) << "a thumbnail at " << ratio;
    }
    open();
    images->thumbnail(0, 3);
    images->page(0, 500, 700, 3);
    settle([&] { return !images->hasPendingRenders(); });
    using Render = std::tuple<std::int64_t, int, int>;
    const auto rendersFrom = [&](std::size_t first) { return std::set<Render>(script->renders.begin() + first, script->renders.end()); };
    ASSERT_EQ(script->renderCount(), 2u);
    EXPECT_EQ(rendersFrom(0), (std::set<Render>{{0, 1500, 2100}, {0, 324, 420}})) << "the page and the thumbnail at 3x";
    const auto thumbnailAt3 = images->thumbnail(0, 3);
    const auto pageAt3 = images->page(0, 500, 700, 3);
    ASSERT_NE(thumbnailAt3, nullptr);
    ASSERT_NE(pageAt3, nullptr);
    EXPECT_EQ(script->renderCount(), 2u) << "held images for this screen are not drawn again";

    // The window moves to a screen of ratio 1.
    EXPECT_EQ(images->thumbnail(0, 1), thumbnailAt3) << "the former thumbnail shows meanwhile";
    EXPECT_EQ(images->page(0, 500, 700, 1), nullptr);
    EXPECT_TRUE(images->pageIsBeingDrawn(0, 500, 700, 1));
    settle([&] { return !images->hasPendingRenders(); });
    ASSERT_EQ(script->renderCount(), 4u);
    EXPECT_EQ(rendersFrom(2), (std::set<Render>{{0, 500, 700}, {0, 108, 140}}));
    EXPECT_NE(images->thumbnail(0, 1), thumbnailAt3);
    EXPECT_NE(images->page(0, 500, 700, 1), nullptr);
    EXPECT_EQ(images->heldThumbnailCount(), 1u) << "one thumbnail a page, whatever the screens";
}

// The selected page is what the user is looking at: its image goes before every thumbnail
// waiting, and a newer page request replaces one still waiting.
TEST_F(SnapshotPageImagesTest, TheSelectedPageIsDrawnBeforeTheThumbnailsWaiting) {
    open();
    script->hold = true;
    images->thumbnail(0);
    awaitRenders(1); // being drawn
    images->thumbnail(1);
    images->thumbnail(2);
    EXPECT_EQ(images->page(1, 500, 700), nullptr);
    EXPECT_EQ(images->page(0, 500, 700), nullptr) << "replaces the request for page 1";
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    using Render = std::tuple<std::int64_t, int, int>;
    EXPECT_EQ(script->renders, (std::vector<Render>{{0, 108, 140}, {0, 500, 700}, {1, 108, 140}, {2, 108, 140}}));
    EXPECT_NE(images->page(0, 500, 700), nullptr);
    EXPECT_EQ(images->heldThumbnailCount(), 3u);
}

// A render for a size or page the view has left is given up midway: the one being drawn is
// abandoned as soon as another is asked for, its image never lands, and the last request is
// drawn next. A thumbnail under way gives way to a page image asked for and is drawn after it.
// The renders are held until abandoned or let go, so the order alone tells.
TEST_F(SnapshotPageImagesTest, ARenderForASizeOrPageLeftIsAbandonedAndTheLastStartsAtOnce) {
    script->pages = 3;
    open();
    script->hold = true;
    script->abandonable = true;
    using Render = std::tuple<std::int64_t, int, int>;
    const auto renderAt = [&](std::size_t count) {
        awaitRenders(count);
        const std::lock_guard guard(script->lock);
        return script->renders.at(count - 1);
    };
    images->page(0, 500, 700);
    EXPECT_EQ(renderAt(1), (Render{0, 500, 700}));
    images->page(0, 520, 720); // the window dragged on: the first size is left
    EXPECT_EQ(renderAt(2), (Render{0, 520, 720})) << "the last size starts while the first would still be drawing";
    images->page(2, 520, 720); // another page
    EXPECT_EQ(renderAt(3), (Render{2, 520, 720}));
    {
        const std::lock_guard guard(script->lock);
        EXPECT_EQ(script->abandoned, (std::vector<std::size_t>{1, 2}));
        script->passed = 3; // the last one drawn to its end
    }
    script->changed.notify_all();
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(images->currentPageRequest(), pageRequest(2, 520, 720)) << "only the last request's image landed";
    EXPECT_FALSE(images->pageFailed(0, 500, 700)) << "abandoned is not failed";
    EXPECT_EQ(images->abandonedCount(), 2);

    // Asked for again after it was abandoned: drawn anew, not taken for failed or under way.
    images->page(0, 500, 700);
    EXPECT_EQ(renderAt(4), (Render{0, 500, 700}));
    images->page(0, 500, 701);
    EXPECT_EQ(renderAt(5), (Render{0, 500, 701}));
    images->page(0, 500, 700);
    EXPECT_EQ(renderAt(6), (Render{0, 500, 700}));
    // The ends of the two abandoned ones come back: the one asked again is still awaited.
    settle([&] { return images->abandonedCount() == 4; });
    EXPECT_TRUE(images->pageIsBeingDrawn(0, 500, 700)) << "the request asked again was taken as abandoned too";
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(images->currentPageRequest(), pageRequest(0, 500, 700));
    EXPECT_NE(images->page(0, 500, 700), nullptr);

    // A thumbnail under way gives way to the page and is drawn after it, before the thumbnails
    // asked for after it.
    script->hold = true;
    images->thumbnail(1);
    EXPECT_EQ(renderAt(7), (Render{1, 108, 140}));
    images->thumbnail(2);
    images->page(1, 500, 700);
    EXPECT_EQ(renderAt(8), (Render{1, 500, 700}));
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renders.at(8), (Render{1, 108, 140}));
    EXPECT_EQ(script->renders.at(9), (Render{2, 108, 140}));
    EXPECT_NE(images->thumbnail(1), nullptr);
    EXPECT_EQ(images->currentPageRequest(), pageRequest(1, 500, 700));
}

// Poppler cannot stop inside one image of a scan: a render for a size or page left may run to its
// end. With a spare renderer the page asked for last starts beside it at once, whatever the
// renders left still run, and never more than two run: while both are busy, the last request
// replaces the one waiting and starts as soon as either ends. An image drawn for a size or page
// left stands in only until a later one lands, never over it. The same holds for a window
// dragged through sizes and for a key held down through pages.
TEST_F(SnapshotPageImagesTest, TheLastRequestStartsBesideARenderLeftThatCannotStop) {
    using Render = std::tuple<std::int64_t, int, int>;
    struct Case {
        const char* what;
        std::vector<std::tuple<std::int64_t, double, double>> asked; // held first, then four asked in turn
    };
    for (const auto& [what, asked] : {Case{"sizes", {{0, 480, 680}, {0, 500, 700}, {0, 520, 720}, {0, 540, 740}, {0, 560, 760}}},
                                      Case{"pages", {{0, 500, 700}, {1, 500, 700}, {2, 500, 700}, {3, 500, 700}, {4, 500, 700}}}}) {
        SCOPED_TRACE(what);
        script = std::make_shared<ScriptedPageRenderer::Script>();
        script->pages = 5;
        images = std::make_unique<SnapshotPageImages>(executor, std::make_unique<ScriptedPageRenderer>(script),
                                                      std::make_unique<ScriptedPageRenderer>(script));
        open();
        const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { script->release(); });
        const auto ask = [&](std::size_t which) {
            const auto& [index, width, height] = asked.at(which);
            return images->page(index, width, height);
        };
        const auto request = [&](std::size_t which) {
            const auto& [index, width, height] = asked.at(which);
            return pageRequest(index, width, height);
        };
        const auto render = [&](std::size_t which) { return Render{request(which).index, request(which).pixelWidth(), request(which).pixelHeight()}; };
        ask(0);
        settle([&] { return !images->hasPendingRenders(); });
        ASSERT_EQ(images->currentPageRequest(), request(0));
        script->hold = true; // and not abandonable: each render runs to its end once begun

        ask(1);
        awaitRenders(2);
        ask(2);
        awaitRenders(3);
        {
            const std::lock_guard guard(script->lock);
            EXPECT_EQ(script->renders.at(2), render(2)) << "the last request starts while the one left still runs";
            EXPECT_EQ(script->renderThreads.size(), 2u);
        }
        EXPECT_EQ(ask(3), nullptr);
        EXPECT_EQ(ask(4), nullptr) << "replaces the one waiting";
        EXPECT_EQ(images->pendingPageCount(), 1u);

        script->letGo(3); // the second one left ends first: it stands in, and the last starts
        settle([&] { return images->currentPageRequest() == request(2); });
        awaitRenders(4);
        {
            const std::lock_guard guard(script->lock);
            EXPECT_EQ(script->renders.at(3), render(4)) << "the last request, not the one it replaced";
        }
        // Memory: one image is held, the one shown; what it replaced is let go, on either thread.
        EXPECT_EQ(script->imagesAlive(), 1u) << "with the stand-in held";
        script->letGo(4);
        settle([&] { return images->currentPageRequest() == request(4); });
        EXPECT_EQ(script->imagesAlive(), 1u) << "with the last held";
        script->letGo(2); // the first one left ends last
        settle([&] {
            const std::lock_guard guard(script->lock);
            return script->running == 0;
        });
        // Its image reaches the main thread after the render ends, and is let go there.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             script->imagesAlive() > 1 && std::chrono::steady_clock::now() < until;) {
            if (!executor.runOne()) {
                executor.waitForPending(1, std::chrono::milliseconds(20));
            }
        }
        EXPECT_EQ(script->imagesAlive(), 1u) << "once the image drawn for what was left has landed under the last";
        executor.drain();
        EXPECT_EQ(images->currentPageRequest(), request(4)) << "an image drawn for what was left shown over the last";
        EXPECT_NE(ask(4), nullptr);
        EXPECT_FALSE(images->hasPendingRenders());
        const std::lock_guard guard(script->lock);
        EXPECT_EQ(script->renders.size(), 4u);
        EXPECT_EQ(script->mostRunning, 2u) << "renders at once";
    }
}

// With a spare, a thumbnail under way goes on where the page asked for starts on the spare, and
// only page images are drawn there. Asking again for the size held leaves the one under way: it
// never lands over the size asked for.
TEST_F(SnapshotPageImagesTest, WithASpareAThumbnailGoesOnAndTheSizeHeldIsNotReplaced) {
    images = std::make_unique<SnapshotPageImages>(executor, std::make_unique<ScriptedPageRenderer>(script),
                                                  std::make_unique<ScriptedPageRenderer>(script));
    open();
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { script->release(); });
    using Render = std::tuple<std::int64_t, int, int>;
    script->hold = true;
    script->abandonable = true;
    images->thumbnail(1);
    awaitRenders(1);
    images->page(0, 500, 700);
    awaitRenders(2);
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renders, (std::vector<Render>{{1, 108, 140}, {0, 500, 700}}));
    EXPECT_TRUE(script->abandoned.empty()) << "the thumbnail gave way";
    EXPECT_NE(images->thumbnail(1), nullptr);

    script->hold = true;
    script->abandonable = false;
    EXPECT_EQ(images->page(0, 520, 720), nullptr);
    awaitRenders(3);
    const auto held = images->page(0, 500, 700);
    ASSERT_NE(held, nullptr) << "the size held, asked again";
    EXPECT_FALSE(images->hasPendingRenders());
    script->release();
    settle([&] {
        const std::lock_guard guard(script->lock);
        return script->running == 0;
    });
    executor.drain();
    EXPECT_EQ(images->currentPageRequest(), pageRequest(0, 500, 700)) << "the size left landed over the size asked for";
    EXPECT_EQ(images->page(0, 500, 700), held);
    EXPECT_EQ(script->renderCount(), 3u);
}

// A render left that stops at its next check frees its own renderer: the last request waits for
// that (here without end) rather than start beside it, so that two images are drawn at once only
// where one cannot stop.
TEST_F(SnapshotPageImagesTest, ARenderLeftThatStopsIsNotJoinedByTheSpare) {
    images = std::make_unique<SnapshotPageImages>(executor, std::make_unique<ScriptedPageRenderer>(script),
                                                  std::make_unique<ScriptedPageRenderer>(script), std::chrono::hours(1));
    open();
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { script->release(); });
    script->hold = true;
    script->abandonable = true;
    std::size_t asked = 0;
    for (const double width : {500.0, 520.0, 540.0}) {
        images->page(0, width, 700);
        awaitRenders(++asked);
    }
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(images->currentPageRequest(), pageRequest(0, 540, 700));
    const std::lock_guard guard(script->lock);
    EXPECT_EQ(script->mostRunning, 1u) << "renders at once";
    EXPECT_EQ(script->renderThreads.size(), 1u);
    EXPECT_EQ(script->abandoned, (std::vector<std::size_t>{1, 2}));
}

// A rail scrolled on withdraws what its hidden cells asked for: only the page being drawn and the
// pages still in view are drawn, and a page withdrawn is drawn when asked again.
TEST_F(SnapshotPageImagesTest, ThumbnailsOfPagesScrolledPastAreWithdrawnUndrawn) {
    script->pages = 40;
    open();
    script->hold = true;
    for (std::int64_t index = 0; index < 20; ++index) {
        images->thumbnail(index);
    }
    awaitRenders(1);
    images->keepThumbnailsWithin(30, 39);
    for (std::int64_t index = 30; index < 33; ++index) {
        images->thumbnail(index);
    }
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    std::vector<std::int64_t> drawn;
    for (const auto& [index, width, height] : script->renders) {
        drawn.push_back(index);
    }
    EXPECT_EQ(drawn, (std::vector<std::int64_t>{0, 30, 31, 32}));
    EXPECT_EQ(images->thumbnail(5), nullptr);
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_NE(images->thumbnail(5), nullptr);
}

// However many are asked for at once, renders run one at a time on one thread of the document's.
TEST_F(SnapshotPageImagesTest, RendersRunOnOneThreadHoweverManyWait) {
    script->pages = 60;
    open();
    script->hold = true;
    for (std::int64_t index = 0; index < 60; ++index) {
        images->thumbnail(index);
        images->page(index, 500, 700);
    }
    awaitRenders(1);
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderThreads.size(), 1u);
    EXPECT_EQ(images->heldThumbnailCount(), SnapshotPageImages::thumbnailLimit);
}

// A page that cannot be drawn is told as such and not drawn again on every repaint; another
// page, or the same at another size, is tried.
TEST_F(SnapshotPageImagesTest, APageThatCannotBeDrawnIsToldAndTriedAgainOnlyWhenAskedAnew) {
    script->failing = {1};
    open();
    EXPECT_FALSE(images->pageFailed(1, 500, 700)) << "not yet tried";
    images->page(1, 500, 700);
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_TRUE(images->pageFailed(1, 500, 700)) << "the same size";
    EXPECT_EQ(images->page(1, 500, 700), nullptr);
    EXPECT_FALSE(images->hasPendingRenders());
    EXPECT_EQ(script->renderCount(), 1u);
    EXPECT_FALSE(images->pageFailed(0, 500, 700));
    images->page(1, 600, 700);
    EXPECT_FALSE(images->pageFailed(1, 500, 700)) << "asked anew";
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderCount(), 2u);
    EXPECT_TRUE(images->pageFailed(1, 600, 700));
}

TEST_F(SnapshotPageImagesTest, AFailedRenderIsNotRememberedAndTriedAgain) {
    script->failing = {1};
    open();
    images->thumbnail(1);
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(images->thumbnail(1), nullptr);
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderCount(), 2u);
    EXPECT_EQ(images->heldThumbnailCount(), 0u);
}

TEST_F(SnapshotPageImagesTest, CloseDuringARenderStoresNothingAndRendersNothingMore) {
    open();
    script->hold = true;
    images->thumbnail(0);
    awaitRenders(1);
    MainTask<> closing = images->close();
    script->release();
    settle([&] { return closing.done(); });
    executor.drain();
    EXPECT_EQ(images->heldThumbnailCount(), 0u);
    EXPECT_FALSE(images->hasPendingRenders());
    EXPECT_EQ(*images->pageCount, 0);
    EXPECT_FALSE(*images->isPreviewable);
    EXPECT_TRUE(script->closed);
    EXPECT_EQ(images->thumbnail(0), nullptr);
    EXPECT_EQ(images->page(0, 100, 100), nullptr);
    EXPECT_EQ(script->renderCount(), 1u);
}

TEST_F(SnapshotPageImagesTest, CloseBeforeTheOpenEndsPublishesNoPageCount) {
    MainTask<> opening = images->open(snapshotAt("/nonexistent/a.pdf"));
    MainTask<> closing = images->close();
    settle([&] { return opening.done() && closing.done(); });
    EXPECT_EQ(*images->pageCount, 0);
    EXPECT_FALSE(*images->isPreviewable);
}

} // namespace
} // namespace tesk::app
