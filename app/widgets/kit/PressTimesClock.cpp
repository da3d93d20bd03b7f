#include "app/widgets/kit/PressTimes.hpp"

#include <QInputEvent>

#include <algorithm>

namespace tesk::app::arming {

namespace {

// The window system's time going back by more than this is a clock started anew (X's 32-bit
// milliseconds wrap after 49 days), not an old event.
constexpr Millis clockStartedAnew = std::chrono::hours(1);
// The least delay is the least over the last few minutes, kept in buckets: a window system's clock
// that runs slower or faster than the press clock (a remote display) drifts from an older one.
constexpr Millis delayBucket = std::chrono::seconds(30);
constexpr std::size_t delayBuckets = 4;
// How fast two clocks may drift apart, in parts per million: more than a remote display's. What a
// pause allows for never grows past a small bound, well under the arming time: were it to, a press
// made early and taken late after a long pause would read as made late. A clock that drifted
// further reads presses early for a few minutes after (they are held), never late.
constexpr Millis::rep driftAllowancePpm = 250;
constexpr Millis driftAllowanceBound = Millis(50);

} // namespace

Millis PressTimes::madeAt(const QInputEvent& event) { return madeAt(event.timestamp()); }

Millis PressTimes::madeAt(quint64 stamp) {
    const Millis now = pressClockNow();
    if (stamp == 0) {
        return now;
    }
    const Millis made(static_cast<Millis::rep>(stamp));
    if (lastStamp_ && made + clockStartedAnew < *lastStamp_) {
        delays_.clear();
        latestStamped_.reset();
    }
    lastStamp_ = made;
    noteDelay(now, now - made);
    latestStamped_ = std::max(latestStamped_.value_or(made + *offset()), made + *offset());
    return made + *offset();
}

Millis PressTimes::windowSystemNow() const { return pressClockNow() - offset().value_or(Millis(0)); }

void PressTimes::forgetClock() {
    delays_.clear();
    lastStamp_.reset();
    // Timed on the other clock.
    lastActed_.reset();
    latestStamped_.reset();
    keysArrivedAt_.reset();
    clicksArrivedAt_.reset();
    lastKeyboardCame_.reset();
}

void PressTimes::noteDelay(Millis now, Millis delay) {
    std::optional<Delay> newestGone;
    while (!delays_.empty() && delays_.front().since + delayBucket * delayBuckets <= now) {
        newestGone = delays_.front();
        delays_.pop_front();
    }
    if (delays_.empty() || now >= delays_.back().since + delayBucket) {
        Delay fresh{now, delay, delay, now};
        if (delays_.empty() && newestGone) {
            // After a pause longer than the buckets (the person away), this event alone would set
            // the delay, and one taken late (the program busy as a screen came) would make the
            // presses after it read late. The last delay seen still bounds it, allowing for what
            // a clock may drift since it was seen: from the delay seen, not from one carried
            // over an earlier pause, so that pauses one after the other add up to no more.
            const Millis age = now - newestGone->seenAt;
            const Millis drift = std::min(driftAllowanceBound, Millis((age.count() * driftAllowancePpm + 999'999) / 1'000'000));
            if (newestGone->seen + drift < delay) {
                fresh = {now, newestGone->seen + drift, newestGone->seen, newestGone->seenAt};
            }
        }
        delays_.push_back(fresh);
    } else if (delay < delays_.back().least) {
        delays_.back() = {delays_.back().since, delay, delay, now};
    }
}

std::optional<Millis> PressTimes::offset() const {
    if (delays_.empty()) {
        return std::nullopt;
    }
    return std::min_element(delays_.begin(), delays_.end(), [](const Delay& a, const Delay& b) { return a.least < b.least; })->least;
}

} // namespace tesk::app::arming
