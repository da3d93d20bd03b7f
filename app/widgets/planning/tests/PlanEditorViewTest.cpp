#include "app/widgets/planning/PlanEditorView.hpp"

#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/planning/PlanRowView.hpp"
#include "app/widgets/planning/PlanViewKit.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tesk::app {
namespace {

using testing_support::PlanFixture;

class PlanEditorViewTest : public testing::Test {
protected:
    std::unique_ptr<PlanEditorView> editor() {
        auto view = std::make_unique<PlanEditorView>(*f.plan, nullptr, nullptr);
        view->resize(420, 900);
        view->show();
        return view;
    }
    PlanFixture f;
};

TEST_F(PlanEditorViewTest, TypingIntoAFieldOfAThreeRowPlanKeepsFocusCursorAndRows) {
    f.plan->addRow();
    f.plan->addRow();
    for (std::size_t i = 0; i < 3; ++i) {
        f.plan->setRowVisible(true, f.id(i));
    }
    auto view = editor();
    QApplication::setActiveWindow(view.get());
    const std::vector<PlanRowView*> before = view->rows();
    ASSERT_EQ(before.size(), 3u);

    for (const bool capacity : {true, false}) {
        SCOPED_TRACE(capacity ? "capacity" : "reason");
        PlanRowView* second = view->rows()[1];
        QLineEdit* field = capacity ? second->capacityField() : second->reasonField();
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        const QString typed = "Director of ACME";
        for (int i = 0; i < typed.size(); ++i) {
            QTest::keyClick(field, typed[i].toLatin1());
            EXPECT_EQ(field->text(), typed.left(i + 1));
            EXPECT_EQ(field->cursorPosition(), i + 1);
            EXPECT_TRUE(field->hasFocus());
        }
        EXPECT_EQ(capacity ? f.plan->capacityText(f.id(1)) : f.plan->reasonText(f.id(1)), typed.toStdString());
        EXPECT_EQ(view->rows(), before) << "no row was rebuilt";

        // The cursor in the middle stays there when the same text comes back from the model,
        // and when another row's edit re-renders every row.
        field->setCursorPosition(3);
        if (capacity) {
            f.plan->setCapacityText(typed.toStdString(), f.id(1));
        } else {
            f.plan->setReason(typed.toStdString(), f.id(1));
        }
        f.plan->setReason("Approved", f.id(2));
        EXPECT_EQ(field->cursorPosition(), 3);
        EXPECT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), "Diector of ACME");
        EXPECT_EQ(field->cursorPosition(), 2);
    }
}

// Read alone, as Tab reaches them, a row's buttons say which signature they belong to, and its
// pickers are read by their labels (on Linux a combo box's own name is its value).
TEST_F(PlanEditorViewTest, RowControlsNameTheirSignatureAndPickersTheirLabels) {
    f.plan->addRow();
    f.choose(1, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        f.plan->setRowVisible(true, f.id(i));
    }
    auto view = editor();
    const struct {
        std::size_t row;
        const char* object;
        const char* name;
    } cases[] = {
        {0, "choose-certificate", "Choose a certificate for signature 1"},
        {1, "choose-certificate", "Change the certificate of signature 2"},
        {0, "reason-presets", "Reason presets for signature 1"},
        {1, "reason-presets", "Reason presets for signature 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = view->rows()[c.row]->findChild<QWidget*>(c.object);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).toStdString(), c.name);
    }
    for (const auto& [object, label] : {std::pair{"level", "Level"}, std::pair{"authority", "Time-stamp authority"}}) {
        SCOPED_TRACE(object);
        QWidget* picker = view->rows()[1]->findChild<QWidget*>(object);
        ASSERT_NE(picker, nullptr);
        const auto labels = QAccessible::queryAccessibleInterface(picker)->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.front().first->text(QAccessible::Name).toStdString(), label);
    }
}

