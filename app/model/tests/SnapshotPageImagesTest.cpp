/*
 * Checks how thumbnails and the single large page image are requested, rendered, held and dropped,
 * with a scripted renderer doing the drawing. The fixture and the renderer share one script,
 * through which a test sets what the renderer does and reads what it was asked to draw. A request
 * for an image not yet held returns null and leads to a render; the test then settles, which runs
 * the executor's work, and asks again for the result. Pages can be requested only after open has
 * finished.
 */
#include "app/model/SnapshotPageImages.hpp"
#include "app/model/tests/PageImagesTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tesk::app {
namespace {

using testing::ScriptedPageRenderer;

DocumentSnapshot snapshotAt(const std::filesystem::path& file) {
    return DocumentSnapshot{file, ByteLength(0), Sha256Fingerprint::digest({}), "a.pdf", {}, {}};
}

class SnapshotPageImagesTest : public ::testing::Test {
protected:
    // The script is passed as a shared pointer, so settings a test changes later still reach the
    // renderer.
    void SetUp() override { images = std::make_unique<SnapshotPageImages>(executor, std::make_unique<ScriptedPageRenderer>(script)); }

    // Runs the executor's work one item at a time and looks at the condition in between, waiting
    // up to 20 ms when nothing is queued. The ASSERT leaves only this helper, so after a timeout
    // the calling test goes on.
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
        // Blocks without running the executor, so whatever a render hands back to it stays queued
        // until the test settles or drains.
        std::unique_lock guard(script->lock);
        ASSERT_TRUE(script->changed.wait_for(guard, std::chrono::seconds(10), [&] { return script->renders.size() >= count; }));
    }

    // Declared before images and so destroyed after it, since images is built on this executor.
    ManualExecutor executor;
    std::shared_ptr<ScriptedPageRenderer::Script> script = std::make_shared<ScriptedPageRenderer::Script>();
    std::unique_ptr<SnapshotPageImages> images;
};

