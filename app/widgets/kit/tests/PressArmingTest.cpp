#include "app/widgets/kit/PressArming.hpp"

#include "app/widgets/kit/KeyboardFocus.hpp"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace tesk::app {
namespace {

using Millis = std::chrono::milliseconds;

// A window with a default button and a field, every arrival armed, on the test's own press clock.
// The window system's clock runs 100 s ahead of the press clock: a press made at once is taken at
// once unless a case holds it up.
class PressArmingTest : public ::testing::Test {
protected:
    void SetUp() override {
        setPressClock([this] { return now; });
        armEveryArrival(true);
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton("Save signed document…", &window);
        button->setDefault(true);
        field = new QLineEdit(&window);
        layout->addWidget(button);
        layout->addWidget(field);
        takeReturnAsInDialogs(window);
        QObject::connect(button, &QPushButton::clicked, [this] { ++pressed; });
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // One event taken at once tells the window system's clock.
        move(button);
    }
    void TearDown() override {
        armEveryArrival(false);
        setPressClock({});
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1);
    }

    quint64 stampOf(Millis made) const { return static_cast<quint64>((made + ahead).count()); }
    void key(QEvent::Type type, Qt::Key k, Millis made, QWidget* to = nullptr) {
        QKeyEvent event(type, k, Qt::NoModifier, k == Qt::Key_Space ? " " : (k == Qt::Key_A ? "a" : "\r"));
        event.setTimestamp(stampOf(made));
        QApplication::sendEvent(to ? to : QApplication::focusWidget(), &event);
    }
    // A keystroke made at `made`, taken now.
    void type(Qt::Key k, Millis made, QWidget* to = nullptr) {
        key(QEvent::KeyPress, k, made, to);
        now = std::max(now, made + Millis(30));
        key(QEvent::KeyRelease, k, made + Millis(30), to);
    }
    void type(Qt::Key k) { type(k, now); }
    // A mouse event made at `made`, taken now; with no time of the window system, when none.
    void mouse(QEvent::Type type, QWidget* on, std::optional<Millis> made, Qt::MouseButtons held) {
        const QPointF at = QPointF(on->rect().center());
        QMouseEvent event(type, at, on->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        event.setTimestamp(made ? stampOf(*made) : 0);
        QApplication::sendEvent(on, &event);
    }
    void move(QWidget* on) { mouse(QEvent::MouseMove, on, now, Qt::NoButton); }
    void click(std::optional<Millis> made) {
        mouse(QEvent::MouseButtonPress, button, made, Qt::LeftButton);
        if (made) {
            now = std::max(now, *made + Millis(40));
        }
        mouse(QEvent::MouseButtonRelease, button, made ? std::optional(*made + Millis(40)) : std::nullopt, Qt::NoButton);
    }
    void click() { click(now); }

    Millis now{Millis(50'000)};
    const Millis ahead{Millis(100'000)};
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    int pressed = 0;
};

// For the arming time after a screen arrives (a window made active, a screen turned, a dialog over
// it closing), Return, Enter, Space and clicks press nothing; then each presses once.
TEST_F(PressArmingTest, EveryArrivalTakesNoPressForItsArmingTime) {
    const Millis armed = armingTime();
    ASSERT_GE(armed, Millis(400));
    QDialog dialog(&window);
    struct Arrival {
        const char* name;
        std::function<void()> arrive;
    };
    const std::vector<Arrival> arrivals{
        {"the screen turned", [] { noteScreenArrived(); }},
        {"the window made active again",
         [&] {
             dialog.show();
             QApplication::setActiveWindow(&dialog);
             ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
             dialog.hide();
             QApplication::setActiveWindow(&window);
             ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
         }},
    };
    struct Press {
        const char* name;
        std::function<void()> press;
    };
    const std::vector<Press> presses{
        {"Return", [&] { type(Qt::Key_Return); }},
        {"Enter", [&] { type(Qt::Key_Enter); }},
        {"Space", [&] { type(Qt::Key_Space); }},
        {"a click", [&] { click(); }},
    };
    for (const Arrival& a : arrivals) {
        for (const Press& p : presses) {
            SCOPED_TRACE(std::string(a.name) + ", " + p.name);
            now += Millis(5000);
            button->setFocus();
            a.arrive();
            ASSERT_EQ(QApplication::focusWidget(), button);
            const int before = pressed;
            const Millis arrived = now;
            EXPECT_FALSE(screenArmed());
            for (const Millis after : {Millis(0), Millis(80), armed - Millis(1)}) {
                now = arrived + after;
                p.press();
            }
            EXPECT_EQ(pressed, before) << "within the arming time";
            now = arrived + armed;
            EXPECT_TRUE(screenArmed());
            p.press();
            EXPECT_EQ(pressed, before + 1) << "once armed";
        }
    }
    // A dialog over the window takes none either, as it opens.
    QDialog question(&window);
    auto* answer = new QPushButton("Save…", &question);
    answer->setDefault(true);
    int answered = 0;
    QObject::connect(answer, &QPushButton::clicked, [&] { ++answered; });
    now += Millis(5000);
    question.show();
    QApplication::setActiveWindow(&question);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&question));
    type(Qt::Key_Return, now + Millis(80), answer);
    EXPECT_EQ(answered, 0);
    now += armed;
    type(Qt::Key_Return, now, answer);
    EXPECT_EQ(answered, 1);
}

// The arming time is the desktop's double-click interval where that is longer than 400 ms.
TEST_F(PressArmingTest, TheArmingTimeFollowsALongerDoubleClickInterval) {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(900);
    ASSERT_EQ(armingTime(), Millis(900));
    button->setFocus();
    now += Millis(5000);
    noteScreenArrived();
    now += Millis(600);
    type(Qt::Key_Return);
    EXPECT_EQ(pressed, 0) << "600 ms after";
    now += Millis(400);
    type(Qt::Key_Return);
    EXPECT_EQ(pressed, 1) << "1000 ms after";
}

// A press is timed when it was made, not when the program took it: one made 18 ms after the
// screen came, taken 800 ms later (the program held up), presses nothing; one made past the
// arming time presses, however late it is taken; a press with no time of the window system is
// timed when taken.
TEST_F(PressArmingTest, APressCountsFromWhenItWasMade) {
    const Millis armed = armingTime();
    button->setFocus();
    struct Case {
        const char* name;
        Millis madeAfter;
        Millis takenAfter;
        bool withTime;
        bool presses;
    };
    const std::vector<Case> cases{
        {"made early, taken late", Millis(18), Millis(800), true, false},
        {"made early, taken past the arming time", Millis(18), armed + Millis(800), true, false},
        {"made armed, taken late", armed + Millis(10), armed + Millis(2000), true, true},
        {"without a time, taken armed", Millis(0), armed + Millis(10), false, true},
        {"without a time, taken early", Millis(0), Millis(100), false, false},
    };
    for (const Case& c : cases) {
        for (const bool byMouse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byMouse ? ", a click" : ", Return"));
            now += Millis(5000);
            move(button);
            noteScreenArrived();
            const Millis arrived = now;
            now = arrived + c.takenAfter;
            const int before = pressed;
            if (!c.withTime) {
                if (byMouse) {
                    click(std::nullopt);
                } else {
                    QTest::keyClick(button, Qt::Key_Return);
                }
            } else if (byMouse) {
                click(arrived + c.madeAfter);
            } else {
                type(Qt::Key_Return, arrived + c.madeAfter);
            }
            EXPECT_EQ(pressed - before, c.presses ? 1 : 0);
        }
    }
}

// A mouse press under way when a screen arrives ends unpressed: released where it was, or after
// a move over the button (where Qt would set it down again), it clicks nothing; the next click
// once armed does.
TEST_F(PressArmingTest, AMousePressUnderWayWhenAScreenArrivesClicksNothing) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved, then released" : "released still");
        now += Millis(5000);
        const int before = pressed;
        mouse(QEvent::MouseButtonPress, button, now, Qt::LeftButton);
        ASSERT_TRUE(button->isDown());
        now += Millis(30);
        noteScreenArrived();
        EXPECT_FALSE(button->isDown());
        if (moved) {
            now += Millis(20);
            const QPointF at = QPointF(button->rect().center()) + QPointF(1, 0);
            QMouseEvent drag(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            drag.setTimestamp(stampOf(now));
            QApplication::sendEvent(button, &drag);
            EXPECT_FALSE(button->isDown());
        }
        now += Millis(20);
        mouse(QEvent::MouseButtonRelease, button, now, Qt::NoButton);
        EXPECT_EQ(pressed, before);
        now += armingTime();
        click();
        EXPECT_EQ(pressed, before + 1);
    }
}

