#pragma once

// Asynchronous operations of main-thread models: C++20 coroutines that run on the main thread and
// resume only there.
//
// A `MainTask` starts at once when called and runs until its first `co_await`. It may await only
// three things, each of which resumes it on the main thread:
//   co_await offMain(executor, runner, work)   `work(std::stop_token)` on a thread of `runner`;
//                                              gives its result (or raises what it raised), and
//                                              raises TeskCancellationError when the task was
//                                              cancelled meanwhile (the result is dropped);
//   co_await std::move(task)                   another task's result (or what it raised);
//   co_await completionOf(std::move(task))     the end of another task, whatever its outcome.
// Awaiting takes the awaited task over, so nothing can await a task that is gone.
//
// The owner of a `MainTask` value owns the coroutine: destroying the value cancels the task and
// frees it where it stands; a result that arrives later is dropped. A task whose value is
// destroyed while its own code runs (an observer it told discarded it) ends on its own and
// frees itself then. `cancel()` asks the task to stop; its background work sees that through
// its stop token.
//
// The pattern of a model that serialises operations: bump the generation, cancel the previous
// task, await its completion, then go on only while the generation is still current.
//
// The work is a named variable (`auto read = [...](std::stop_token) {...}; co_await offMain(e, r, read);`),
// never a temporary written inside the co_await expression: GCC 12 copies such a temporary bitwise
// into the coroutine frame, and a lambda that captured a string by value then frees memory it does
// not own. `offMain` refuses a temporary at compile time.
//
// Every executor and runner a task uses outlives it: a model declares its runner before its
// tasks, so that the tasks go first and the runner then joins what they started.

#include "app/model/kit/MainExecutor.hpp"
#include "support/TaskRunner.hpp"
#include "platform/TeskError.hpp"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace tesk::app {

template <typename T = void>
class MainTask;

namespace detail {

struct PromiseBase {
    std::stop_source stop;
    std::coroutine_handle<> continuation;
    PromiseBase* continuationPromise = nullptr;
    bool running = true; // between a resumption and the next suspension
    bool done = false;
    bool detached = false; // its value went while it ran: it frees itself at its end
    std::exception_ptr error;

    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            PromiseBase& promise = self.promise();
            promise.done = true;
            promise.running = false;
            if (promise.detached) {
                self.destroy();
                return std::noop_coroutine();
            }
            if (promise.continuation) {
                promise.continuationPromise->running = true;
                return std::exchange(promise.continuation, {});
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    void suspendedAt() noexcept { running = false; }
};

template <typename T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    template <typename V>
    void return_value(V&& v) {
        value.emplace(std::forward<V>(v));
    }
    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

template <>
struct ValuePromise<void> : PromiseBase {
    void return_void() noexcept {}
    void take() {
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

// Holds an awaited task and registers the awaiting coroutine as its continuation.
template <typename U, bool giveResult>
class TaskAwaiter {
public:
    explicit TaskAwaiter(MainTask<U>&& task) : task_(std::move(task)) {}

    bool await_ready() const noexcept { return !task_.handle_ || task_.handle_.promise().done; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) noexcept {
        auto& awaited = task_.handle_.promise();
        awaited.continuation = awaiting;
        awaited.continuationPromise = &awaiting.promise();
        awaiting.promise().suspendedAt();
    }
    auto await_resume() {
        if constexpr (giveResult) {
            if (!task_.handle_) {
                throw TeskCancellationError(TeskCancellationError::Origin::system);
            }
            return task_.handle_.promise().take();
        }
    }

private:
    MainTask<U> task_;
};

template <typename R>
using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

} // namespace detail

template <typename R>
class [[nodiscard]] OffMain {
public:
    OffMain(MainExecutor& executor, TaskRunner& runner, std::function<R(std::stop_token)> work)
        : executor_(executor), runner_(runner), work_(std::move(work)), state_(std::make_shared<State>()) {}
    // Moved only before it is awaited (the compiler may move the awaited value into the frame).
    OffMain(OffMain&& other) noexcept
        : executor_(other.executor_), runner_(other.runner_), work_(std::move(other.work_)), state_(std::move(other.state_)) {}
    OffMain& operator=(OffMain&&) = delete;

    ~OffMain() {
        onStop_.reset();
        if (state_ && job_ && !state_->resumed) {
            // The awaiting task is being freed: its result, when it comes, is dropped.
            state_->alive = false;
            runner_.cancel(*job_);
        }
    }

