#include "app/model/kit/Observable.hpp"

#include <algorithm>

namespace tesk::app {

struct Subscription::Entry {
    std::function<void()> observer;
    bool active = true;
};

Subscription::Subscription(Subscription&& other) noexcept : entry_(std::move(other.entry_)) { other.entry_.reset(); }

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
        other.entry_.reset();
    }
    return *this;
}

void Subscription::reset() {
    if (auto entry = entry_.lock()) {
        entry->active = false;
        // Frees what the observer captured now; the list drops the entry at its next change.
        entry->observer = nullptr;
    }
    entry_.reset();
}

bool Subscription::active() const {
    const auto entry = entry_.lock();
    return entry && entry->active;
}

ObserverList::~ObserverList() {
    for (const auto& entry : entries_) {
        entry->active = false;
    }
}

Subscription ObserverList::subscribe(std::function<void()> observer) {
    std::erase_if(entries_, [](const auto& entry) { return !entry->active; });
    auto entry = std::make_shared<Subscription::Entry>();
    entry->observer = std::move(observer);
    entries_.push_back(entry);
    return Subscription(entry);
}

void ObserverList::notify() {
    std::erase_if(entries_, [](const auto& entry) { return !entry->active; });
    // A copy: observers may subscribe, unsubscribe or destroy what they observe while told.
    const auto told = entries_;
    for (const auto& entry : told) {
        if (entry->active) {
            // The observer may unsubscribe itself while it runs; keep it alive until it returns.
            const auto observer = entry->observer;
            observer();
        }
    }
}

std::size_t ObserverList::count() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->active; }));
}

void ChangeGroup::changed(PropertyBase& property) {
    if (depth_ > 0) {
        if (!property.pending_) {
            property.pending_ = true;
            pending_.push_back(&property);
        }
        return;
    }
    property.observers_.notify();
    observers_.notify();
}

void ChangeGroup::endBatch() {
    if (--depth_ > 0 || pending_.empty()) {
        return;
    }
    const auto changed = std::exchange(pending_, {});
    for (PropertyBase* property : changed) {
        property->pending_ = false;
    }
    // Observers run only once every field of the step holds its new value.
    for (PropertyBase* property : changed) {
        property->observers_.notify();
    }
    observers_.notify();
}

PropertyBase::~PropertyBase() {
    if (group_ && pending_) {
        std::erase(group_->pending_, this);
    }
}

void PropertyBase::assigned(bool differs) {
    if (!differs && mode_ == Notify::onChange) {
        return;
    }
    if (group_) {
        group_->changed(*this);
    } else {
        observers_.notify();
    }
}

} // namespace tesk::app
