#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/kit/WindowPlacement.hpp"
#include "app/widgets/settings/AboutPanel.hpp"
#include "app/widgets/settings/ManualWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk::app {
namespace {

// Each window opens whole on the screen of the document window (the offscreen one is 800 × 600,
// smaller than the windows would like), and its least size fits a 960 × 540 screen with a frame;
// one the person placed whole keeps its place.
TEST(MainWindowTest, EveryWindowOpensWholeOnTheScreenOfTheDocumentWindow) {
    MainWindow document(mainWindowScreen(), [](const std::string&) {});
    placeWholeOnScreen(document);
    document.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));
    const QRect free = document.screen()->availableGeometry();
    EXPECT_TRUE(free.contains(document.frameGeometry())) << "the document window";
    std::unique_ptr<ManualWindow> manual;
    showManualWindow(manual, [] { return std::optional<ManualDocument>(); }, nullptr, &document);
    AboutPanel about(aboutPanelContent(), &document);
    showWholeBeside(about, &document);
    QWidget placed;
    placed.setMinimumSize(200, 200);
    placed.resize(300, 300);
    placed.move(free.topLeft() + QPoint(20, 20));
    showWholeBeside(placed, &document);
    for (QWidget* window : std::initializer_list<QWidget*>{&document, manual.get(), &about, &placed}) {
        SCOPED_TRACE(window->objectName().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(free.contains(window->frameGeometry()));
        EXPECT_LE(window->minimumSizeHint().expandedTo(window->minimumSize()).height(), smallestScreenHeight - usualFrameHeight);
        EXPECT_LE(window->minimumSizeHint().expandedTo(window->minimumSize()).width(), smallestScreenWidth - usualFrameWidth);
    }
    EXPECT_EQ(placed.pos(), free.topLeft() + QPoint(20, 20));
}

// Where the compositor draws the frames and tells the program nothing of them (sway; here a
// document window without a frame), a window opened beside it still leaves room for a title bar:
// sized to the whole screen, its frame would reach below it.
TEST(MainWindowTest, AWindowLeavesRoomForAFrameTheProgramIsNotToldOf) {
    MainWindow document(mainWindowScreen(), [](const std::string&) {});
    document.setWindowFlag(Qt::FramelessWindowHint);
    placeWholeOnScreen(document);
    document.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));
    ASSERT_EQ(document.frameGeometry(), document.geometry()) << "no frame is told";
    const QRect free = document.screen()->availableGeometry();
    AboutPanel about(aboutPanelContent(), &document);
    about.resize(about.width(), 2 * free.height());
    showWholeBeside(about, &document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_LE(about.height(), free.height() - usualFrameHeight);
}

// A window put partly off the screen before it is first shown is placed whole (a part on the
// screen is not the whole); once placed, a window shown again stays where the person put it,
// even partly off the screen, rather than being placed anew.
TEST(MainWindowTest, AWindowIsPlacedWholeOnceAndThenKeepsWhereThePersonPutIt) {
    MainWindow document(mainWindowScreen(), [](const std::string&) {});
    placeWholeOnScreen(document);
    document.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));
    const QRect free = document.screen()->availableGeometry();

    QWidget partly;
    partly.resize(300, 200);
    partly.move(free.right() - 100, free.top() + 40);
    showWholeBeside(partly, &document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&partly));
    EXPECT_TRUE(free.contains(partly.frameGeometry())) << "placed at " << partly.x() << "," << partly.y();

    QWidget shownAgain;
    shownAgain.resize(300, 200);
    showWholeBeside(shownAgain, &document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownAgain));
    const QPoint put = free.bottomRight() - QPoint(120, 80);
    shownAgain.move(put);
    shownAgain.hide();
    showWholeBeside(shownAgain, &document);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownAgain));
    EXPECT_EQ(shownAgain.pos(), put) << "shown again at " << shownAgain.x() << "," << shownAgain.y();
}

TEST(MainWindowTest, ShowsTheScreenAndItsShortcutFiresOffscreen) {
    std::vector<std::string> chosen;
    MainWindow window(mainWindowScreen(), [&](const std::string& id) { chosen.push_back(id); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), "Tesk");
    EXPECT_EQ(window.objectName(), "tesk-main");
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
    window.resize(100, 100);
    EXPECT_GE(window.width(), 720);
    EXPECT_GE(window.height(), 480);
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_TRUE(window.centralWidget()->findChildren<QWidget*>().isEmpty()) << "the placeholder is empty";

    QAction* quit = window.commandAction("quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
    QSignalSpy triggered(quit, &QAction::triggered);
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 1) << "a window shortcut fires on the offscreen platform";
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));

    EXPECT_TRUE(controlsWithoutAccessibleName(window).empty());
}

// Quit is the program's command: Ctrl+Q in another of its windows (the settings, the manual)
// quits as it does in the document window.
TEST(MainWindowTest, QuitWorksFromTheProgramsOtherWindows) {
    std::vector<std::string> chosen;
    MainWindow window(mainWindowScreen(), [&](const std::string& id) { chosen.push_back(id); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget settings;
    settings.setObjectName("tesk-settings");
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    QTest::keyClick(&settings, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));
    // The document window's own commands stay its own.
    QTest::keyClick(&settings, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit"}));
}

// Closing the document window is quitting: another window of the program open beside it (the
// settings, the manual) closes too and the event loop ends, so nothing goes on unseen.
TEST(MainWindowTest, ClosingTheWindowShutsTheProgramDownWithItsOtherWindows) {
    MainWindow window(mainWindowScreen(), [](const std::string&) {});
    window.setShutDown([] { QApplication::quit(); });
    QWidget settings; // a window of its own, as the settings window is
    window.show();
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    QTimer::singleShot(0, &window, [&] { window.close(); });
    // Only a guard: the shut-down takes a few turns of the loop.
    QTimer::singleShot(20000, &window, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop ran on after the window closed";
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(settings.isVisible());
}

} // namespace
} // namespace tesk::app
