#pragma once

// A page renderer for tests: pages of a given count, each render recorded, optionally held until
// the test lets it go, and a failure for chosen pages.

#include "app/model/document/SnapshotPageImages.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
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
        bool opens = true;         // false: the file cannot be drawn
        std::set<std::int64_t> failing;
        std::vector<std::tuple<std::int64_t, int, int>> renders; // index, pixel width, height
        std::set<std::thread::id> renderThreads;
        bool closed = false;

        void release() {
            {
                const std::lock_guard guard(lock);
                hold = false;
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
    std::optional<std::vector<std::uint8_t>> renderPNG(std::int64_t index, int pixelWidth, int pixelHeight) override {
        std::unique_lock guard(script_->lock);
        script_->renders.emplace_back(index, pixelWidth, pixelHeight);
        script_->renderThreads.insert(std::this_thread::get_id());
        script_->changed.notify_all();
        tesk::waits::waitUntil(script_->changed, guard, [&] { return !script_->hold; }, "the test to let the page be drawn");
        if (!opened_ || index < 0 || index >= script_->pages || script_->failing.contains(index)) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(index), 1, 2, 3};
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
