/*
 * Serves fixed bytes as a document and, while held, blocks each reader on a condition variable. A
 * test calls `hold`, starts the work on another thread, waits in `waitUntilEntered` for a read to
 * arrive, acts, then calls `release`. One mutex guards both flags, and one condition variable
 * carries both signals.
 */
#pragma once

// A document whose reads a test can hold: the signing work then stops at a known point before
// the card is asked to sign.

#include "support/ByteSource.hpp"
#include "platform/tests/support/BoundedWait.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tesk::app::testing {

class HeldDocument final : public ByteSourceBackend {
public:
    explicit HeldDocument(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}
    explicit HeldDocument(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ByteLength byteCount() const noexcept override { return ByteLength(static_cast<std::int64_t>(bytes_.size())); }
    const TeskInputLimits& limits() const noexcept override { return TeskInputLimits::standard; }
    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        std::unique_lock lock(mutex_);
        if (held_) {
            // Set under the lock before waiting, so `waitUntilEntered` also returns at once when
            // the read arrived before it was called.
            entered_ = true;
            changed_.notify_all();
            tesk::waits::waitUntil(changed_, lock, [&] { return !held_; }, "the test to let the document be read");
        }
        const auto start = bytes_.begin() + range.start().rawValue();
        return {start, start + range.length().rawValue()};
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        // Forgets reads stopped by an earlier hold; otherwise the next `waitUntilEntered` would
        // return before any new read.
        entered_ = false;
    }
    void waitUntilEntered() const {
        std::unique_lock lock(mutex_);
        tesk::waits::waitUntil(changed_, lock, [&] { return entered_; }, "the held document to be read");
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    std::vector<std::uint8_t> bytes_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool held_ = false;
    mutable bool entered_ = false;
};

} // namespace tesk::app::testing