TEST_F(SnapshotPageImagesTest, PublishesThePageCountAndRendersNothingOutsideThePages) {
    EXPECT_EQ(*images->pageCount, 0);
    open();
    EXPECT_EQ(*images->pageCount, 3);
    EXPECT_TRUE(*images->isPreviewable);
    // The script has three pages, 0 to 2, so -1 and 3 are the nearest indexes outside.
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

TEST_F(SnapshotPageImagesTest, RequestsForOneThumbnailShareOneRenderAtTwiceTheThumbnailSize) {
    open();
    // Keeps the first render from finishing, so the second request is sure to arrive while it is
    // under way.
    script->hold = true;
    EXPECT_EQ(images->thumbnail(0), nullptr);
    awaitRenders(1);
    EXPECT_EQ(images->thumbnail(0), nullptr) << "the second request waits for the first render";
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    const auto image = images->thumbnail(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(script->renderCount(), 1u);
    // 216 by 280 is twice a thumbnail of 108 by 140.
    EXPECT_EQ(script->renders.at(0), std::make_tuple(std::int64_t{0}, 216, 280));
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
    // Pages 0 to 47 fill the 48 places. The hit on page 0 moves it to the end, giving 1, 2, ...,
    // 47, 0; page 48 then pushes out page 1 and leaves page 2 at the front.
    renderAll(0, 47);
    ASSERT_NE(images->thumbnail(0), nullptr) << "a hit makes page 0 the most recent";
    renderAll(48, 48);
    EXPECT_EQ(images->heldThumbnailCount(), 48u);
    EXPECT_EQ(images->thumbnailUse().front(), 2);
    const std::size_t rendered = script->renderCount();
    EXPECT_NE(images->thumbnail(0), nullptr);
    // This miss asks for page 1 again and accounts for the one further render; the hit on page 0
    // adds none.
    EXPECT_EQ(images->thumbnail(1), nullptr) << "page 1 was the least recently used";
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderCount(), rendered + 1);
    EXPECT_EQ(images->heldThumbnailCount(), 48u);
}

TEST_F(SnapshotPageImagesTest, PageSizesShareAnImageWithinOneStep) {
    struct Case {
        double width, height, steppedWidth, steppedHeight;
    };
    // The expected sizes are multiples of 32, rounded down and never below 32: 500 and 510 both
    // give 15 * 32 = 480, 700 and 703 give 21 * 32 = 672, while 20, -5 and NaN end at 32.
    for (const auto& [width, height, steppedWidth, steppedHeight] :
         {Case{500, 700, 480, 672}, Case{510, 703, 480, 672}, Case{20, 20, 32, 32}, Case{-5, std::nan(""), 32, 32}}) {
        const PageRequest request = steppedPageRequest(0, width, height);
        EXPECT_EQ(request.width, steppedWidth) << width;
        EXPECT_EQ(request.height, steppedHeight) << height;
    }
    open();
    images->page(0, 500, 700);
    settle([&] { return !images->hasPendingRenders(); });
    ASSERT_NE(images->page(0, 510, 703), nullptr);
    EXPECT_EQ(script->renderCount(), 1u);
    // The render is made at twice the stepped size: 2 * 480 by 2 * 672.
    EXPECT_EQ(script->renders.at(0), std::make_tuple(std::int64_t{0}, 960, 1344));

    images->page(1, 510, 703);
    settle([&] { return !images->hasPendingRenders(); });
    // A size already on a step maps to itself, so 480 by 672 names the same request as 510 by 703.
    EXPECT_EQ(images->currentPageRequest(), steppedPageRequest(1, 480, 672));
    EXPECT_EQ(images->page(0, 500, 700), nullptr) << "one large image is held";
}

// The page image takes many times as long as a thumbnail: asked for in the same turn, the
// thumbnails are drawn first.
TEST_F(SnapshotPageImagesTest, ThePageImageWaitsForTheThumbnailsAskedWithIt) {
    open();
    script->hold = true;
    EXPECT_EQ(images->page(0, 500, 700), nullptr);
    for (std::int64_t index = 0; index < 3; ++index) {
        images->thumbnail(index);
    }
    awaitRenders(1);
    // Runs what is queued while the first render is still held, so the requests are all in before
    // any render ends.
    executor.drain();
    script->release();
    settle([&] { return !images->hasPendingRenders(); });
    ASSERT_EQ(script->renderCount(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The width tells the kinds apart: 216 for a thumbnail, 960 for the page image, which was
        // asked for first and comes last.
        EXPECT_EQ(std::get<1>(script->renders.at(i)), 216) << i;
    }
    EXPECT_EQ(script->renders.at(3), std::make_tuple(std::int64_t{0}, 960, 1344));
    EXPECT_NE(images->page(0, 500, 700), nullptr);
    EXPECT_EQ(images->heldThumbnailCount(), 3u);
}

TEST_F(SnapshotPageImagesTest, AFailedRenderIsNotRememberedAndTriedAgain) {
    script->failing = {1};
    open();
    images->thumbnail(1);
    settle([&] { return !images->hasPendingRenders(); });
    // Besides returning null, this call starts the second attempt, which the count of 2 below
    // includes.
    EXPECT_EQ(images->thumbnail(1), nullptr);
    settle([&] { return !images->hasPendingRenders(); });
    EXPECT_EQ(script->renderCount(), 2u);
    EXPECT_EQ(images->heldThumbnailCount(), 0u);
}

TEST_F(SnapshotPageImagesTest, CloseDuringARenderStoresNothingAndRendersNothingMore) {
    open();
    script->hold = true;
    images->thumbnail(0);
    // The render must have begun before close is called, or the test would only cover a queued
    // one.
    awaitRenders(1);
    MainTask<> closing = images->close();
    // Released only after close was called, so the image arrives when closing has already been
    // asked for and must be dropped.
    script->release();
    settle([&] { return closing.done(); });
    // Runs late completions before the checks, which would otherwise miss an image stored by one.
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
    // Called before the executor has run anything for the open. Both tasks must still finish, as
    // settle waits for the two of them.
    MainTask<> closing = images->close();
    settle([&] { return opening.done() && closing.done(); });
    EXPECT_EQ(*images->pageCount, 0);
    EXPECT_FALSE(*images->isPreviewable);
}

} // namespace
} // namespace tesk::app
