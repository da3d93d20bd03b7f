#pragma once

// A bounded stream of values from a producer to one consumer: when the consumer falls behind,
// the oldest undelivered values are dropped. The consumer blocks on next() with a stop token;
// ending the consumer (stop, terminate or destruction) runs the producer's termination handler
// once, on the consumer's thread, and later values go nowhere.

#include "platform/Checked.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tesk {

namespace detail {

template <typename T>
struct BoundedStreamState {
    explicit BoundedStreamState(std::size_t c) : capacity(c) {}
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<T> buffer;
    std::size_t capacity;
    bool finished = false;
    std::function<void()> onTermination;

    // Marks the end and runs the handler once, outside the lock.
    void terminate() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            finished = true;
            handler = std::exchange(onTermination, nullptr);
        }
        ready.notify_all();
        if (handler) {
            handler();
        }
    }
};

} // namespace detail

template <typename T>
class BoundedStreamContinuation {
public:
    explicit BoundedStreamContinuation(std::shared_ptr<detail::BoundedStreamState<T>> state)
        : state_(std::move(state)) {}

    // Has no effect once the stream has ended.
    void yield(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->finished) {
                return;
            }
            state_->buffer.push_back(std::move(value));
            while (state_->buffer.size() > state_->capacity) {
                state_->buffer.pop_front();
            }
        }
        state_->ready.notify_all();
    }

    // The consumer still receives what is buffered, then the end.
    void finish() const { state_->terminate(); }

    // Called once when the stream ends, from either side; at once if it already has.
    void setOnTermination(std::function<void()> handler) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->finished) {
                state_->onTermination = std::move(handler);
                return;
            }
        }
        handler();
    }

private:
    std::shared_ptr<detail::BoundedStreamState<T>> state_;
};

template <typename T>
class BoundedStream {
public:
    explicit BoundedStream(std::shared_ptr<detail::BoundedStreamState<T>> state) : state_(std::move(state)) {}
    ~BoundedStream() { terminate(); }
    BoundedStream(BoundedStream&&) noexcept = default;
    BoundedStream& operator=(BoundedStream&& other) noexcept {
        if (this != &other) {
            terminate();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    BoundedStream(const BoundedStream&) = delete;
    BoundedStream& operator=(const BoundedStream&) = delete;

    // The next value; nothing once the stream has ended or `stop` was requested (which ends
    // the stream).
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, stop, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!state_->buffer.empty()) {
            return pop();
        }
        lock.unlock();
        if (stop.stop_requested()) {
            terminate();
        }
        return std::nullopt;
    }

    // The next value if one comes within `timeout`; nothing otherwise (the stream goes on).
    std::optional<T> nextFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!state_->buffer.empty()) {
            return pop();
        }
        return std::nullopt;
    }

    bool hasEnded() const {
        std::lock_guard lock(state_->mutex);
        return state_->finished && state_->buffer.empty();
    }

    void terminate() {
        if (state_) {
            state_->terminate();
        }
    }

private:
    T pop() {
        T value = std::move(state_->buffer.front());
        state_->buffer.pop_front();
        return value;
    }

    std::shared_ptr<detail::BoundedStreamState<T>> state_;
};

template <typename T>
std::pair<BoundedStream<T>, BoundedStreamContinuation<T>> makeBoundedStream(std::size_t capacity) {
    teskPrecondition(capacity > 0, "a stream keeps at least one value");
    auto state = std::make_shared<detail::BoundedStreamState<T>>(capacity);
    return {BoundedStream<T>(state), BoundedStreamContinuation<T>(state)};
}

} // namespace tesk
