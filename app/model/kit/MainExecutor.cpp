#include "app/model/kit/MainExecutor.hpp"

#include <QObject>

#include <stdexcept>
#include <utility>

namespace tesk::app {

void ManualExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

bool ManualExecutor::waitForPending(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [&] { return queue_.size() >= count; });
}

std::size_t ManualExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::function<void()> ManualExecutor::take(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= queue_.size()) {
        throw std::out_of_range("ManualExecutor: no queued work at that index");
    }
    auto work = std::move(queue_[index]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index));
    return work;
}

bool ManualExecutor::runOne() {
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return false;
        }
    }
    runAt(0);
    return true;
}

void ManualExecutor::runAt(std::size_t index) {
    // Runs outside the lock: the work may post more.
    take(index)();
}

std::size_t ManualExecutor::drain() {
    std::size_t ran = 0;
    while (runOne()) {
        ++ran;
    }
    return ran;
}

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(std::function<void()> work) {
    // Queued calls on a destroyed context object are dropped by Qt; the object lives on the
    // thread that made the executor, so the call runs there.
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

} // namespace tesk::app
