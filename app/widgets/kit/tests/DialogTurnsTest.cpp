#include "app/widgets/kit/DialogTurns.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

QMessageBox* question(QWidget& window, const char* name) {
    auto* box = new QMessageBox(QMessageBox::Question, name, name, QMessageBox::NoButton, &window);
    box->setObjectName(name);
    box->setDefaultButton(box->addButton(QMessageBox::Ok));
    box->addButton(QMessageBox::Cancel);
    return box;
}

// A dialog deleted while it is open (its owner went) sends no `finished`: its turn passes all the
// same, and the next one opens as the active window with the keyboard on its default button.
TEST(DialogTurnsTest, ADialogDeletedWhileOpenPassesTheTurn) {
    QWidget window;
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPointer<QMessageBox> first = question(window, "first");
    QPointer<QMessageBox> second = question(window, "second");
    openInTurn(*first);
    openInTurn(*second);
    QApplication::processEvents();
    ASSERT_TRUE(first->isVisible());
    ASSERT_FALSE(second->isVisible());
    ASSERT_TRUE(waitsForTurn(*second));

    delete first.data();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second && second->isVisible(); }, 2000)) << "the second waits for a dialog that is gone";
    EXPECT_FALSE(waitsForTurn(*second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == second; }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), defaultButton(*second));
}

} // namespace
} // namespace tesk::app