// The plan opens with the keyboard where a person starts: the Choose… of the first row without a
// certificate, else "Review and sign…" once the plan can be signed.
TEST_F(PlanEditorViewTest, ThePlanOpensWithTheKeyboardOnItsFirstStep) {
    f.plan->addRow();
    const struct {
        const char* name;
        std::vector<std::size_t> chosen;
        std::optional<std::size_t> row; // none: "Review and sign…"
    } cases[] = {
        {"no certificate", {}, 0},
        {"the first row's chosen", {0}, 1},
        {"every row's chosen", {1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t row : c.chosen) {
            f.choose(row, static_cast<std::uint8_t>(row + 1));
        }
        auto view = editor();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QWidget* expected = c.row ? view->rows()[*c.row]->findChild<QWidget*>("choose-certificate") : view->signButton();
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
}

TEST_F(PlanEditorViewTest, TheCapacityCounterTurnsOrangeAbove256) {
    auto view = editor();
    PlanRowView* row = view->rows().at(0);
    const struct {
        std::string text;
        const char* counter;
        bool orange;
    } cases[] = {
        {"", "0/256", false},
        {std::string(256, 'a'), "256/256", false},
        {std::string(257, 'a'), "257/256", true},
        {"\U0001F44D\U0001F3FD", "2/256", false}, // a thumbs-up with a skin tone: two scalars
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        f.plan->setCapacityText(c.text, f.id(0));
        EXPECT_EQ(row->capacityCounter()->text(), c.counter);
        EXPECT_EQ(row->capacityCounter()->palette().color(QPalette::WindowText) == warningColor(), c.orange);
    }
    EXPECT_EQ(row->capacityCounter()->accessibleName(), "2 of 256 characters");
    EXPECT_EQ(row->capacityField()->accessibleName(), "Claimed capacity, signature 1");
}

TEST_F(PlanEditorViewTest, SummaryButtonsSelectionAndTheRefusalAlert) {
    auto view = editor();
    EXPECT_EQ(view->summary()->text(), "Tesk will use your card 1 time, and asks you to confirm it. 1 signature is not ready yet.")
        << view->summary()->text().toStdString();
    EXPECT_FALSE(view->signButton()->isEnabled());
    EXPECT_TRUE(view->addButton()->isEnabled());
    EXPECT_TRUE(view->rows()[0]->isMarkedSelected()) << "the first row counts as selected";
    EXPECT_EQ(view->addButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(view->backButton()->shortcut(), QKeySequence()) << "Escape reaches it only when nothing open takes it";

    f.choose(0, 1);
    EXPECT_TRUE(view->signButton()->isEnabled());
    EXPECT_EQ(view->summary()->palette().color(QPalette::WindowText), view->palette().color(QPalette::PlaceholderText));

    // Ctrl+N adds a row.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
    // A button's shortcut clicks it after a short animation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rows().size() == 2; }, 2000));
    EXPECT_FALSE(view->signButton()->isEnabled()) << "the new row has no certificate";

    // A refusal shows the alert; OK clears it, and the same refusal again shows it again.
    for (int round = 0; round < 2; ++round) {
        f.plan->setCapacityConflictAcknowledged(true, f.id(0));
        ASSERT_NE(view->refusalAlert(), nullptr);
        EXPECT_EQ(view->refusalAlert()->informativeText(), "There is no claimed-capacity warning on that signature.");
        view->refusalAlert()->buttons().at(0)->click();
        EXPECT_EQ(view->refusalAlert(), nullptr);
        EXPECT_FALSE(f.plan->refusal->has_value());
    }
}

// A certificate chosen moves no control a person may press next: every button, picker and field
// shown before the choice has its top where it had it, and a click aimed at its middle before
// still lands on it (Choose… becomes Change… in place). The summary above the rows loses its
// second sentence, and a row its "Choose a certificate" line, with the choice: the line is shown
// before it and not after, its room kept.
TEST_F(PlanEditorViewTest, ChoosingACertificateMovesNoControl) {
    const auto controls = [](QWidget& view) {
        // Laid out to the end first: a layout asks for a wrapped text's height once it knows its width.
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        std::map<QWidget*, QRect> shown;
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                                 qobject_cast<QLineEdit*>(widget);
            if (control && widget->isVisibleTo(&view)) {
                shown.emplace(widget, QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()));
            }
        }
        return shown;
    };
    for (const char* language : {"en", "cs"}) {
        for (const std::size_t rowCount : {1u, 2u}) {
            for (const int width : {360, 420, 520, 640}) {
                SCOPED_TRACE(std::string(language) + ", " + std::to_string(rowCount) + " rows, " + std::to_string(width) + " wide");
                PlanFixture g;
                teskSetPreferredLanguages({language});
                for (std::size_t i = 1; i < rowCount; ++i) {
                    g.plan->addRow();
                }
                PlanEditorView view(*g.plan, nullptr, nullptr);
                view.resize(width, 900);
                view.show();
                const auto certificateLineShown = [&] {
                    const QString line = QString::fromStdString(signaturePlanRowIssueMessage(SignaturePlanRowIssue::noCertificate));
                    const auto labels = view.rows().front()->findChildren<QLabel*>();
                    return std::any_of(labels.begin(), labels.end(),
                                       [&](const QLabel* label) { return label->text() == line && label->isVisibleTo(&view); });
                };
                const auto before = controls(view);
                ASSERT_FALSE(before.empty());
                EXPECT_TRUE(certificateLineShown());

                g.choose(0, 1);
                const auto after = controls(view);
                EXPECT_FALSE(certificateLineShown());
                for (const auto& [widget, was] : before) {
                    const auto now = after.find(widget);
                    ASSERT_NE(now, after.end()) << widget->objectName().toStdString() << " is gone";
                    EXPECT_EQ(now->second.top(), was.top()) << widget->objectName().toStdString();
                    EXPECT_TRUE(now->second.contains(was.center())) << widget->objectName().toStdString();
                }
            }
        }
    }
    teskSetPreferredLanguages({"en"});
}

TEST_F(PlanEditorViewTest, BannersForARepeatedCertificateAndDifferentCapacities) {
    f.plan->addRow();
    f.choose(0, 1);
    f.choose(1, 1);
    auto view = editor();
    ASSERT_EQ(view->banners().size(), 1u);
    EXPECT_FALSE(view->banners()[0]->isOrange());
    f.plan->setCapacityText("Director", f.id(0));
    ASSERT_EQ(view->banners().size(), 2u);
    EXPECT_TRUE(view->banners()[1]->isOrange());
    f.choose(1, 2);
    EXPECT_TRUE(view->banners().empty());
}

TEST_F(PlanEditorViewTest, DroppedTextMovesRowsOnlyWhenItIsAPosition) {
    f.plan->addRow();
    f.plan->addRow();
    auto view = editor();
    const auto ids = std::vector{f.id(0), f.id(1), f.id(2)};
    const struct {
        const char* text;
        std::int64_t target;
        bool accepted;
        std::vector<int> order; // by the original positions
    } cases[] = {
        {"", 0, false, {0, 1, 2}},  {"+", 0, false, {0, 1, 2}},         {"two", 0, false, {0, 1, 2}},
        {"12345678901234567890", 0, false, {0, 1, 2}},                 {"7", 0, true, {0, 1, 2}},
        {"-1", 0, true, {0, 1, 2}}, {"1", 1, true, {0, 1, 2}},          {"2", 0, true, {2, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(view->dropOnRow(c.text, c.target), c.accepted);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(f.id(i), ids[c.order[i]]);
            EXPECT_EQ(view->rows()[i]->rowId(), ids[c.order[i]]);
        }
    }
    EXPECT_FALSE(view->dropTargetIndex().has_value());
}

// With rows below the fold, "Add a signature" (by click or Ctrl+N) scrolls the new row into view
// and gives the keyboard to its first step, Choose….
TEST_F(PlanEditorViewTest, ANewRowIsScrolledIntoViewAndTakesTheFocus) {
    for (int i = 0; i < 3; ++i) {
        f.plan->addRow();
    }
    for (std::size_t i = 0; i < 4; ++i) {
        f.plan->setRowVisible(true, f.id(i));
    }
    auto view = editor();
    view->resize(420, 520);
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* scroll = view->findChild<QScrollArea*>("plan-rows");
    ASSERT_NE(scroll, nullptr);
    // A widget outside the rows cannot be mapped into them (Qt follows its parents into nothing).
    const auto inView = [scroll](QWidget* widget) {
        if (!scroll->viewport()->isAncestorOf(widget)) {
            return false;
        }
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return scroll->viewport()->rect().contains(shown);
    };
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Ctrl+N" : "click");
        scroll->verticalScrollBar()->setValue(0);
        const std::size_t count = f.plan->draft->rows.size();
        if (byKey) {
            QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
        } else {
            QTest::mouseClick(view->addButton(), Qt::LeftButton);
        }
        // A button's shortcut presses it for a moment before it clicks.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.plan->draft->rows.size() == count + 1; }));
        QApplication::processEvents();
        PlanRowView* added = view->row(f.plan->draft->rows.back().id);
        ASSERT_NE(added, nullptr);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused, added->certificateButton()) << focused->metaObject()->className();
        EXPECT_TRUE(inView(focused)) << "the new row's Choose… shows";
    }
}

