#pragma once

// Observation for main-thread models. A view reads a model's properties and subscribes to be
// told when they change; it then reads again. Everything here is confined to the main thread and
// holds no lock, so an observer may read, set, subscribe or unsubscribe while it is being told.
//
// A `Property` notifies only when an assignment changes its value, or on every assignment when
// made with `Notify::always`. Properties of one model share a `ChangeGroup`: inside
// `group.batch(...)` their notifications wait until the outermost batch ends, and then every
// changed property tells its observers once and the group's observers are told once, however
// many fields the step changed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tesk::app {

// Ends one observation when destroyed or reset; may outlive what it observes.
class Subscription {
public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset();
    bool active() const;

private:
    friend class ObserverList;
    struct Entry;
    explicit Subscription(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::weak_ptr<Entry> entry_;
};

// The observers of one thing, told in the order they subscribed.
class ObserverList {
public:
    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;
    ~ObserverList();

    [[nodiscard]] Subscription subscribe(std::function<void()> observer);
    // Tells every observer subscribed now; one that unsubscribes meanwhile is not told, one that
    // subscribes meanwhile is told from the next change on.
    void notify();
    std::size_t count() const;

private:
    std::vector<std::shared_ptr<Subscription::Entry>> entries_;
};

class PropertyBase;

// The properties of one model: batches their changes into one notification each.
class ChangeGroup {
public:
    ChangeGroup() = default;
    ChangeGroup(const ChangeGroup&) = delete;
    ChangeGroup& operator=(const ChangeGroup&) = delete;

    // Told once after any change of the group's properties (once per outermost batch).
    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.subscribe(std::move(observer)); }

    // Runs `step`; notifications of the changes it makes are sent when the outermost batch ends
    // (also when `step` throws: what changed is told).
    template <typename Step>
    void batch(Step&& step) {
        ++depth_;
        struct End {
            ChangeGroup& group;
            ~End() { group.endBatch(); }
        } end{*this};
        std::forward<Step>(step)();
    }

private:
    friend class PropertyBase;
    void changed(PropertyBase& property);
    void endBatch();

    int depth_ = 0;
    std::vector<PropertyBase*> pending_;
    ObserverList observers_;
};

enum class Notify {
    onChange, // only when the value really changes
    always,   // on every assignment
};

class PropertyBase {
public:
    PropertyBase(const PropertyBase&) = delete;
    PropertyBase& operator=(const PropertyBase&) = delete;

    [[nodiscard]] Subscription observe(std::function<void()> observer) { return observers_.subscribe(std::move(observer)); }

protected:
    PropertyBase(ChangeGroup* group, Notify mode) : group_(group), mode_(mode) {}
    ~PropertyBase();
    // Called after an assignment; `differs` tells whether the value changed.
    void assigned(bool differs);

private:
    friend class ChangeGroup;
    ChangeGroup* group_;
    Notify mode_;
    bool pending_ = false;
    ObserverList observers_;
};

// One observable field of a main-thread model.
template <typename T>
class Property : public PropertyBase {
public:
    explicit Property(T initial, Notify mode = Notify::onChange) : PropertyBase(nullptr, mode), value_(std::move(initial)) {}
    Property(ChangeGroup& group, T initial, Notify mode = Notify::onChange)
        : PropertyBase(&group, mode), value_(std::move(initial)) {}

    const T& get() const noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }

    void set(T value) {
        const bool differs = !(value_ == value);
        value_ = std::move(value);
        assigned(differs);
    }

private:
    T value_;
};

} // namespace tesk::app