    bool await_ready() const noexcept { return false; }

    template <typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting) {
        detail::PromiseBase& promise = awaiting.promise();
        state_->awaiting = awaiting;
        state_->promise = &promise;
        if (promise.stop.stop_requested()) {
            return false;
        }
        auto work = std::move(work_);
        auto state = state_;
        MainExecutor& executor = executor_;
        job_ = runner_.start([state, work = std::move(work), &executor](std::stop_token stop) {
            try {
                if constexpr (std::is_void_v<R>) {
                    work(stop);
                } else {
                    state->value.emplace(work(stop));
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            executor.post([state] {
                if (!state->alive || state->resumed) {
                    return;
                }
                state->resumed = true;
                state->promise->running = true;
                state->awaiting.resume();
            });
        });
        if (!job_) {
            return false; // the runner has shut down: the task is cancelled below
        }
        TaskRunner& runner = runner_;
        const TaskRunner::Handle job = *job_;
        onStop_.emplace(promise.stop.get_token(), [&runner, job] { runner.cancel(job); });
        promise.suspendedAt();
        return true;
    }

    R await_resume() {
        state_->resumed = true;
        onStop_.reset();
        if (job_) {
            runner_.release(*job_);
            runner_.joinFinished();
        }
        if (!job_ || state_->promise->stop.stop_requested()) {
            throw TeskCancellationError(TeskCancellationError::Origin::user);
        }
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*state_->value);
        }
    }

private:
    struct State {
        std::optional<detail::Stored<R>> value;
        std::exception_ptr error;
        // Read and written on the main thread only.
        bool alive = true;
        bool resumed = false;
        std::coroutine_handle<> awaiting;
        detail::PromiseBase* promise = nullptr;
    };

    MainExecutor& executor_;
    TaskRunner& runner_;
    std::function<R(std::stop_token)> work_;
    std::shared_ptr<State> state_;
    std::optional<TaskRunner::Handle> job_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// A copy of `work`, called as `work(std::stop_token)` on a thread of `runner`; the awaiting task
// resumes on `executor`.
template <typename Work>
auto offMain(MainExecutor& executor, TaskRunner& runner, Work&& work) {
    static_assert(std::is_lvalue_reference_v<Work>, "name the work before the co_await (see above)");
    using R = std::invoke_result_t<Work, std::stop_token>;
    return OffMain<R>(executor, runner, std::function<R(std::stop_token)>(work));
}

template <typename U>
struct Completion {
    MainTask<U> task;
};

// Awaits the end of `task` without its result or error.
template <typename U>
Completion<U> completionOf(MainTask<U>&& task) {
    return Completion<U>{std::move(task)};
}

template <typename T>
class [[nodiscard]] MainTask {
public:
    struct promise_type : detail::ValuePromise<T> {
        MainTask get_return_object() { return MainTask(std::coroutine_handle<promise_type>::from_promise(*this)); }

        template <typename U>
        detail::TaskAwaiter<U, true> await_transform(MainTask<U>&& task) {
            return detail::TaskAwaiter<U, true>(std::move(task));
        }
        template <typename U>
        detail::TaskAwaiter<U, false> await_transform(Completion<U>&& completion) {
            return detail::TaskAwaiter<U, false>(std::move(completion.task));
        }
        template <typename R>
        OffMain<R> await_transform(OffMain<R>&& offMain) {
            return std::move(offMain);
        }
    };

    MainTask() = default;
    MainTask(MainTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    MainTask& operator=(MainTask&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~MainTask() { release(); }

    // Asks the task to stop; it ends at its next suspension or when its background work ends.
    void cancel() {
        if (handle_) {
            handle_.promise().stop.request_stop();
        }
    }
    // An empty value counts as done.
    bool done() const noexcept { return !handle_ || handle_.promise().done; }
    // True once `cancel` was called (the task may still be running).
    bool cancelled() const noexcept { return handle_ && handle_.promise().stop.stop_requested(); }

private:
    template <typename, bool>
    friend class detail::TaskAwaiter;

    explicit MainTask(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

    void release() noexcept {
        if (!handle_) {
            return;
        }
        auto& promise = handle_.promise();
        promise.stop.request_stop();
        promise.continuation = {};
        if (promise.running) {
            promise.detached = true;
        } else {
            handle_.destroy();
        }
        handle_ = {};
    }

    std::coroutine_handle<promise_type> handle_;
};

} // namespace tesk::app
