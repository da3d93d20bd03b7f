#include "app/widgets/document/MainWindow.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QAction>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk::app {
namespace {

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

} // namespace
} // namespace tesk::app