// The time-stamp authority picker is as wide as its longest entry, as the level picker is.
TEST_F(PlanEditorViewTest, TheAuthorityPickerShowsItsLongestEntry) {
    const std::string longest = "Qualified Time-Stamping Authority of the Postal Service, state enterprise";
    TimestampCredentialsModel credentials({{"tsa-a", "Short TSA", {}, true, TimestampCredentialRequirement::none},
                                           {"tsa-b", longest, {}, true, TimestampCredentialRequirement::none}},
                                          nullptr);
    PlanFixture g({{612, 792}}, nullptr, &credentials);
    PlanEditorView view(*g.plan, nullptr, nullptr);
    view.resize(900, 700);
    view.show();
    g.plan->setProfile(g.id(0), PadesSignatureProfile::baselineT);
    QApplication::processEvents();
    auto* picker = view.rows().at(0)->findChild<QComboBox*>("authority");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisibleTo(&view));
    ASSERT_EQ(picker->itemText(2), QString::fromStdString(longest));
    QStyleOptionComboBox option;
    option.initFrom(picker);
    option.editable = false;
    const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
    EXPECT_GE(field.width(), picker->fontMetrics().horizontalAdvance(QString::fromStdString(longest)));
}

TEST_F(PlanEditorViewTest, AuthorityNotices) {
    teskSetPreferredLanguages({"en"});
    // One authority needs a password the keyring does not hold.
    TimestampCredentialsModel credentials({{"tsa-a", "Authority A", {}, false, TimestampCredentialRequirement::basic}}, nullptr);
    credentials.states.set({{"tsa-a", TimestampCredentialsModel::State::of(TimestampCredentialsModel::State::Case::missing)}});
    PlanFixture g({{612, 792}}, nullptr, &credentials);
    PlanEditorView view(*g.plan, nullptr, nullptr);
    view.show();
    PlanRowView* row = view.rows().at(0);
    auto authorityTexts = [row] {
        std::vector<QString> texts;
        for (auto* label : row->findChildren<QLabel*>()) {
            if (label->isVisibleTo(row) && !label->text().isEmpty()) {
                texts.push_back(label->text());
            }
        }
        return texts;
    };
    auto shows = [&](const QString& text) {
        const auto texts = authorityTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_FALSE(shows("No time-stamp authority can be asked. Choose PAdES B-B.")) << "B-B has no authority section";
    g.plan->setProfile(g.id(0), PadesSignatureProfile::baselineT);
    const auto obstacle = g.plan->timestampAuthorityObstacleMessage("tsa-a");
    ASSERT_TRUE(obstacle.has_value());
    EXPECT_TRUE(shows("No time-stamp authority can be asked. Choose PAdES B-B."));
    EXPECT_TRUE(shows(QString::fromStdString("Authority A: " + *obstacle)));
}

} // namespace
} // namespace tesk::app