// Typing into a field is not held back when a screen arrives, but for a Space or Return whose
// press began within its arming time, also when held past it.
TEST_F(PressArmingTest, AFieldTypesAtOnceButForASpaceMeantForTheScreenBefore) {
    field->setFocus();
    field->clear();
    now += Millis(5000);
    noteScreenArrived();
    type(Qt::Key_A, now + Millis(10));
    EXPECT_EQ(field->text(), "a") << "letters type at once";
    now += Millis(50);
    type(Qt::Key_Space, now);
    EXPECT_EQ(field->text(), "a") << "a Space within the arming time";
    // Pressed within the arming time, held past it: X's repeats of a release and a press.
    now += Millis(50);
    const Millis began = now;
    key(QEvent::KeyPress, Qt::Key_Space, began);
    for (Millis held = Millis(40); held < armingTime() + Millis(600); held += Millis(40)) {
        now = began + held;
        key(QEvent::KeyRelease, Qt::Key_Space, now);
        key(QEvent::KeyPress, Qt::Key_Space, now);
    }
    key(QEvent::KeyRelease, Qt::Key_Space, now + Millis(10));
    EXPECT_EQ(field->text(), "a") << "held past the arming time";
    now += Millis(200);
    type(Qt::Key_Space);
    EXPECT_EQ(field->text(), "a ") << "pressed again once armed";
    // Space on the button, pressed within the arming time and held past it, presses nothing.
    button->setFocus();
    now += Millis(5000);
    noteScreenArrived();
    const Millis spaceBegan = now + Millis(100);
    key(QEvent::KeyPress, Qt::Key_Space, spaceBegan);
    now = spaceBegan + armingTime() + Millis(300);
    key(QEvent::KeyRelease, Qt::Key_Space, now);
    key(QEvent::KeyPress, Qt::Key_Space, now);
    key(QEvent::KeyRelease, Qt::Key_Space, now + Millis(20));
    EXPECT_EQ(pressed, 0);
}

} // namespace
} // namespace tesk::app
