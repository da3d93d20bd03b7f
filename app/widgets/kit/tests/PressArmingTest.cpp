#include "app/widgets/kit/PressArming.hpp"

#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/X11Desktop.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace tesk::app {
namespace {

using Millis = std::chrono::milliseconds;

// A window with a default button and a field, every arrival armed, on the test's own press clock.
// The window system's clock runs 100 s ahead of the press clock (at its rate, unless a case lets it
// drift): a press made at once is taken at once unless a case holds it up.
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
        // A mnemonic of Alt and a digit, which answers at once.
        QObject::connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_1), &window), &QShortcut::activated, [this] { ++pressed; });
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
        setDesktopDoubleClickInterval(std::nullopt);
    }

    quint64 stampOf(Millis made) const { return static_cast<quint64>(std::llround(static_cast<double>(made.count()) * rate) + ahead.count()); }
    static QString textOf(Qt::Key k) {
        if (k >= Qt::Key_A && k <= Qt::Key_Z) {
            return QString(QChar('a' + (k - Qt::Key_A)));
        }
        if (k == Qt::Key_Shift) {
            return {};
        }
        return k == Qt::Key_Space ? " " : "\r";
    }
    void key(QEvent::Type type, Qt::Key k, Millis made, QWidget* to = nullptr) {
        QKeyEvent event(type, k, k == Qt::Key_Shift && type == QEvent::KeyPress ? Qt::ShiftModifier : Qt::NoModifier, textOf(k));
        event.setTimestamp(stampOf(made));
        // As the window system gives it: to the window, which passes it on to the popup shown or
        // the widget with the keyboard.
        QApplication::sendEvent(to ? static_cast<QObject*>(to) : QApplication::focusWidget()->window()->windowHandle(), &event);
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
    void click(std::optional<Millis> made, QWidget* on = nullptr) {
        on = on ? on : button;
        mouse(QEvent::MouseButtonPress, on, made, Qt::LeftButton);
        if (made) {
            now = std::max(now, *made + Millis(40));
        }
        mouse(QEvent::MouseButtonRelease, on, made ? std::optional(*made + Millis(40)) : std::nullopt, Qt::NoButton);
    }
    void click() { click(now); }
    static void activate(QWidget& window) {
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // A window made active by a click on it: the window system gives the click after the
    // activation, made before it.
    void activateByClick(QWidget& window) {
        activate(window);
        click(now - Millis(40), &window);
    }
    // Alt and a digit, timed when taken.
    void mnemonic() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::AltModifier); }

    // A screen tells it is armed this much past its arming time: the window system stamps a press
    // in whole milliseconds.
    static constexpr Millis stampResolution{1};
    Millis now{Millis(50'000)};
    Millis ahead{Millis(100'000)};
    double rate = 1.0;
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    int pressed = 0;
};

// For the arming time after a screen arrives (a screen turned, a step's keyboard placed or the
// step arrived, the window or a dialog shown by the program, a dialog over the window closed by a
// click), Return, Enter, Space, clicks and mnemonics press nothing; then each presses once. The
// keyboard coming to the window, whoever brought it (the window manager as another program's window
// went, the person's click or Alt+Tab, the pointer's arrival where the keyboard follows it, a
// dialog over it closed by a key), holds the keys that act but no click: a click lands where the
// person looked. A part of the window uncovered as another window went holds the clicks there but
// no key.
TEST_F(PressArmingTest, EveryArrivalTakesNoPressForItsArmingTime) {
    const Millis armed = armingTime();
    ASSERT_GE(armed, Millis(400));
    QDialog dialog(&window);
    auto* close = new QPushButton("Close", &dialog);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::hide);
    auto* keyboard = new ScreenKeyboard(window);
    // Another program's window made the active one a while ago.
    const auto toAnotherProgram = [&] {
        QApplication::setActiveWindow(nullptr);
        now += armed;
    };
    const auto showDialog = [&] {
        dialog.show();
        activate(dialog);
        now += armed + stampResolution;
    };
    struct Arrival {
        const char* name;
        std::function<void()> arrive;
        bool clicksToo;
    };
    const std::vector<Arrival> arrivals{
        {"the screen turned", [] { noteScreenArrived(); }, true},
        {"a step's keyboard placed", [&] { keyboard->place(); }, true},
        {"a step arrived with the keyboard kept where the person put it",
         [&] {
             field->setFocus(Qt::TabFocusReason);
             button->setFocus(Qt::TabFocusReason);
             keyboard->arrive();
         },
         true},
        {"the window shown anew by the program",
         [&] {
             window.hide();
             window.show();
             activate(window);
             button->setFocus();
         },
         true},
        {"a dialog over the window closed by a click",
         [&] {
             showDialog();
             click(now, close);
             ASSERT_FALSE(dialog.isVisible());
             activate(window);
         },
         true},
        {"the window made active as another program's window went, or on the keyboard, or by the pointer's arrival",
         [&] {
             toAnotherProgram();
             activate(window);
         },
         false},
        {"the window made active again by a click on it",
         [&] {
             toAnotherProgram();
             activateByClick(window);
         },
         false},
        {"the keyboard given back as a dialog over the window closed by a key",
         [&] {
             showDialog();
             dialog.hide();
             activate(window);
         },
         false},
        {"the window restored from minimised",
         [&] {
             toAnotherProgram();
             window.showMinimized();
             now += armed;
             window.showNormal();
             activate(window);
         },
         false},
        {"the window shown by the program and made active by a click two arming times after",
         [&] {
             window.hide();
             window.show();
             now += 2 * armed;
             activateByClick(window);
             button->setFocus();
         },
         false},
        {"the window shown by the program and made active by a click one and a half arming times after",
         [&] {
             window.hide();
             window.show();
             now += armed + armed / 2;
             activateByClick(window);
             button->setFocus();
         },
         true},
    };
    enum class Kind { key, click, mnemonic };
    struct Press {
        const char* name;
        std::function<void()> press;
        Kind kind;
    };
    const std::vector<Press> presses{
        {"Return", [&] { type(Qt::Key_Return); }, Kind::key},
        {"Enter", [&] { type(Qt::Key_Enter); }, Kind::key},
        {"Space", [&] { type(Qt::Key_Space); }, Kind::key},
        {"a click", [&] { click(); }, Kind::click},
        {"Alt+1", [&] { mnemonic(); }, Kind::mnemonic},
    };
    for (const Arrival& a : arrivals) {
        for (const Press& p : presses) {
            SCOPED_TRACE(std::string(a.name) + ", " + p.name);
            now += Millis(5000);
            button->setFocus();
            a.arrive();
            ASSERT_EQ(QApplication::focusWidget(), button);
            const bool held = a.clicksToo || p.kind != Kind::click;
            const int before = pressed;
            const Millis arrived = now;
            EXPECT_FALSE(screenArmed());
            EXPECT_EQ(clicksArmed(), !a.clicksToo);
            // From the millisecond after the arrival: a click made in the very millisecond a window
            // was made active may be the one that made it so.
            for (const Millis after : {Millis(1), Millis(80), armed - Millis(1)}) {
                now = arrived + after;
                p.press();
            }
            EXPECT_EQ(pressed - before, held ? 0 : 3) << "within the arming time";
            now = arrived + armed + stampResolution;
            EXPECT_TRUE(screenArmed());
            const int armedBefore = pressed;
            p.press();
            EXPECT_EQ(pressed, armedBefore + 1) << "once armed";
        }
    }
    // A dialog the program shows takes none either, as it opens.
    QDialog question(&window);
    auto* answer = new QPushButton("Save…", &question);
    answer->setDefault(true);
    int answered = 0;
    QObject::connect(answer, &QPushButton::clicked, [&] { ++answered; });
    for (const bool byClick : {false, true}) {
        SCOPED_TRACE(byClick ? "a click" : "Return");
        now += Millis(5000);
        question.show();
        activate(question);
        const auto press = [&] { byClick ? click(now, answer) : type(Qt::Key_Return, now, answer); };
        now += Millis(80);
        press();
        EXPECT_EQ(answered, 0);
        now += armed;
        press();
        EXPECT_EQ(answered, 1);
        answered = 0;
        question.hide();
    }
}

// The arming time is the desktop's double-click interval where that is longer than 400 ms, and
// 400 ms where it is shorter: the one Qt's platform theme gives, or the one the desktop tells
// outside Qt (XSETTINGS), the longer of them; a desktop's beyond two seconds is taken as two.
TEST_F(PressArmingTest, TheArmingTimeIsTheDoubleClickIntervalAndAtLeast400Ms) {
    struct Case {
        int interval;
        std::optional<Millis> desktop;
        Millis armed;
    };
    for (const Case& c : {Case{100, std::nullopt, Millis(400)}, Case{900, std::nullopt, Millis(900)}, Case{400, Millis(900), Millis(900)},
                          Case{100, Millis(150), Millis(400)}, Case{700, Millis(500), Millis(700)},
                          Case{400, Millis(60'000), Millis(2000)}}) {
        SCOPED_TRACE(std::to_string(c.interval) + ", the desktop's " + (c.desktop ? std::to_string(c.desktop->count()) : "none"));
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(c.interval);
        setDesktopDoubleClickInterval(c.desktop);
        EXPECT_EQ(armingTime(), c.armed);
        button->setFocus();
        now += Millis(5000);
        noteScreenArrived();
        const Millis arrived = now;
        const int before = pressed;
        now = arrived + c.armed - Millis(100);
        type(Qt::Key_Return);
        EXPECT_EQ(pressed, before) << "100 ms before";
        now = arrived + c.armed;
        type(Qt::Key_Return);
        EXPECT_EQ(pressed, before + 1) << "once armed";
    }
}

// The window system's clock read on the press clock follows it when it drifts (a remote display's
// clock 200 ppm slower or faster, over a working day, at work or away) and when it starts anew (X's milliseconds
// wrapping, a server started again): a press made an arming time after a screen arrived presses,
// one made before does not.
TEST_F(PressArmingTest, ThePressTimeFollowsTheWindowSystemsClock) {
    const Millis armed = armingTime();
    button->setFocus();
    struct Case {
        const char* name;
        double rate;
        bool anew;
        std::vector<Millis> checks; // after the case began
        bool away = false;          // no event between the checks
    };
    std::vector<Millis> hourly;
    for (int hour = 1; hour <= 8; ++hour) {
        hourly.push_back(std::chrono::hours(hour));
    }
    // Away first: a rate changed between cases steps the window system's clock, and only a person at
    // work shows the program the new step at once.
    const std::vector<Case> cases{
        {"200 ppm slower, away between", 1.0 - 200e-6, false, hourly, true},
        {"200 ppm faster, away between", 1.0 + 200e-6, false, hourly, true},
        {"200 ppm slower", 1.0 - 200e-6, false, hourly},
        {"200 ppm faster", 1.0 + 200e-6, false, hourly},
        {"started anew", 1.0, true, {Millis(20'000), std::chrono::hours(1)}},
    };
    for (const Case& c : cases) {
        rate = c.rate;
        if (c.anew) {
            ahead = Millis(1'000) - now;
        }
        const Millis from = now;
        for (const Millis check : c.checks) {
            SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(check.count() / 1000) + " s");
            // A person at work: the pointer moves every 20 s.
            while (now < from + check) {
                now += Millis(20'000);
                if (!c.away) {
                    move(button);
                }
            }
            noteScreenArrived();
            Millis arrived = now;
            const int before = pressed;
            now = arrived + armed - Millis(30);
            type(Qt::Key_Return);
            EXPECT_EQ(pressed, before) << "made 30 ms before the arming time";
            if (c.away) {
                // What a pause allows for is bounded: a clock that drifted slower reads presses
                // early (they are held) until the person has been at work again a few minutes.
                for (int moves = 0; moves < 7; ++moves) {
                    now += Millis(20'000);
                    move(button);
                }
                noteScreenArrived();
                arrived = now;
            }
            now = arrived + armed + Millis(30);
            type(Qt::Key_Return);
            EXPECT_EQ(pressed, before + 1) << "made 30 ms after it";
        }
    }
}

// A press is timed when it was made, not when the program took it: one made 18 ms after the
// screen came, taken 800 ms later (the program held up), presses nothing; one made past the
// arming time presses, however late it is taken; a press with no time of the window system is
// timed when taken. So also when the press taken late is the first event after ten minutes, an
// hour or a night away, and when it is older than an event taken before it (a move made later).
// A watch of the judging is told the same: when the press was made, the arrival it met, and
// whether it was held.
TEST_F(PressArmingTest, APressCountsFromWhenItWasMade) {
    const Millis armed = armingTime();
    button->setFocus();
    std::vector<JudgedPress> judged;
    watchPressJudging({[&](const JudgedPress& press) { judged.push_back(press); }, {}});
    struct Case {
        const char* name;
        Millis madeAfter;
        Millis takenAfter;
        bool withTime;
        bool presses;
        Millis away{0}; // no event for this long before the screen came
        bool afterALaterMove = false;
    };
    const Millis tenMinutes = std::chrono::minutes(10);
    const std::vector<Case> cases{
        {"made early, taken late", Millis(18), Millis(800), true, false},
        {"made early, taken past the arming time", Millis(18), armed + Millis(800), true, false},
        {"made armed, taken late", armed + Millis(10), armed + Millis(2000), true, true},
        {"without a time, taken armed", Millis(0), armed + Millis(10), false, true},
        {"without a time, taken early", Millis(0), Millis(100), false, false},
        {"made early, taken late, after ten minutes away", Millis(18), Millis(800), true, false, tenMinutes},
        {"made armed, taken late, after ten minutes away", armed + Millis(10), armed + Millis(2000), true, true, tenMinutes},
        {"made early, taken late, after an hour away", Millis(18), Millis(800), true, false, std::chrono::hours(1)},
        {"made early, taken late, after a night away", Millis(18), Millis(800), true, false, std::chrono::hours(14)},
        {"made armed, taken late, after a night away", armed + Millis(10), armed + Millis(2000), true, true, std::chrono::hours(14)},
        {"made early, taken late after a move made later", Millis(18), Millis(800), true, false, Millis(0), true},
    };
    for (const Case& c : cases) {
        for (const bool byMouse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byMouse ? ", a click" : ", Return"));
            now += c.away > Millis(0) ? c.away : Millis(5000);
            if (c.away == Millis(0)) {
                move(button);
            }
            noteScreenArrived();
            const Millis arrived = now;
            if (c.afterALaterMove) {
                // The window system's events need not come in the order made: the move is taken at
                // once, the press after it. Neither is a clock started anew.
                now = arrived + c.takenAfter - Millis(100);
                move(button);
            }
            now = arrived + c.takenAfter;
            const int before = pressed;
            judged.clear();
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
            ASSERT_FALSE(judged.empty());
            const JudgedPress& press = judged.front();
            EXPECT_EQ(press.key, byMouse ? 0 : int(Qt::Key_Return));
            // After a pause the program allows for a drift of the clocks: a press reads up to 50 ms
            // later.
            const Millis made = c.withTime ? arrived + c.madeAfter : now;
            EXPECT_GE(press.made, made);
            EXPECT_LE(press.made, made + (c.away > Millis(0) ? Millis(50) : Millis(0)));
            EXPECT_EQ(press.arrived, std::optional(arrived));
            EXPECT_EQ(press.armingTime, armed);
            for (const JudgedPress& again : judged) {
                EXPECT_EQ(again.held, !c.presses) << "judged again";
            }
        }
    }
    watchPressJudging({});
}

// A shortcut acts on the screen: within the arming time it does nothing, after it it acts, and a
// watch of the judging is told of it as of any key that acts.
TEST_F(PressArmingTest, AShortcutWaitsForTheArmingTimeAndIsToldToAWatch) {
    const Millis armed = armingTime();
    int closed = 0;
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window), &QShortcut::activated, [&] { ++closed; });
    std::vector<JudgedPress> judged;
    watchPressJudging({[&](const JudgedPress& press) { judged.push_back(press); }, {}});
    button->setFocus();
    noteScreenArrived();
    const Millis arrived = now;
    for (const Millis after : {Millis(80), armed}) {
        SCOPED_TRACE(std::to_string(after.count()) + " ms after the screen came");
        now = arrived + after;
        judged.clear();
        QTest::keyClick(button, Qt::Key_W, Qt::ControlModifier);
        const bool acts = after >= armed;
        EXPECT_EQ(closed, acts ? 1 : 0);
        const auto told = std::find_if(judged.begin(), judged.end(), [](const JudgedPress& press) {
            return press.key == (Qt::CTRL | Qt::Key_W).toCombined();
        });
        ASSERT_NE(told, judged.end());
        EXPECT_EQ(told->made, now);
        EXPECT_EQ(told->arrived, std::optional(arrived));
        EXPECT_EQ(told->held, !acts);
    }
    watchPressJudging({});
}

// The window system stamps a press in whole milliseconds, and the press clock counts its own from
// another instant: a stamp read on the press clock may fall up to a millisecond before the press
// was made. Whatever the two clocks' phases and wherever in a millisecond the screen came, a press
// made as soon as the screen tells it is armed, or a consent's button is drawn armed, acts.
TEST_F(PressArmingTest, APressMadeAsTheScreenTellsItIsArmedActs) {
    using Micros = std::chrono::microseconds;
    Micros real = Millis(60'000);
    const auto stampNow = [&] { return static_cast<quint64>(std::chrono::floor<Millis>(real).count()); };
    const auto typeNow = [&](Qt::Key k) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, k, Qt::NoModifier, textOf(k));
            event.setTimestamp(stampNow());
            QApplication::sendEvent(QApplication::focusWidget()->window()->windowHandle(), &event);
        }
    };
    auto* arming = new PressArming(*button);
    for (const Micros phase : {Micros(0), Micros(1), Micros(400), Micros(999)}) {
        setPressClock([&real, phase] { return std::chrono::floor<Millis>(real - phase); });
        // Events taken at once, made at every part of a millisecond, tell the window system's clock.
        for (int event = 0; event < 20; ++event) {
            real += Micros(1'050);
            const QPointF at = QPointF(button->rect().center());
            QMouseEvent moved(QEvent::MouseMove, at, button->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            moved.setTimestamp(stampNow());
            QApplication::sendEvent(button, &moved);
        }
        for (const bool consent : {false, true}) {
            for (const Micros into : {Micros(0), Micros(250), Micros(500), Micros(999)}) {
                SCOPED_TRACE("phase " + std::to_string(phase.count()) + " us, the screen " + std::to_string(into.count()) +
                             " us into its millisecond" + (consent ? ", a consent" : ""));
                real = std::chrono::floor<Millis>(real + Millis(5'000)) + into;
                button->setFocus();
                if (consent) {
                    arming->armFromNow();
                } else {
                    arming->lift();
                    noteScreenArrived();
                }
                while (!screenArmed() || !arming->armed()) {
                    real += Micros(10);
                }
                const int before = pressed;
                typeNow(Qt::Key_Return);
                EXPECT_EQ(pressed, before + 1);
            }
        }
    }
    delete arming;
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

// Typing into a field arrives: letters and a Space at once, also as the first key the screen takes
// (a name typed as the dialog shows). Held back in the field within the arming time: Return, a key
// held since before the screen, and a Space begun within it after a Return that clicked the button
// bringing the screen (Return then Space meant for that button).
TEST_F(PressArmingTest, TypingIntoAFieldArrivesButNotAPressMeantForTheScreenBefore) {
    struct Keystroke {
        Qt::Key key;
        Millis at; // after the screen arrived; before it, taken before it arrived
    };
    struct Case {
        const char* name;
        std::vector<Keystroke> keys;
        QString text;
    };
    const std::vector<Case> cases{
        {"letters at once", {{Qt::Key_A, Millis(10)}, {Qt::Key_B, Millis(50)}}, "ab"},
        {"a Space after a letter", {{Qt::Key_A, Millis(10)}, {Qt::Key_Space, Millis(50)}, {Qt::Key_B, Millis(90)}}, "a b"},
        {"a Space as the first key", {{Qt::Key_Space, Millis(50)}, {Qt::Key_A, Millis(90)}}, " a"},
        {"Return held, then Space", {{Qt::Key_Return, Millis(20)}, {Qt::Key_Space, Millis(80)}}, " "},
        {"a letter typed before the screen, then a Space", {{Qt::Key_A, Millis(-100)}, {Qt::Key_Space, Millis(50)}}, "a "},
        {"a Space once armed", {{Qt::Key_Space, armingTime()}}, " "},
        {"Shift, then a Space", {{Qt::Key_Shift, Millis(10)}, {Qt::Key_Space, Millis(50)}, {Qt::Key_A, Millis(90)}}, " a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field->setFocus();
        field->clear();
        const Millis arrived = now + Millis(5000);
        for (const bool before : {true, false}) {
            if (!before) {
                now = arrived;
                noteScreenArrived();
            }
            for (const Keystroke& k : c.keys) {
                if ((k.at < Millis(0)) == before) {
                    now = arrived + k.at;
                    type(k.key);
                }
            }
        }
        EXPECT_EQ(field->text(), c.text);
        EXPECT_EQ(pressed, 0);
    }

    // Return after a letter typed since the screen arrived, in a field that acts on Return itself
    // (a window without the dialogs' Return): held, as any Return within the arming time.
    {
        QWidget other;
        auto* own = new QLineEdit(&other);
        int returned = 0;
        QObject::connect(own, &QLineEdit::returnPressed, [&] { ++returned; });
        other.show();
        activate(other);
        own->setFocus();
        now += Millis(5000);
        noteScreenArrived();
        const Millis arrived = now;
        now = arrived + Millis(10);
        type(Qt::Key_A);
        now = arrived + Millis(50);
        type(Qt::Key_Return);
        EXPECT_EQ(returned, 0) << "Return 50 ms after the screen arrived";
        now = arrived + armingTime();
        type(Qt::Key_Return);
        EXPECT_EQ(returned, 1) << "once armed";
        activate(window);
    }

    // A letter held since before the screen: its repeats (X's pairs) type nothing there within the
    // arming time, and type again after it while it is still held.
    field->clear();
    now += Millis(5000);
    key(QEvent::KeyPress, Qt::Key_A, now);
    ASSERT_EQ(field->text(), "a");
    now += Millis(40);
    noteScreenArrived();
    const Millis heldThrough = now;
    const auto repeatUntil = [&](Millis until) {
        while (now + Millis(40) < until) {
            now += Millis(40);
            key(QEvent::KeyRelease, Qt::Key_A, now);
            key(QEvent::KeyPress, Qt::Key_A, now);
        }
    };
    repeatUntil(heldThrough + armingTime());
    EXPECT_EQ(field->text(), "a") << "a letter held through";
    repeatUntil(heldThrough + armingTime() + Millis(200));
    key(QEvent::KeyRelease, Qt::Key_A, now + Millis(10));
    EXPECT_GT(field->text().size(), 2) << "still held once armed";

    // A name typed at once where the field offers completions: the keys go to the list shown over
    // it, which passes them on, and the Space after a letter types.
    auto* completer = new QCompleter(QStringList{"a b.pdf", "a c.pdf"}, field);
    field->setCompleter(completer);
    field->clear();
    now += Millis(5000);
    noteScreenArrived();
    const Millis shown = now;
    type(Qt::Key_A, shown + Millis(10));
    ASSERT_TRUE(completer->popup()->isVisible());
    now = shown + Millis(50);
    type(Qt::Key_Space, now);
    EXPECT_EQ(field->text(), "a ") << "typed through the completions";
    completer->popup()->hide();
    field->setCompleter(nullptr);

    // A Space as the first key, pressed within the arming time and held past it (X's repeats of a
    // release and a press), types as a letter held does.
    field->clear();
    now += Millis(5000);
    noteScreenArrived();
    const Millis began = now + Millis(50);
    key(QEvent::KeyPress, Qt::Key_Space, began);
    for (Millis held = Millis(40); held < armingTime() + Millis(600); held += Millis(40)) {
        now = began + held;
        key(QEvent::KeyRelease, Qt::Key_Space, now);
        key(QEvent::KeyPress, Qt::Key_Space, now);
    }
    key(QEvent::KeyRelease, Qt::Key_Space, now + Millis(10));
    EXPECT_GT(field->text().size(), 2) << "held from within the arming time";
    EXPECT_EQ(field->text().trimmed(), "");

    // Return on the button clicks it, which brings a screen with the keyboard in a field offering a
    // name; a Space 80 ms after the Return was meant for the button: the name stays. One begun past
    // the arming time after the Return types.
    for (const Millis after : {Millis(80), armingTime()}) {
        SCOPED_TRACE(after.count());
        now += Millis(5000);
        button->setFocus();
        const Millis returned = now;
        type(Qt::Key_Return, returned);
        ASSERT_EQ(pressed, 1) << "Return on a screen shown long since";
        pressed = 0;
        now = returned + Millis(30);
        field->setText("offered");
        field->setFocus();
        field->selectAll();
        noteScreenArrived();
        now = returned + after;
        type(Qt::Key_Space);
        EXPECT_EQ(field->text(), after < armingTime() ? "offered" : " ");
    }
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

// Within the arming time a dialog's mnemonic (Alt and a letter), a message box's letter, Escape
// and a shortcut answer nothing, as Return does (Qt's "… already exists. Do you want to replace
// it?"); once armed, they answer. A mnemonic is timed from its letter: its Alt, held while the
// person looked for the letter, since before the screen came or within its arming time, holds
// nothing back. The letter of a menu bar's menu opens it at once.
TEST_F(PressArmingTest, LettersThatAnswerADialogWaitForItsArmingTime) {
    QDialog dialog(&window);
    auto* layout = new QVBoxLayout(&dialog);
    auto* name = new QLineEdit(&dialog);
    auto* replace = new QPushButton("&Yes", &dialog);
    layout->addWidget(name);
    layout->addWidget(replace);
    QMessageBox box(QMessageBox::Question, "Save", "a.pdf already exists. Do you want to replace it?", QMessageBox::Yes | QMessageBox::No,
                    &window);
    int answered = 0;
    QObject::connect(replace, &QPushButton::clicked, [&] { ++answered; });
    // A button answering a key is drawn pressed at once and clicked a moment later by Qt's timer,
    // which a busy machine can delay as long as it likes: a key that answered is waited for until
    // its click lands, and one that did not leaves no button pressed.
    const auto settleClicks = [&] {
        const auto pressed = [&] {
            return replace->isDown() || box.button(QMessageBox::Yes)->isDown() || box.button(QMessageBox::No)->isDown();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pressed(); }, 30000)) << "a button drawn pressed is never clicked";
    };
    QObject::connect(&box, &QMessageBox::buttonClicked, [&](QAbstractButton* chosen) { answered += chosen == box.button(QMessageBox::Yes); });
    struct Case {
        const char* name;
        QWidget* shown;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<Case> cases{
        {"a mnemonic in a field of a dialog", &dialog, Qt::AltModifier},
        {"a message box's mnemonic", &box, Qt::AltModifier},
        {"a message box's letter", &box, Qt::NoModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answered = 0;
        now += Millis(5000);
        c.shown->show();
        activate(*c.shown);
        if (c.shown == &dialog) {
            name->setFocus();
        }
        const auto answer = [&] {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, c.modifiers);
            settleClicks();
        };
        now += Millis(50);
        answer();
        EXPECT_EQ(answered, 0) << "50 ms after it showed";
        EXPECT_TRUE(c.shown->isVisible());
        now += armingTime();
        answer();
        EXPECT_EQ(answered, 1) << "once armed";
        c.shown->hide();
    }
    // Alt down 200 ms after the box showed, or held since before it, and the letter past the
    // arming time: it answers.
    for (const Millis altAt : {Millis(200), Millis(-300)}) {
        SCOPED_TRACE("Alt down " + std::to_string(altAt.count()) + " ms after the box showed");
        now += Millis(5000);
        answered = 0;
        const Millis shown = now + std::max(Millis(0), -altAt);
        if (altAt < Millis(0)) {
            QTest::simulateEvent(&window, true, Qt::Key_Alt, Qt::NoModifier, QString(), false);
        }
        now = shown;
        box.show();
        activate(box);
        if (altAt >= Millis(0)) {
            now = shown + altAt;
            QTest::simulateEvent(&box, true, Qt::Key_Alt, Qt::NoModifier, QString(), false);
        }
        now = shown + armingTime() + Millis(900);
        QTest::simulateEvent(&box, true, Qt::Key_Y, Qt::AltModifier, "y", false);
        QTest::simulateEvent(&box, false, Qt::Key_Y, Qt::AltModifier, "y", false);
        QTest::simulateEvent(&box, false, Qt::Key_Alt, Qt::AltModifier, QString(), false);
        settleClicks();
        EXPECT_EQ(answered, 1) << "Y 1.3 s after the box showed";
        box.hide();
    }

    // Escape: held as Return is, closing the box once armed.
    now += Millis(5000);
    box.show();
    activate(box);
    const Millis shown = now;
    now = shown + Millis(50);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible()) << "Escape 50 ms after it showed";
    now = shown + armingTime();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible()) << "Escape once armed";

    // The keyboard comes back to the window (whoever brought it): a shortcut is held, the letter of
    // a menu bar's menu opens it at once.
    QMenuBar bar(&window);
    bar.show();
    QMenu* file = bar.addMenu("&File");
    file->addAction("Open…");
    int shortcuts = 0;
    QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &window), &QShortcut::activated, [&] { ++shortcuts; });
    QApplication::setActiveWindow(nullptr);
    now += Millis(5000);
    activate(window);
    button->setFocus();
    const Millis back = now;
    now = back + Millis(100);
    QTest::keyClick(button, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 0) << "Ctrl+O 100 ms after the keyboard came";
    QTest::keyClick(button, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 2000)) << "Alt+F 100 ms after the keyboard came";
    file->hide();
    now = back + armingTime();
    QTest::keyClick(button, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(shortcuts, 1) << "Ctrl+O once armed";
}

// A window is on screen from when the program shows it, not from when the program takes its
// activation: a click or a mnemonic made 50 ms after it showed presses nothing, however late the
// activation is taken (the program held up, or the window manager giving it no keyboard), and so
// does a mnemonic that reaches the window it blocks before it is made active.
TEST_F(PressArmingTest, AWindowIsOnScreenFromWhenItShows) {
    {
        now += Millis(5000);
        window.hide();
        const int before = pressed;
        window.show();
        const Millis shown = now;
        now = shown + Millis(900);
        activate(window);
        button->setFocus();
        click(shown + Millis(50));
        EXPECT_EQ(pressed, before) << "a click made 50 ms after it showed";
    }
    QDialog dialog(&window);
    dialog.setModal(true);
    // Not made active as it shows (a window manager slow to give it the keyboard).
    dialog.setAttribute(Qt::WA_ShowWithoutActivating);
    // The dialog's mnemonic, which Qt's shortcuts find from the window it blocks.
    auto* answer = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_2), &dialog);
    answer->setContext(Qt::ApplicationShortcut);
    int answered = 0;
    QObject::connect(answer, &QShortcut::activated, [&] { ++answered; });
    now += Millis(5000);
    button->setFocus();
    dialog.show();
    const Millis shown = now;
    now = shown + Millis(300);
    QTest::keyClick(button, Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(answered, 0) << "a mnemonic 300 ms after a dialog showed, before it was made active";
    now = shown + armingTime();
    QTest::keyClick(button, Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(answered, 1) << "once armed";
}

// A click is judged by what was in sight where it lands: within the arming time after a part of
// the window came into sight (another program's window over it went), a click there presses
// nothing, one beside it presses at once, and one there presses once the part has been in sight
// the arming time; the window made active at the same moment, by whomever, changes nothing of it.
// A menu of the program takes a click on its entry at once as it shows: it came under the
// person's eyes by the person's own press.
TEST_F(PressArmingTest, AClickIsJudgedByWhatWasInSightWhereItLands) {
    const Millis armed = armingTime();
    auto* beside = new QPushButton("Open…", &window);
    window.layout()->addWidget(beside);
    beside->show();
    int besides = 0;
    QObject::connect(beside, &QPushButton::clicked, [&] { ++besides; });
    for (const bool madeActive : {false, true}) {
        SCOPED_TRACE(madeActive ? "the window made active as the other went" : "the window active already");
        now += Millis(5000);
        if (madeActive) {
            QApplication::setActiveWindow(nullptr);
            now += armed;
        }
        pressed = besides = 0;
        // The other window covered the button alone.
        noteUncovered(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
        const Millis uncovered = now;
        if (madeActive) {
            activate(window);
        }
        EXPECT_FALSE(clicksArmed());
        now = uncovered + Millis(100);
        click();
        EXPECT_EQ(pressed, 0) << "a click 100 ms after the button came into sight";
        now = uncovered + Millis(150);
        click(now, beside);
        EXPECT_EQ(besides, 1) << "a click beside it, 150 ms after";
        now = uncovered + armed + stampResolution;
        EXPECT_TRUE(clicksArmed());
        click();
        EXPECT_EQ(pressed, 1) << "a click there once it has been in sight the arming time";
    }
    // The program's own menu, opened over the button.
    now += Millis(5000);
    QMenu menu(&window);
    int chosen = 0;
    QObject::connect(menu.addAction("Open…"), &QAction::triggered, [&] { ++chosen; });
    menu.popup(button->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    now += Millis(50);
    const QPointF entry = QRectF(menu.actionGeometry(menu.actions().first())).center();
    for (const QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, entry, menu.mapToGlobal(entry), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        event.setTimestamp(stampOf(now));
        QApplication::sendEvent(&menu, &event);
    }
    EXPECT_EQ(chosen, 1) << "a click on the menu's entry 50 ms after it showed";
}

// The program's main thread stopped across another window's close, as xfwm4 closes it: the keyboard
// given to the program's window (FocusIn) 4 ms before the other window's frame, shaped and so told
// in several parts, is unmapped; a click on the button 100 ms after the unmap. All is read at once
// 700 ms later, each part dated by the X server: the click is held all the same, and one past the
// arming time after the unmap acts. (A part read late was forgotten as the next was noted, and the
// click acted.)
TEST_F(PressArmingTest, AClickReadLateAfterAnUncoveringIsJudgedByTheServersTimes) {
    const QRect onTheButton(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect aboveIt = onTheButton.translated(0, -onTheButton.height());
    const QRect belowIt = onTheButton.translated(0, onTheButton.height());
    for (const Millis clickAfter : {Millis(100), armingTime() + stampResolution}) {
        SCOPED_TRACE(clickAfter.count());
        now += Millis(5000);
        pressed = 0;
        move(button);
        QApplication::setActiveWindow(nullptr);
        now += Millis(5000);
        const Millis unmapped = now;
        // Read at once, 700 ms on: the keyboard, then the parts dated by the unmap, then the click.
        now = unmapped + Millis(700);
        activate(window);
        for (const QRect& part : {aboveIt, onTheButton, belowIt}) {
            noteUncovered(part, unmapped);
        }
        click(unmapped + clickAfter);
        EXPECT_EQ(pressed, clickAfter < armingTime() ? 0 : 1);
    }
}

// The X server's account of its windows: a window of another program over the program's window
// that goes, moves off or sinks below it (the program's window raised over it alike) leaves the
// part it stood over (on the screen, and only where the two overlap) in sight, once it has stood
// there 150 ms, in its shape; what stood shorter, or was one of the window manager's passing
// windows, leaves nothing, and so does whatever the program's own windows, or the frames around
// them, do.
TEST(WindowStack, AWindowOfAnotherProgramLeavesWhatItStoodOverLongEnough) {
    using Millis = std::chrono::milliseconds;
    constexpr WindowStack::Id ours = 1, frame = 2, other = 3, menu = 4;
    const QRect window(0, 0, 400, 300);
    const auto stack = [&] {
        WindowStack windows([&](WindowStack::Id id) { return id == ours || id == menu; });
        windows.restack({{ours, window, true}}, Millis(0));
        return windows;
    };
    // The other window moved to `where`, above the program's window or below it.
    const auto moved = [&](WindowStack& windows, const QRect& where, bool above, Millis now) {
        std::vector<WindowStack::Seen> seen{{ours, window, true}, {other, where, true}};
        if (!above) {
            std::swap(seen[0], seen[1]);
        }
        return windows.restack(seen, now);
    };
    const QRect over(100, 100, 200, 100);
    struct Case {
        const char* what;
        QRect where;
        Millis stood;
        std::function<QRegion(WindowStack&, Millis)> goes;
        QRegion left;
    };
    const Case cases[] = {
        {"closed after 200 ms", over, Millis(200), [&](WindowStack& w, Millis t) { return w.gone(other, t); }, QRegion(over)},
        {"unmapped after 200 ms", over, Millis(200), [&](WindowStack& w, Millis t) { return w.unmapped(other, t); }, QRegion(over)},
        {"closed after 150 ms", over, Millis(150), [&](WindowStack& w, Millis t) { return w.gone(other, t); }, QRegion(over)},
        {"closed after 50 ms", over, Millis(50), [&](WindowStack& w, Millis t) { return w.gone(other, t); }, QRegion()},
        {"closed after 149 ms", over, Millis(149), [&](WindowStack& w, Millis t) { return w.gone(other, t); }, QRegion()},
        {"half over the window's corner", QRect(350, 250, 100, 100), Millis(500),
         [&](WindowStack& w, Millis t) { return w.gone(other, t); }, QRegion(350, 250, 50, 50)},
        {"touching the window's edge", QRect(400, 0, 100, 300), Millis(500), [&](WindowStack& w, Millis t) { return w.gone(other, t); },
         QRegion()},
        {"moved 50 px right", over, Millis(500),
         [&](WindowStack& w, Millis t) { return moved(w, over.translated(50, 0), true, t); }, QRegion(100, 100, 50, 100)},
        {"sunk below the window (or the window raised over it)", over, Millis(500), [&](WindowStack& w, Millis t) { return moved(w, over, false, t); },
         QRegion(over)},
        {"circulated to the bottom", over, Millis(500), [&](WindowStack& w, Millis t) { return w.circulated(other, false, t); },
         QRegion(over)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowStack windows = stack();
        EXPECT_TRUE(windows.created(other, c.where, Millis(1000)).isEmpty());
        EXPECT_TRUE(windows.mapped(other, Millis(1000)).isEmpty());
        EXPECT_EQ(c.goes(windows, Millis(1000) + c.stood), c.left);
    }
    // Each change dated by the X server's stamps around it (the last before it, the first after):
    // the window stood from the latest its coming may have been to the earliest its going may have
    // been, whenever the program read them. Around the one number, 150 ms.
    struct Span {
        const char* what;
        WindowStack::When came;
        WindowStack::When went;
        bool left;
    };
    const Span spans[] = {
        {"stood 149 ms, its going read 21 ms late", {Millis(1000), Millis(1000)}, {Millis(1149), Millis(1170)}, false},
        {"stood 150 ms, its going read 20 ms late", {Millis(1000), Millis(1000)}, {Millis(1150), Millis(1170)}, true},
        {"stood 135 ms by the server, its going read 25 ms late (under a compositor)", {Millis(1000), Millis(1002)},
         {Millis(1137), Millis(1162)}, false},
        {"its coming dated between 900 and 1000 ms, gone at 1140 ms", {Millis(900), Millis(1000)}, {Millis(1140), Millis(1140)}, false},
        {"its coming dated between 900 and 1000 ms, gone at 1150 ms", {Millis(900), Millis(1000)}, {Millis(1150), Millis(1150)}, true},
        {"stood 1 s, its going read 700 ms late", {Millis(1000), Millis(1003)}, {Millis(2003), Millis(2700)}, true},
    };
    for (const Span& c : spans) {
        SCOPED_TRACE(c.what);
        WindowStack windows = stack();
        windows.created(other, over, c.came);
        windows.mapped(other, c.came);
        EXPECT_EQ(windows.unmapped(other, c.went), c.left ? QRegion(over) : QRegion());
    }
    {
        SCOPED_TRACE("a switcher mapped with its corner in the middle and centred 5 ms later, gone 300 ms after");
        WindowStack windows = stack();
        const QRect first(200, 150, 184, 125);
        const QRect centred(108, 88, 184, 125);
        windows.created(other, first, Millis(1000));
        windows.mapped(other, Millis(1000));
        EXPECT_TRUE(moved(windows, centred, true, Millis(1005)).isEmpty()) << "what it left as it was centred";
        EXPECT_EQ(windows.unmapped(other, Millis(1305)), QRegion(centred));
    }
    {
        SCOPED_TRACE("the window manager's switcher over the window, gone after 300 ms");
        WindowStack windows([&](WindowStack::Id id) { return id == ours; }, [&](WindowStack::Id id) { return id == other; });
        windows.restack({{ours, window, true}}, Millis(0));
        windows.created(other, over, Millis(1000));
        windows.mapped(other, Millis(1000));
        EXPECT_TRUE(windows.gone(other, Millis(1300)).isEmpty());
    }
    {
        SCOPED_TRACE("a window of the window manager's, found to hold another program's window as it maps, gone after 300 ms");
        WindowStack windows([&](WindowStack::Id id) { return id == ours; }, [&](WindowStack::Id id) { return id == other; });
        windows.restack({{ours, window, true}}, Millis(0));
        windows.created(other, over, Millis(1000));
        EXPECT_TRUE(windows.isPassing(other));
        windows.holdsClient(other, Millis(1000));
        EXPECT_FALSE(windows.isPassing(other));
        windows.mapped(other, Millis(1000));
        EXPECT_EQ(windows.unmapped(other, Millis(1300)), QRegion(over)) << "a frame, as any other program's window";
    }
    {
        SCOPED_TRACE("a wireframe around the window (shaped to its outline), gone after 300 ms");
        WindowStack windows = stack();
        const QRegion outline = QRegion(window) - QRegion(window.adjusted(5, 5, -5, -5));
        windows.created(other, window, Millis(1000));
        windows.reshaped(other, outline, Millis(1000));
        windows.mapped(other, Millis(1000));
        EXPECT_EQ(windows.gone(other, Millis(1300)), outline);
    }
    {
        SCOPED_TRACE("moved 10 px right after a long while, closed 50 ms after");
        WindowStack windows = stack();
        windows.created(other, over, Millis(1000));
        windows.mapped(other, Millis(1000));
        EXPECT_EQ(moved(windows, over.translated(10, 0), true, Millis(3000)), QRegion(100, 100, 10, 100));
        EXPECT_EQ(windows.gone(other, Millis(3050)), QRegion(over.translated(10, 0)) - QRegion(300, 100, 10, 100))
            << "only what it stood over before it moved has stood long enough";
    }
    {
        SCOPED_TRACE("the program's menu over its window, and a frame around its dialog");
        WindowStack windows = stack();
        windows.created(menu, over, Millis(1000));
        windows.mapped(menu, Millis(1000));
        EXPECT_TRUE(windows.gone(menu, Millis(3000)).isEmpty());
        windows.created(frame, over, Millis(4000));
        windows.markOwn(frame, Millis(4000));
        windows.mapped(frame, Millis(4000));
        EXPECT_TRUE(windows.isOwn(frame));
        EXPECT_TRUE(windows.unmapped(frame, Millis(6000)).isEmpty());
    }
    {
        SCOPED_TRACE("another window over the program's dialog's frame: the dialog closed, then that window");
        WindowStack windows = stack();
        windows.created(frame, over, Millis(1000));
        windows.markOwn(frame, Millis(1000));
        windows.mapped(frame, Millis(1000));
        const QRect onTheDialog(150, 120, 60, 40);
        windows.created(other, onTheDialog, Millis(2000));
        windows.mapped(other, Millis(2000));
        EXPECT_TRUE(windows.unmapped(frame, Millis(3000)).isEmpty());
        EXPECT_EQ(windows.gone(other, Millis(3500)), QRegion(onTheDialog)) << "it stood over the window below the dialog since it went";
    }
}

// The X server's pixels in Qt's coordinates, each screen at its own ratio from its top left corner
// (which Qt keeps where X has it); a part off every screen stays as X has it.
TEST(WindowStack, UncoveredPartsAreScaledByTheRatioOfTheScreenTheyAreOn) {
    const std::vector<ScreenPixels> one{{QRect(0, 0, 2560, 1800), 2.0}};
    const std::vector<ScreenPixels> two{{QRect(0, 0, 1280, 900), 1.0}, {QRect(1280, 0, 2560, 1800), 2.0}};
    struct Case {
        const char* what;
        std::vector<ScreenPixels> screens;
        QRegion native;
        QRegion expected;
    };
    const Case cases[] = {
        {"one screen at ratio 1", {{QRect(0, 0, 1280, 900), 1.0}}, QRect(100, 100, 200, 50), QRect(100, 100, 200, 50)},
        {"one screen at ratio 2", one, QRect(200, 100, 400, 60), QRect(100, 50, 200, 30)},
        {"one screen at ratio 1.25", {{QRect(0, 0, 1600, 1125), 1.25}}, QRect(100, 100, 200, 50), QRect(80, 80, 160, 40)},
        {"the left of two screens, at ratio 1", two, QRect(100, 100, 200, 50), QRect(100, 100, 200, 50)},
        {"the right of two screens, at ratio 2 from its corner", two, QRect(1480, 100, 400, 60), QRect(1380, 50, 200, 30)},
        {"across both", two, QRect(1180, 100, 200, 60), QRegion(QRect(1180, 100, 100, 60)) + QRect(1280, 50, 50, 30)},
        {"off every screen", one, QRect(3000, 2000, 10, 10), QRect(3000, 2000, 10, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QRegion scaled;
        for (const QRect& area : inQtCoordinates(c.native, c.screens)) {
            scaled += area;
        }
        EXPECT_EQ(scaled, c.expected);
    }
}

// The desktop's double-click interval as XSETTINGS gives it: the integer Net/DoubleClickTime among
// settings of every type, in either byte order; nothing from a value cut short or of another name.
TEST(Xsettings, TheDoubleClickTimeIsReadFromTheSettings) {
    for (const bool msbFirst : {false, true}) {
        SCOPED_TRACE(msbFirst ? "most significant byte first" : "least significant byte first");
        const auto card = [&](std::uint32_t value, int size) {
            QByteArray bytes;
            for (int i = 0; i < size; ++i) {
                bytes.append(static_cast<char>((value >> (8 * (msbFirst ? size - 1 - i : i))) & 0xff));
            }
            return bytes;
        };
        const auto entry = [&](int type, const QByteArray& name, const QByteArray& value) {
            QByteArray padded = name;
            padded.append(QByteArray((4 - name.size() % 4) % 4, '\0'));
            return QByteArray(1, static_cast<char>(type)) + QByteArray(1, '\0') + card(static_cast<std::uint32_t>(name.size()), 2) + padded +
                   card(3, 4) + value;
        };
        const auto settings = [&](const std::vector<QByteArray>& entries) {
            QByteArray all = QByteArray(1, msbFirst ? 1 : 0) + QByteArray(3, '\0') + card(7, 4) + card(static_cast<std::uint32_t>(entries.size()), 4);
            for (const QByteArray& e : entries) {
                all += e;
            }
            return all;
        };
        const QByteArray theme = entry(1, "Net/ThemeName", card(7, 4) + QByteArray("Adwaita\0", 8));
        const QByteArray colour = entry(2, "Gtk/Colour", QByteArray(8, '\x7f'));
        const QByteArray all = settings({theme, colour, entry(0, "Net/DoubleClickTimeout", card(1, 4)), entry(0, "Net/DoubleClickTime", card(900, 4))});
        EXPECT_EQ(xsettingsInteger(all, "Net/DoubleClickTime"), 900);
        EXPECT_EQ(xsettingsInteger(all, "Net/DoubleClickTimeout"), 1);
        EXPECT_EQ(xsettingsInteger(all, "Net/CursorBlinkTime"), std::nullopt);
        EXPECT_EQ(xsettingsInteger(all.left(all.size() - 2), "Net/DoubleClickTime"), std::nullopt) << "cut short";
        EXPECT_EQ(xsettingsInteger(settings({theme}).left(20), "Net/DoubleClickTime"), std::nullopt) << "cut short in a name";
    }
}

// The X server's times that date another window's coming and going: an input's and a property's
// change, never a crossing or focus change, which the server makes as a window goes with the time
// of the last input or change it dated (under wmaker the program, stopped across another window's
// close, read the crossing into its window as the first stamp after the close, 52 ms before it).
TEST(X11Events, OnlyTheTimesOfInputsAndPropertyChangesDateTheWindows) {
    constexpr std::uint8_t input = 131;
    const auto event = [](std::uint8_t type, int timeAt, std::uint32_t time, std::uint8_t extension = 0, std::uint16_t inputType = 0) {
        std::array<char, 32> bytes{};
        bytes[0] = static_cast<char>(type);
        bytes[1] = static_cast<char>(extension);
        std::memcpy(bytes.data() + 8, &inputType, sizeof inputType);
        std::memcpy(bytes.data() + timeAt, &time, sizeof time);
        return bytes;
    };
    struct Case {
        const char* what;
        std::array<char, 32> bytes;
        std::optional<std::uint32_t> time;
    };
    const Case cases[] = {
        {"a key pressed", event(2, 4, 1000), 1000},
        {"a button pressed", event(4, 4, 1001), 1001},
        {"the pointer moved", event(6, 4, 1002), 1002},
        {"a property changed", event(28, 12, 1003), 1003},
        {"the pointer came into a window", event(7, 4, 950), std::nullopt},
        {"the pointer left a window", event(8, 4, 950), std::nullopt},
        {"a property change a client sent", event(28 | 0x80, 12, 1004), std::nullopt},
        {"a selection given, its time the client's", event(31, 4, 1005), std::nullopt},
        {"XInput's button pressed", event(35, 12, 1006, input, 4), 1006},
        {"XInput's raw button pressed", event(35, 12, 1007, input, 15), 1007},
        {"XInput's raw motion", event(35, 12, 1008, input, 17), 1008},
        {"XInput's pointer came into a window", event(35, 12, 950, input, 7), std::nullopt},
        {"XInput's keyboard came to a window", event(35, 12, 950, input, 9), std::nullopt},
        {"another extension's event", event(35, 12, 1009, input + 1, 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serverTimeOf(c.bytes.data(), input), c.time);
    }
    EXPECT_EQ(serverTimeOf(event(35, 12, 1006, input, 4).data(), std::nullopt), std::nullopt) << "without XInput";
}

// A keystroke that acted on one screen acts on no other: the screen it brought (its keyboard on a
// default button, or a shortcut of its own for the same key) takes none of its repeats, its release
// or the shortcut it also matches, whatever the key; the key pressed again there acts.
TEST_F(PressArmingTest, AKeystrokeThatActedActsOnNoOtherScreen) {
    const Millis armed = armingTime();
    auto* first = new QPushButton("Plan signatures…", &window);
    window.layout()->addWidget(first);
    first->show();
    int turned = 0;
    // The screen turns: its keyboard on the default button, which Return and Space would press.
    const auto turn = [&] {
        ++turned;
        noteScreenArrived();
        button->setFocus(Qt::OtherFocusReason);
    };
    QObject::connect(first, &QPushButton::clicked, turn);
    int shortcuts = 0;
    std::vector<std::unique_ptr<QShortcut>> held;
    for (const QKeySequence& sequence : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_N)}) {
        held.push_back(std::make_unique<QShortcut>(sequence, &window));
        QObject::connect(held.back().get(), &QShortcut::activated, [&] {
            // The first turns the screen, the same key's shortcut there counts.
            if (++shortcuts == 1) {
                turn();
            }
        });
    }
    const auto send = [&](QEvent::Type type, Qt::Key k, Qt::KeyboardModifiers modifiers, Millis made, bool repeat) {
        QKeyEvent event(type, k, modifiers, modifiers & Qt::ControlModifier ? QString() : textOf(k), repeat);
        event.setTimestamp(stampOf(made));
        QApplication::sendEvent(QApplication::focusWidget()->window()->windowHandle(), &event);
    };
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool byButton; // pressed on a focused button, else by a shortcut
        Millis heldFor;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true, Millis(10)},
        {"Return held 120 ms", Qt::Key_Return, Qt::NoModifier, true, Millis(120)},
        {"Space", Qt::Key_Space, Qt::NoModifier, true, Millis(10)},
        {"Return held past the arming time", Qt::Key_Return, Qt::NoModifier, true, armed + Millis(600)},
        {"Escape held", Qt::Key_Escape, Qt::NoModifier, false, armed + Millis(600)},
        {"Ctrl+N held", Qt::Key_N, Qt::ControlModifier, false, armed + Millis(600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now += 2 * armed; // the screen long seen
        turned = 0;
        shortcuts = 0;
        pressed = 0;
        first->setFocus(Qt::TabFocusReason);
        const Millis made = now;
        send(QEvent::KeyPress, c.key, c.modifiers, made, false);
        if (c.key == Qt::Key_Space) {
            now = made + c.heldFor;
            send(QEvent::KeyRelease, c.key, c.modifiers, now, false);
        }
        ASSERT_EQ(turned, 1) << "the keystroke acts on the screen it was made for";
        // The window system's repeats while it is held (X's: a release and a press at one time),
        // then its release: all on the screen it brought.
        for (Millis at = made + Millis(30); c.key != Qt::Key_Space && at < made + c.heldFor; at += Millis(30)) {
            now = at;
            send(QEvent::KeyRelease, c.key, c.modifiers, at, true);
            send(QEvent::KeyPress, c.key, c.modifiers, at, true);
        }
        if (c.key != Qt::Key_Space) {
            now = made + c.heldFor;
            send(QEvent::KeyRelease, c.key, c.modifiers, now, false);
        }
        EXPECT_EQ(pressed, 0) << "the default button the new screen put the keyboard on";
        EXPECT_EQ(shortcuts, c.byButton ? 0 : 1) << "the same key's shortcut on the new screen";
        EXPECT_EQ(turned, 1);
        // Pressed again once the screen has been seen: it acts.
        now += armed + Millis(10);
        if (c.byButton) {
            type(c.key);
            EXPECT_EQ(pressed, 1);
        } else {
            send(QEvent::KeyPress, c.key, c.modifiers, now, false);
            send(QEvent::KeyRelease, c.key, c.modifiers, now + Millis(20), false);
            EXPECT_EQ(shortcuts, 2);
        }
    }
    // A Space pressed before a screen arrives and let go on it, the keyboard kept on its button (the
    // person's own, as a review arrives under a Cancel Tab reached): it presses nothing there.
    now += 2 * armed;
    pressed = 0;
    button->setFocus(Qt::TabFocusReason);
    key(QEvent::KeyPress, Qt::Key_Space, now);
    now += Millis(60);
    noteScreenArrived();
    now += Millis(60);
    key(QEvent::KeyRelease, Qt::Key_Space, now);
    EXPECT_EQ(pressed, 0);
    EXPECT_FALSE(button->isDown());
}

// A Return that clicked a button, on it or by the button's own Return shortcut, clicks nothing more,
// whether or not a screen's arrival has been told yet (a step that moves the keyboard to another
// button before its screen is built): not the same press seen again (passed on to a parent, or
// delivered anew to where the keyboard went), not a repeat the window system leaves unmarked (X's
// release and press at one time), nor its release; the key pressed again acts.
TEST_F(PressArmingTest, AReturnThatClickedClicksNothingMore) {
    const Millis armed = armingTime();
    auto* first = new QPushButton("Plan signatures…", &window);
    // The window's default action, drawn as such, with Return as its shortcut.
    first->setShortcut(QKeySequence(Qt::Key_Return));
    window.layout()->addWidget(first);
    first->show();
    // A control that takes the keyboard but not Return (a page): the shortcut's.
    auto* page = new QWidget(&window);
    page->setFocusPolicy(Qt::StrongFocus);
    window.layout()->addWidget(page);
    page->show();
    int firsts = 0;
    // The click puts the keyboard on the default button of what it opens, no arrival told.
    QObject::connect(first, &QPushButton::clicked, [&] {
        ++firsts;
        button->setFocus(Qt::OtherFocusReason);
    });
    const auto send = [&](QEvent::Type type, Millis made, QObject* to = nullptr) {
        QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, "\r");
        event.setTimestamp(stampOf(made));
        QApplication::sendEvent(to ? to : QApplication::focusWidget()->window()->windowHandle(), &event);
    };
    const struct {
        const char* name;
        std::function<void(Millis)> after; // what comes of the press once it clicked
    } cases[] = {
        {"the same press delivered to where the keyboard went", [&](Millis made) { send(QEvent::KeyPress, made); }},
        {"the same press passed on to the window", [&](Millis made) { send(QEvent::KeyPress, made, &window); }},
        {"an unmarked repeat",
         [&](Millis made) {
             now = made + Millis(40);
             send(QEvent::KeyRelease, now);
             send(QEvent::KeyPress, now);
         }},
    };
    enum class By { focus, shortcut, drawnDefault };
    for (const auto& c : cases) {
        for (const By by : {By::focus, By::shortcut, By::drawnDefault}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(by == By::focus      ? "on the button"
                         : by == By::shortcut ? "by its shortcut"
                                              : "as the window's default, from a widget that takes no Return");
            // As the window's default the button takes Return come up to the window unclaimed.
            first->setShortcut(by != By::drawnDefault ? QKeySequence(Qt::Key_Return) : QKeySequence());
            first->setDefault(by == By::drawnDefault);
            button->setDefault(by != By::drawnDefault);
            now += 2 * armed;
            firsts = 0;
            pressed = 0;
            (by == By::focus ? static_cast<QWidget*>(first) : page)->setFocus(Qt::TabFocusReason);
            const Millis made = now;
            send(QEvent::KeyPress, made);
            // A shortcut clicks once its button has been drawn pressed a moment.
            ASSERT_TRUE(QTest::qWaitFor([&] { return firsts > 0; }));
            ASSERT_EQ(firsts, 1);
            ASSERT_EQ(QApplication::focusWidget(), button);
            c.after(made);
            now += Millis(60);
            send(QEvent::KeyRelease, now);
            EXPECT_EQ(pressed, 0) << "the button the click put the keyboard on";
            EXPECT_EQ(firsts, 1);
            now += Millis(100);
            type(Qt::Key_Return);
            EXPECT_EQ(pressed, 1) << "Return pressed again";
        }
    }
}

} // namespace
} // namespace tesk::app
