#pragma once

// A monitor object's state behind its mutex. Operations enter, read and change the state, and
// leave; where an operation must wait for something slow (a card, a network peer), it records
// in the state what turns other callers away, leaves the monitor while it waits, comes back
// and re-validates what it read before. Observers are told after leaving, never inside.

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tesk {

template <typename State>
class Monitored {
public:
    // The state while the monitor is held; leaving is the end of the object's life.
    class Access {
    public:
        State& operator*() const noexcept { return owner_->state_; }
        State* operator->() const noexcept { return &owner_->state_; }

        // Records `mark` in the state, leaves the monitor while `call` runs, comes back and
        // undoes the mark (also when `call` throws); returns what `call` returns. Other callers
        // enter meanwhile and see the mark. Whatever was read before may have changed: the
        // caller re-validates it.
        template <typename Mark, typename Unmark, typename Call>
        decltype(auto) awaiting(Mark&& mark, Unmark&& unmark, Call&& call) {
            mark(owner_->state_);
            struct Reenter {
                Access& access;
                Unmark& unmark;
                ~Reenter() {
                    access.lock_.lock();
                    unmark(access.owner_->state_);
                    access.owner_->changed_.notify_all();
                }
            };
            owner_->changed_.notify_all();
            lock_.unlock();
            Reenter reenter{*this, unmark};
            return std::forward<Call>(call)();
        }

        // Leaves the monitor until `condition` holds for the state (checked whenever an
        // operation leaves or marks), then holds it again.
        template <typename Condition>
        void waitUntil(Condition&& condition) {
            owner_->changed_.wait(lock_, [&] { return condition(owner_->state_); });
        }

        ~Access() {
            if (lock_.owns_lock()) {
                lock_.unlock();
                owner_->changed_.notify_all();
            }
        }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        friend class Monitored;
        explicit Access(Monitored& owner) : owner_(&owner), lock_(owner.mutex_) {}
        Monitored* owner_;
        std::unique_lock<std::mutex> lock_;
    };

    template <typename... Arguments>
    explicit Monitored(Arguments&&... arguments) : state_(std::forward<Arguments>(arguments)...) {}
    Monitored(const Monitored&) = delete;
    Monitored& operator=(const Monitored&) = delete;

    // Waits for the monitor and holds it for the life of the result.
    Access enter() { return Access(*this); }

    // Runs `operation` with the state while holding the monitor; returns its result.
    template <typename Operation>
    decltype(auto) with(Operation&& operation) {
        Access access = enter();
        return std::forward<Operation>(operation)(*access);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
};

} // namespace tesk
