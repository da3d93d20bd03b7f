/*
 * Checks how a failure's text reaches the user, first in the view alone and then in the dialog
 * that a presenter opens for it. The view tests build an ErrorRecoveryView straight from a
 * presentation and look its parts up by object name, so those names are part of what is tested.
 * The sheet tests go through the fixture's shared failure binding instead: setting it makes the
 * presenter open or replace a sheet, and clearing it, by the owner or by the sheet's own controls,
 * closes the sheet. The expected strings are English, so the language is set before each test.
 */
#include "app/widgets/kit/ErrorRecoveryView.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskLocalization.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

QStringList texts(const QList<QLabel*>& labels) {
    QStringList out;
    for (const QLabel* label : labels) {
        out << label->text();
    }
    return out;
}

// The default explanation holds bold tags and the last two steps are equal, so a label that
// rendered markup or a list that dropped duplicates would fail the tests below.
TeskErrorPresentation timedOut(std::string explanation = "The authority at <b>tsa</b>.example gave no answer.") {
    return TeskErrorPresentation("The time-stamp authority did not answer", std::move(explanation),
                                 "The signature was made and verified. It is in memory and in no file yet.",
                                 {"Ask the authority again.", "Check your network connection.", "Check your network connection."},
                                 "timestamp.tsp-timed-out", true);
}

class ErrorRecoveryViewTest : public testing::Test {
protected:
    void SetUp() override { teskSetPreferredLanguages({"en"}); }
    void TearDown() override { teskSetPreferredLanguages({}); }

    ChangeGroup changes;
    // Built from `changes`, so it has to stay declared after it: members are initialised in
    // declaration order.
    FailureBinding failure{changes, std::nullopt};
};

TEST_F(ErrorRecoveryViewTest, ShowsOnlyTheRowsThePresentationHasAllAsPlainText) {
    struct Case {
        TeskErrorPresentation presentation;
        QStringList steps;
        bool preserved;
    };
    const std::vector<Case> cases{
        {TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user), {}, false},
        // Equal steps both show, in the list's order.
        {timedOut(), {"Ask the authority again.", "Check your network connection.", "Check your network connection."}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presentation.supportCode());
        ErrorRecoveryView view(c.presentation);
        EXPECT_EQ(view.accessibleName(), toQString(c.presentation.title()));
        EXPECT_EQ(view.findChild<QLabel*>("title")->text(), toQString(c.presentation.title()));
        EXPECT_EQ(view.findChild<QLabel*>("explanation")->text(), toQString(c.presentation.explanation()));
        EXPECT_EQ(view.findChild<QLabel*>("support-code")->text(), toQString(c.presentation.supportCode()));
        // The row must be absent, not just empty, when there is nothing to tell: a cancelled
        // presentation has to give no such label at all.
        EXPECT_EQ(view.findChild<QLabel*>("preserved-work") != nullptr, c.preserved);
        QWidget* recovery = view.findChild<QWidget*>("recovery");
        EXPECT_EQ(recovery != nullptr, !c.steps.isEmpty());
        // Null for the cancelled case, which has no steps; the check above has already compared
        // its absence with the expected list.
        if (recovery) {
            EXPECT_EQ(recovery->accessibleName(), "What you can do");
            EXPECT_EQ(texts(recovery->findChildren<QLabel*>("recovery-step")), c.steps);
        }
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) { // not a symbol
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
        }
        EXPECT_TRUE(controlsWithoutAccessibleName(view).empty());
    }
}

TEST_F(ErrorRecoveryViewTest, CopyReplacesTheClipboardWithTheWholeMessageLowerCased) {
    for (const auto& presentation : {TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user), timedOut()}) {
        auto* old = new QMimeData;
        // Rich text is put there first so that a copy which only added its text would leave an
        // HTML format behind and fail the formats check. The clipboard takes ownership of the
        // object.
        old->setHtml("<p>earlier</p>");
        QApplication::clipboard()->setMimeData(old);
        ErrorRecoveryView view(presentation);
        view.findChild<QToolButton*>("copy-message")->click();
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
        EXPECT_EQ(copied->text(), toQString(presentation.clipboardText()).toLower());
    }
    // The clipboard still holds the last presentation of the loop, timedOut(), so this spells out
    // the layout: title, explanation, preserved work, one dashed line for each step, then the
    // support code.
    EXPECT_EQ(QApplication::clipboard()->text(), "the time-stamp authority did not answer\n"
                                                 "the authority at <b>tsa</b>.example gave no answer.\n"
                                                 "the signature was made and verified. it is in memory and in no file yet.\n"
                                                 "- ask the authority again.\n"
                                                 "- check your network connection.\n"
                                                 "- check your network connection.\n"
                                                 "tesk support code: timestamp.tsp-timed-out");
}

