/*
 * Pins down when a Property tells its observers: on a change of value only, or on each set with
 * Notify::always. Subscriptions are handles that stop the telling when reset or destroyed, and a
 * ChangeGroup gathers the sets of several properties into one notification per outermost batch.
 */
#include "app/model/kit/Observable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesk::app {
namespace {

TEST(ObservableTest, ChangeOnlyAndAlwaysNotify) {
    Property<std::string> name("a");
    Property<int> state(0, Notify::always);
    int nameCount = 0;
    int stateCount = 0;
    auto nameWatch = name.observe([&] { ++nameCount; });
    auto stateWatch = state.observe([&] { ++stateCount; });

    name.set("a");
    name.set("b");
    name.set("b");
    state.set(0);
    state.set(0);
    state.set(1);

    // Only the first set to "b" changes the name, while each of the three sets of the state
    // counts, equal or not.
    EXPECT_EQ(nameCount, 1);
    EXPECT_EQ(stateCount, 3);
    EXPECT_EQ(name.get(), "b");
}

TEST(ObservableTest, SubscriptionEndsWithItsHandleAndMayOutliveTheProperty) {
    int count = 0;
    Subscription kept;
    {
        Property<int> value(0);
        kept = value.observe([&] { ++count; });
        {
            auto temporary = value.observe([&] { count += 100; });
            value.set(1);
        }
        value.set(2);
        // The first set adds 1 and 100; the temporary handle is gone by the second, which adds 1
        // more.
        EXPECT_EQ(count, 102);
        kept.reset();
        value.set(3);
        EXPECT_EQ(count, 102);
        // Subscribed again so that the handle is still held when the property is destroyed; it
        // must then report itself inactive and still be resettable.
        kept = value.observe([&] { ++count; });
    }
    EXPECT_FALSE(kept.active());
    kept.reset(); // after the property went
}

TEST(ObservableTest, ObserversMayChangeSubscriptionsAndValuesWhileTold) {
    Property<int> value(0);
    Property<int> doubled(0);
    std::vector<std::string> told;
    Subscription second;
    Subscription first = value.observe([&] {
        told.push_back("first");
        second.reset();                 // a later observer leaves before it is told
        doubled.set(value.get() * 2);   // and a derived value follows
    });
    second = value.observe([&] { told.push_back("second"); });
    Subscription late;
    auto adder = value.observe([&] {
        told.push_back("adder");
        if (!late.active()) {
            late = value.observe([&] { told.push_back("late"); });
        }
    });

    // The first observer removes the second before its turn, and the one added during this round
    // is not told until the next set. By then late is active, so adder does not subscribe it
    // again.
    value.set(1);
    EXPECT_EQ(told, (std::vector<std::string>{"first", "adder"}));
    EXPECT_EQ(doubled.get(), 2);
    told.clear();
    value.set(2);
    EXPECT_EQ(told, (std::vector<std::string>{"first", "adder", "late"}));
}

// A model whose one step changes several fields: its view is told once, after all of them hold
// their new values.
struct TwoFieldModel {
    // Must stay the first member: the properties below are constructed with the group, and members
    // are initialised in the order they are declared.
    ChangeGroup group;
    Property<int> page{group, 0};
    Property<std::string> title{group, ""};
    Property<int> phase{group, 0, Notify::always};
};

TEST(ObservableTest, BatchedStepNotifiesOnceWithEveryFieldSet) {
    TwoFieldModel model;
    int modelCount = 0;
    int pageCount = 0;
    std::vector<std::pair<int, std::string>> seen;
    auto modelWatch = model.group.observe([&] {
        ++modelCount;
        seen.emplace_back(model.page.get(), model.title.get());
    });
    auto pageWatch = model.page.observe([&] { ++pageCount; });

    model.group.batch([&] {
        model.page.set(3);
        model.title.set("x");
        // The page goes from 0 through 3 to 4 within the batch, yet its own observer is told once
        // too, and the group's observer sees only the final pair.
        model.page.set(4);
        model.group.batch([&] { model.title.set("y"); }); // nested: still one notification
        EXPECT_EQ(modelCount, 0);
    });
    EXPECT_EQ(modelCount, 1);
    EXPECT_EQ(pageCount, 1);
    EXPECT_EQ(seen.back(), (std::pair<int, std::string>{4, "y"}));

    model.group.batch([&] {
        model.page.set(4);
        model.title.set("y");
    });
    EXPECT_EQ(modelCount, 1) << "a step that changes nothing tells nobody";

    model.group.batch([&] { model.phase.set(0); });
    EXPECT_EQ(modelCount, 2) << "an always-notifying field counts as a change";

    model.page.set(5); // outside a batch: told at once
    EXPECT_EQ(modelCount, 3);
    EXPECT_EQ(pageCount, 2);
}

TEST(ObservableTest, BatchThatThrowsStillTellsWhatChanged) {
    TwoFieldModel model;
    int modelCount = 0;
    auto watch = model.group.observe([&] { ++modelCount; });
    // The exception leaves batch and reaches the caller, but the page set before it keeps its new
    // value and is still announced.
    EXPECT_THROW(model.group.batch([&] {
        model.page.set(1);
        throw std::runtime_error("refused");
    }),
                 std::runtime_error);
    EXPECT_EQ(modelCount, 1);
    // Were the batch still counted as open after the throw, this set would be held back and the
    // count would stay at 1.
    model.page.set(2);
    EXPECT_EQ(modelCount, 2) << "the batch depth was restored";
}

} // namespace
} // namespace tesk::app
