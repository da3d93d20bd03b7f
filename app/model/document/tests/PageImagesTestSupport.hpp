#pragma once

// A page renderer for tests: pages of a given count, each render recorded, optionally held until
// the test lets it go, and a failure for chosen pages.

#include "app/model/document/SnapshotPageImages.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tesk::app::testing {

class ScriptedPageRenderer final : public SnapshotPageRenderer {
public:
    struct Script {
        std::mutex lock;
        std::condition_variable changed;
        std::int64_t pages = 3;
        bool hold = false;         // renders wait until `hold` is cleared
        bool abandonable = false;  // a held render also ends, drawing nothing, once abandoned
        std::vector<std::size_t> abandoned; // the renders (1 for the first) that ended so
        bool opens = true;         // false: the file cannot be drawn
        std::set<std::int64_t> failing;
        // Renders after the first `passed` wait while `hold` is set: passOne lets one more through,
        // letGo the one of that ordinal.
        std::size_t passed = 0;
        std::set<std::size_t> letThrough;
        std::size_t running = 0;     // renders begun and not ended
        std::size_t mostRunning = 0; // at any one time
        std::vector<std::tuple<std::int64_t, int, int>> renders; // index, pixel width, height
        std::set<std::thread::id> renderThreads;
        std::vector<std::weak_ptr<const std::uint8_t>> drawn; // every image's pixels, alive or not
        bool closed = false;

        // The images drawn that something still holds.
        std::size_t imagesAlive() {
            const std::lock_guard guard(lock);
            return static_cast<std::size_t>(std::count_if(drawn.begin(), drawn.end(), [](const auto& each) { return !each.expired(); }));
        }

        void release() {
            {
                const std::lock_guard guard(lock);
                hold = false;
            }
            changed.notify_all();
        }
        void passOne() {
            {
                const std::lock_guard guard(lock);
                ++passed;
            }
            changed.notify_all();
        }
        void letGo(std::size_t ordinal) {
            {
                const std::lock_guard guard(lock);
                letThrough.insert(ordinal);
            }
            changed.notify_all();
        }
        std::size_t renderCount() {
            const std::lock_guard guard(lock);
            return renders.size();
        }
    };

    explicit ScriptedPageRenderer(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::int64_t open(const std::filesystem::path&) override {
        const std::lock_guard guard(script_->lock);
        opened_ = script_->opens;
        return opened_ ? script_->pages : 0;
    }
    // An opaque page of one grey, darker for each later page.
    static std::uint8_t greyOf(std::int64_t index) { return static_cast<std::uint8_t>(200 - 40 * (index % 5)); }

    std::optional<PageImage> render(std::int64_t index, int pixelWidth, int pixelHeight, std::stop_token abandon = {}) override {
        // Made before the lock is taken, so it is undone after the lock is let go: undoing it waits
        // for a callback already running on the thread that abandons, and that one takes the lock.
        const std::stop_callback wake(abandon, [this] {
            const std::lock_guard woken(script_->lock);
            script_->changed.notify_all();
        });
        std::unique_lock guard(script_->lock);
        script_->renders.emplace_back(index, pixelWidth, pixelHeight);
        const std::size_t ordinal = script_->renders.size();
        script_->renderThreads.insert(std::this_thread::get_id());
        script_->mostRunning = std::max(script_->mostRunning, ++script_->running);
        const std::shared_ptr<void> ended(nullptr, [this](void*) {
            --script_->running; // under the lock, taken again by then
            script_->changed.notify_all();
        });
        script_->changed.notify_all();
        const auto abandoned = [&] { return script_->abandonable && abandon.stop_requested(); };
        // Named: a test that waits for this image meanwhile waits for itself.
        const std::string held = "the test to let page " + std::to_string(index) + " be drawn at " + std::to_string(pixelWidth) + " × " +
                                 std::to_string(pixelHeight) + " px (render " + std::to_string(ordinal) + ")";
        tesk::waits::waitUntil(
            script_->changed, guard,
            [&] { return !script_->hold || ordinal <= script_->passed || script_->letThrough.contains(ordinal) || abandoned(); }, held);
        if (script_->hold && ordinal > script_->passed && !script_->letThrough.contains(ordinal) && abandoned()) {
            script_->abandoned.push_back(ordinal);
            script_->changed.notify_all();
            return std::nullopt;
        }
        if (!opened_ || index < 0 || index >= script_->pages || script_->failing.contains(index)) {
            return std::nullopt;
        }
        const std::uint8_t grey = greyOf(index);
        auto words = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight),
                                                                 0xff000000u | 0x010101u * grey);
        PageImage image;
        image.width = pixelWidth;
        image.height = pixelHeight;
        image.stride = std::ptrdiff_t{4} * pixelWidth;
        image.format = PageImage::Format::rgb32;
        image.pixels = std::shared_ptr<const std::uint8_t>(words, reinterpret_cast<const std::uint8_t*>(words->data()));
        script_->drawn.push_back(image.pixels);
        return image;
    }
    void close() override {
        const std::lock_guard guard(script_->lock);
        script_->closed = true;
    }

private:
    std::shared_ptr<Script> script_;
    bool opened_ = false;
};

} // namespace tesk::app::testing