TEST_F(ErrorRecoveryViewTest, TheSheetIsWindowModalKeyedByThePresentationAndClosedByClearingIt) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    ErrorSheetPresenter presenter(failure, window);
    EXPECT_EQ(presenter.sheet(), nullptr);

    failure.set(TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user));
    // A QPointer turns null if the dialog is deleted, so the later comparisons never touch a
    // dangling pointer.
    QPointer<QDialog> first = presenter.sheet();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->width(), 460);
    EXPECT_GE(first->height(), 240);
    EXPECT_EQ(first->minimumHeight(), 240);

    // An equal failure again is no change; another one replaces the sheet.
    failure.set(TeskErrorPresentation::cancelled(TeskCancellationError::Origin::user));
    EXPECT_EQ(presenter.sheet(), first);
    failure.set(timedOut());
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_NE(presenter.sheet(), first);
    EXPECT_EQ(presenter.sheet()->property("presentation").toString(), toQString(failure->value().id()));

    // "OK", Return and Escape each clear the failure, which closes the sheet.
    const std::vector<std::function<void(QDialog&)>> closings{
        [](QDialog& sheet) { sheet.findChild<QPushButton*>("ok")->click(); },
        [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Return); },
        [](QDialog& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); },
    };
    for (std::size_t i = 0; i < closings.size(); ++i) {
        SCOPED_TRACE(i);
        // Each round sets a failure anew because the round before cleared it, and its text differs
        // from the one already showing when the loop starts.
        failure.set(timedOut("Attempt " + std::to_string(i)));
        QPointer<QDialog> sheet = presenter.sheet();
        ASSERT_NE(sheet, nullptr);
        closings[i](*sheet);
        EXPECT_FALSE(failure->has_value());
        EXPECT_EQ(presenter.sheet(), nullptr);
        // Holds whether the sheet was deleted at once or only hidden to be deleted later.
        EXPECT_FALSE(sheet && sheet->isVisible());
    }

    // Cleared by its owner, the sheet closes too.
    failure.set(timedOut());
    QPointer<QDialog> sheet = presenter.sheet();
    failure.set(std::nullopt);
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_FALSE(sheet && sheet->isVisible());
}

TEST_F(ErrorRecoveryViewTest, ALongMessageWrapsInsideTheWidthAndScrollsAboveTheOkRow) {
    QWidget window;
    window.show();
    std::string explanation;
    // 80 sentences of 61 characters make 4880, far more than a 460 pixel wide sheet can show
    // without scrolling.
    for (int i = 0; i < 80; ++i) {
        explanation += "The authority gave no answer within the time allowed for it. ";
    }
    // Set before the presenter exists, unlike in the test above: the presenter must also show a
    // failure it finds already there when it is built.
    failure.set(timedOut(explanation));
    ErrorSheetPresenter presenter(failure, window);
    QDialog* sheet = presenter.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->width(), 460);
    auto* scroll = sheet->findChild<QScrollArea*>("failure-scroll");
    EXPECT_LE(scroll->widget()->width(), 460);
    // A maximum above zero means that the content is taller than the viewport.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QPushButton* ok = sheet->findChild<QPushButton*>("ok");
    EXPECT_TRUE(ok->isVisible());
    // Both edges of the button are mapped into the sheet's coordinates: its bottom must lie within
    // the sheet and its top no higher than the scroll area's last row, so a long message cannot
    // push it out or cover it.
    EXPECT_LE(ok->mapTo(sheet, QPoint(0, ok->height())).y(), sheet->height());
    EXPECT_GE(ok->mapTo(sheet, QPoint(0, 0)).y(), scroll->geometry().bottom());
}

} // namespace
} // namespace tesk::app
