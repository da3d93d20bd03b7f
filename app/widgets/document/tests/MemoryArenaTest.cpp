// Memory a page image lets go on one thread is there for the next image drawn on another, as in
// the program: one arena for all threads, set here before any thread starts, as main does. Told by
// where the C library places a block: each arena is a region of its own, at least 64 MB from any
// other, so a block freed on one thread and the next taken on another lie close only in one arena.

#include "app/widgets/document/PopplerPageRenderer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true; // the sanitizers bring allocators of their own
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Before main, so before any thread.
const bool shared = (tesk::app::shareOneMemoryArena(), true);

TEST(MemoryArenaTest, MemoryLetGoOnOneThreadIsTakenAgainOnAnother) {
    ASSERT_TRUE(shared);
    if (sanitized) {
        GTEST_SKIP() << "the sanitizers' allocator has no arenas to share";
    }
    // Below the size the C library maps on its own (128 KB at the start): from the thread's arena.
    constexpr std::size_t block = 64 * 1024;
    std::mutex lock;
    std::condition_variable changed;
    bool firstDone = false, secondDone = false;
    std::uintptr_t freed = 0, taken = 0;
    // The first thread lets a block go and stays (a thread that has ended leaves its arena to the
    // next thread started).
    std::thread first([&] {
        void* memory = std::malloc(block);
        freed = reinterpret_cast<std::uintptr_t>(memory);
        std::free(memory);
        std::unique_lock guard(lock);
        firstDone = true;
        changed.notify_all();
        changed.wait(guard, [&] { return secondDone; });
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return firstDone; });
    }
    std::thread second([&] {
        void* memory = std::malloc(block);
        taken = reinterpret_cast<std::uintptr_t>(memory);
        std::free(memory);
    });
    second.join();
    {
        const std::lock_guard guard(lock);
        secondDone = true;
    }
    changed.notify_all();
    first.join();
    const std::uintptr_t apart = freed > taken ? freed - taken : taken - freed;
    EXPECT_LT(apart, 1u << 20) << "the second thread's block lies " << apart / 1024
                               << " KB from the one the first let go: in an arena of its own, which keeps what each thread frees for it alone";
}

} // namespace
