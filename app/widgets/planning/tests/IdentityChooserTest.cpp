#include "app/widgets/planning/IdentityChooser.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/WindowPlacement.hpp"
#include "app/widgets/planning/PlanEditorView.hpp"
#include "app/widgets/planning/PlanRowView.hpp"
#include "app/widgets/planning/PlanViewKit.hpp"
#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using testing_support::identityOption;
using testing_support::PlanFixture;

SigningIdentityOption withState(SigningIdentityOption option, QesEligibilityState state) {
    option.eligibility.state = state;
    return option;
}

class IdentityChooserTest : public testing::Test {
protected:
    IdentityChooserTest() {
        identities = testing_support::quietIdentityModel(std::make_shared<const DocumentReview>(f.plan->review()), executor);
        // The plan model chooses through the scripted identities; mirror the chooser's choice.
        choice = identities->selectedFingerprint.observe([this] { f.identities->selected = identities->selectedOption(); });
    }

    PlanFixture f;
    ManualExecutor executor;
    std::unique_ptr<SigningIdentityModel> identities;
    Subscription choice;
};

TEST_F(IdentityChooserTest, RowsAreGroupedAndABlockedRowIsDimmedUnfocusableAndIgnoresInput) {
    using S = QesEligibilityState;
    IdentityChooserList list(*identities, {});
    list.show();
    EXPECT_TRUE(list.rows().empty());
    EXPECT_TRUE(list.sectionTitles().empty()) << "no options: no titles";

    identities->options.set({withState(identityOption(1, "Blocked Person"), S::blocked),
                             withState(identityOption(2, "Jana Nováková"), S::qesEligible),
                             withState(identityOption(3, "Software Key", false), S::unknown)});
    ASSERT_EQ(list.rows().size(), 3u);
    EXPECT_EQ(list.sectionTitles(),
              (std::vector<QString>{QString::fromStdString(signingIdentityGroupTitle(SigningIdentityGroup::qesEligible)),
                                    QString::fromStdString(signingIdentityGroupTitle(SigningIdentityGroup::generic)),
                                    QString::fromStdString(signingIdentityGroupTitle(SigningIdentityGroup::unavailable))}));
    IdentityRow* blocked = list.rows()[2];
    EXPECT_EQ(blocked->fingerprint(), testing_support::hexFingerprint(1));
    EXPECT_FALSE(blocked->isSelectable());
    EXPECT_EQ(blocked->focusPolicy(), Qt::NoFocus);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(blocked->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.65);
    QTest::mouseClick(blocked, Qt::LeftButton);
    QTest::keyClick(blocked, Qt::Key_Space);
    EXPECT_FALSE(identities->selectedFingerprint->has_value());

    // A software key says so in orange and in its accessible name.
    IdentityRow* software = list.rows()[1];
    EXPECT_TRUE(software->accessibleName().endsWith(". The private key is held in software, not on a card."));
    bool noteShown = false;
    for (auto* widget : software->findChildren<QWidget*>()) {
        if (auto* line = dynamic_cast<SymbolLine*>(widget)) {
            noteShown |= line->isVisibleTo(software) && line->text() == "The private key is held in software, not on a card.";
        }
    }
    EXPECT_TRUE(noteShown);

    // Return, Space, a click and the accessibility default action choose a row; choosing clears
    // a lost choice.
    identities->selectionLostReason.set("The certificate you chose is no longer on a card.");
    IdentityRow* first = list.rows()[0];
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(*identities->selectedFingerprint, testing_support::hexFingerprint(2));
    EXPECT_FALSE(identities->selectionLostReason->has_value());
    EXPECT_TRUE(list.rows()[0]->isSelected());
    QTest::keyClick(list.rows()[1], Qt::Key_Space);
    EXPECT_EQ(*identities->selectedFingerprint, testing_support::hexFingerprint(3));
    QTest::mouseClick(list.rows()[0], Qt::LeftButton);
    EXPECT_EQ(*identities->selectedFingerprint, testing_support::hexFingerprint(2));
    QAccessible::queryAccessibleInterface(list.rows()[1])->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(*identities->selectedFingerprint, testing_support::hexFingerprint(3));
}

// A click anywhere on a certificate's card chooses it: its name, its issuer, its detail line, the
// circle, the card's margin. "Details" only shows the details.
TEST_F(IdentityChooserTest, AClickAnywhereOnTheCardChoosesIt) {
    IdentityChooserList list(*identities, [](const std::string&) {});
    list.resize(520, 400);
    list.show();
    const SigningIdentityOption option = withState(identityOption(1, "Jana Nováková"), QesEligibilityState::qesEligible);
    identities->options.set({option});
    ASSERT_EQ(list.rows().size(), 1u);
    IdentityRow* row = list.rows()[0];
    const auto labelShowing = [row](const QString& start) -> QWidget* {
        for (auto* label : row->findChildren<QLabel*>()) {
            if (label->isVisibleTo(row) && label->text().startsWith(start)) {
                return label;
            }
        }
        return nullptr;
    };
    QWidget* circle = nullptr;
    for (auto* label : row->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull() && label->parentWidget() == row && !circle) {
            circle = label;
        }
    }
    const std::pair<const char*, QWidget*> parts[] = {
        {"name", labelShowing("Jana Nováková")},
        {"issuer", labelShowing(QString::fromStdString(uiTextWithKey("identity-chooser.issued-by", "Issued by %@", {option.issuerSummary})))},
        {"detail line", row->detailLine()},
        {"circle", circle},
        {"margin", row},
    };
    for (const auto& [part, widget] : parts) {
        SCOPED_TRACE(part);
        ASSERT_NE(widget, nullptr);
        identities->selectedFingerprint.set(std::nullopt);
        const QPoint at = widget == row ? QPoint(3, row->height() / 2) : QPoint(widget->width() / 2, widget->height() / 2);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(*identities->selectedFingerprint, testing_support::hexFingerprint(1));
        EXPECT_TRUE(row->isSelected());
    }
    identities->selectedFingerprint.set(std::nullopt);
    QTest::mouseClick(row->detailsButton(), Qt::LeftButton);
    EXPECT_FALSE(identities->selectedFingerprint->has_value());
}

// Each row is one element a screen reader reads and presses, and its "Details" button is inside
// it, saying whose details it shows.
TEST_F(IdentityChooserTest, EachRowHoldsItsNamedDetailsButton) {
    IdentityChooserList list(*identities, {});
    list.show();
    identities->options.set({withState(identityOption(1, "Jana Nováková"), QesEligibilityState::qesEligible),
                             withState(identityOption(2, "Petr Svoboda"), QesEligibilityState::qesEligible)});
    ASSERT_EQ(list.rows().size(), 2u);
    std::vector<std::string> names;
    for (IdentityRow* row : list.rows()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
        ASSERT_EQ(accessible->childCount(), 1);
        QAccessibleInterface* details = accessible->child(0);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->object(), row->detailsButton());
        EXPECT_EQ(details->role(), QAccessible::Button);
        EXPECT_EQ(accessible->indexOfChild(details), 0);
        ASSERT_NE(details->actionInterface(), nullptr);
        EXPECT_TRUE(details->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        names.push_back(details->text(QAccessible::Name).toStdString());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Details of Jana Nováková", "Details of Petr Svoboda"}));
}

TEST_F(IdentityChooserTest, TheSheetCommitsOnlyASelectionShowsALostChoiceAndClosesWithEscape) {
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.show();
    EXPECT_EQ(editor.chooserSheet(), nullptr);
    f.plan->beginChoosingIdentity(f.id(0));
    IdentityChooserSheet* sheet = editor.chooserSheet();
    ASSERT_NE(sheet, nullptr);
    // Whole on the screen, and small enough for a 960 × 540 one with its frame: the list scrolls.
    EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry()));
    EXPECT_EQ(sheet->width(), IdentityChooserSheet::sheetWidth);
    EXPECT_LE(sheet->minimumHeight(), smallestScreenHeight - 80);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(sheet->useButton()->isEnabled()) << "no card, no selection";

    identities->options.set({identityOption(1, "Jana Nováková", false)});
    identities->selectedFingerprint.set(testing_support::hexFingerprint(1));
    EXPECT_TRUE(sheet->useButton()->isEnabled());

    // The card goes: the choice is dropped with a reason, which the footer shows.
    identities->options.set({});
    identities->selectedFingerprint.set(std::nullopt);
    identities->selectionLostReason.set("The certificate you chose is no longer on a card.");
    EXPECT_FALSE(sheet->useButton()->isEnabled());
    EXPECT_TRUE(sheet->lostReason()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->lostReason()->text(), "The certificate you chose is no longer on a card.");

    // Escape closes without changing the row.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(f.plan->choosingIdentityFor->has_value());
    EXPECT_FALSE(f.row(0).certificateFingerprint.has_value());
    QApplication::processEvents();
    EXPECT_EQ(editor.chooserSheet(), nullptr);

    // Use this certificate puts it into the row, with the software-key notice.
    f.plan->beginChoosingIdentity(f.id(0));
    sheet = editor.chooserSheet();
    identities->options.set({identityOption(1, "Jana Nováková", false)});
    identities->selectedFingerprint.set(testing_support::hexFingerprint(1));
    sheet->useButton()->click();
    EXPECT_FALSE(f.plan->choosingIdentityFor->has_value());
    EXPECT_EQ(f.row(0).certificateSummary, "Jana Nováková");
    EXPECT_EQ(f.plan->certificateNotice(f.id(0)), "The private key is held in software, not on a card.");
    EXPECT_EQ(editor.chooserSheet(), nullptr);

    // A row that is no longer in the plan gets no sheet.
    f.plan->addRow();
    const auto second = f.id(1);
    f.plan->removeRow(second);
    f.plan->choosingIdentityFor.set(second);
    EXPECT_EQ(editor.chooserSheet(), nullptr);
}

// A click on the plan beside the open chooser leaves the keyboard on the window where the window
// system refuses the chooser's taking it back (a Wayland compositor): Return there still takes the
// certificate the chooser's keyboard is on, and Escape closes the chooser with the row unchanged.
TEST_F(IdentityChooserTest, ReturnAndEscapeBesideTheOpenChooserReachIt) {
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.resize(420, 900);
    editor.show();
    QApplication::setActiveWindow(&editor);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    identities->options.set({identityOption(2, "Jana Nováková"), identityOption(3, "Petr Svoboda")});
    const auto besideTheChooser = [&](Qt::Key key) {
        f.plan->beginChoosingIdentity(f.id(0));
        IdentityChooserSheet* sheet = editor.chooserSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); }));
        // The click beside it makes the plan's window the active one; the key comes with nothing
        // taken meanwhile, as where the hand-back is refused.
        QApplication::setActiveWindow(&editor);
        QTest::simulateEvent(editor.windowHandle(), true, key, Qt::NoModifier, QString(), false);
        QTest::simulateEvent(editor.windowHandle(), false, key, Qt::NoModifier, QString(), false);
        QApplication::processEvents();
    };
    besideTheChooser(Qt::Key_Escape);
    EXPECT_FALSE(f.plan->choosingIdentityFor->has_value());
    EXPECT_FALSE(f.row(0).certificateFingerprint.has_value());
    EXPECT_EQ(editor.chooserSheet(), nullptr);

    besideTheChooser(Qt::Key_Return);
    EXPECT_FALSE(f.plan->choosingIdentityFor->has_value());
    EXPECT_EQ(f.row(0).certificateSummary, "Jana Nováková");
    EXPECT_EQ(editor.chooserSheet(), nullptr);
}

// Tab beside the open chooser moves its keyboard (the keys are passed on to it), and each control
// it reaches draws its focus there as in the active window: the mark moves with the key.
TEST_F(IdentityChooserTest, TabBesideTheOpenChooserShowsWhereItGoes) {
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.resize(420, 900);
    editor.show();
    QApplication::setActiveWindow(&editor);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    identities->options.set({identityOption(2, "Jana Nováková"), identityOption(3, "Petr Svoboda")});
    f.plan->beginChoosingIdentity(f.id(0));
    IdentityChooserSheet* sheet = editor.chooserSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([sheet] { return sheet->isActiveWindow() && sheet->focusWidget(); }));
    std::vector<QWidget*> reached;
    for (int step = 0; step < 4; ++step) {
        // A click beside it: the plan's window is the active one, and the sheet's taking the
        // keyboard back is refused, as on Wayland.
        QApplication::setActiveWindow(&editor);
        ASSERT_FALSE(sheet->isActiveWindow());
        QWidget* focused = sheet->focusWidget();
        ASSERT_NE(focused, nullptr);
        SCOPED_TRACE(focused->objectName().toStdString() + " " + focused->accessibleName().toStdString());
        const QImage marked = focused->grab().toImage();
        QTest::simulateEvent(editor.windowHandle(), true, Qt::Key_Tab, Qt::NoModifier, "\t", false);
        QTest::simulateEvent(editor.windowHandle(), false, Qt::Key_Tab, Qt::NoModifier, "\t", false);
        ASSERT_NE(sheet->focusWidget(), focused) << "Tab beside the chooser moved nothing";
        EXPECT_NE(marked, focused->grab().toImage()) << "no focus mark while it held the chooser's keyboard";
        reached.push_back(focused);
    }
    EXPECT_TRUE(std::any_of(reached.begin(), reached.end(), [](QWidget* w) { return dynamic_cast<IdentityRow*>(w) != nullptr; }));
    EXPECT_TRUE(std::any_of(reached.begin(), reached.end(), [](QWidget* w) { return qobject_cast<QPushButton*>(w); }));
}

// Choosing a certificate keeps the plan where it is on the screen: a click aimed at the next control
// of the row (its "Visible") lands there, though the choice adds the certificate's lines to the row
// and a warning that two signatures use the same certificate to the plan.
TEST_F(IdentityChooserTest, ChoosingACertificateKeepsThePlanInPlace) {
    f.plan->addRow();
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.resize(420, 640);
    editor.show();
    QApplication::setActiveWindow(&editor);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    identities->options.set({identityOption(2, "Jana Nováková"), identityOption(3, "Petr Svoboda")});
    const auto choose = [&](std::size_t row, std::uint8_t which) {
        f.plan->beginChoosingIdentity(f.id(row));
        IdentityChooserSheet* sheet = editor.chooserSheet();
        ASSERT_NE(sheet, nullptr);
        identities->selectedFingerprint.set(testing_support::hexFingerprint(which));
        sheet->useButton()->click();
        QApplication::processEvents();
    };
    const auto visibleOf = [&](std::size_t row) {
        auto* visible = editor.rows().at(row)->findChild<QPushButton*>("visible");
        return visible ? visible->mapTo(&editor, QPoint(0, 0)) : QPoint(-1, -1);
    };
    for (const auto& [row, which] : {std::pair<std::size_t, std::uint8_t>{0, 2}, {1, 2}}) {
        SCOPED_TRACE("row " + std::to_string(row + 1) + ", certificate " + std::to_string(which));
        // The person has scrolled to the row and aims at it.
        auto* scroll = editor.findChild<QScrollArea*>("plan-rows");
        ASSERT_NE(scroll, nullptr);
        scroll->ensureWidgetVisible(editor.rows().at(row), 0, 0);
        QApplication::processEvents();
        const QPoint before = visibleOf(row);
        choose(row, which);
        EXPECT_EQ(visibleOf(row), before);
        // Row 2 given row 1's certificate: the plan warns of it, under the rows.
        EXPECT_EQ(editor.banners().size(), row == 1 ? 1u : 0u);
    }
}

// The sheet says why it offers nothing (cards being looked for, none found, the listing failed),
// opens a certificate's details with the reasons it cannot be chosen, and Return on a chosen row
// confirms it.
TEST_F(IdentityChooserTest, TheSheetSaysWhyItOffersNothingShowsDetailsAndReturnConfirms) {
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.show();
    f.plan->beginChoosingIdentity(f.id(0));
    IdentityChooserSheet* sheet = editor.chooserSheet();
    ASSERT_NE(sheet, nullptr);
    const auto notice = [&] {
        return std::pair{sheet->emptyNotice()->isVisibleTo(sheet) ? sheet->emptyNotice()->text().toStdString() : std::string(),
                         sheet->listingFailure()->isVisibleTo(sheet) ? sheet->listingFailure()->text().toStdString()
                                                                     : std::string()};
    };
    EXPECT_EQ(notice(), std::pair(std::string("Looking for cards…"), std::string()));
    identities->appliedListingCount.set(1);
    EXPECT_EQ(notice(), std::pair(std::string("No card was found. Put your card in the reader, then press Look again."),
                                  std::string()));
    identities->enumerationFailure.set("The card middleware is not available.");
    EXPECT_EQ(notice(), std::pair(std::string(), std::string("The card middleware is not available. Check the reader and "
                                                             "the card's middleware, then press Look again.")));

    // A blocked certificate: its details say why.
    SigningIdentityOption blocked = withState(identityOption(1, "Expired <i>Signer</i>"), QesEligibilityState::blocked);
    blocked.eligibility.reasoning = TrustReason{
        "qes-eligibility",
        {TrustReason{"certificate-profile-refused", {TrustReason{"outside-validity-period", {}}}},
         TrustReason{"certificate-revoked-or-suspended", {}}}};
    blocked.keyUsage = {"digitalSignature", "nonRepudiation"};
    identities->enumerationFailure.set(std::nullopt);
    identities->options.set({blocked, identityOption(2, "Jana Nováková")});
    EXPECT_EQ(notice(), std::pair(std::string(), std::string()));
    IdentityRow* row = sheet->list()->row(testing_support::hexFingerprint(1));
    ASSERT_NE(row, nullptr);
    QPushButton* details = nullptr;
    for (auto* button : row->findChildren<QPushButton*>()) {
        if (button->text() == "Details") details = button;
    }
    ASSERT_NE(details, nullptr);
    details->click();
    IdentityDetailSheet* detail = sheet->detailSheet();
    ASSERT_NE(detail, nullptr);
    const auto shown = detail->shownTexts();
    for (const std::string expected :
         {"Expired <i>Signer</i>", "Cannot be used", "This certificate cannot be used. Open its details to see why.",
          "The certificate is not made for signing documents:", "\u2013 It is not valid at this time.",
          "The certificate is revoked or suspended.", "Issued by: Test CA", "Key usage: digitalSignature, nonRepudiation"}) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end()) << expected;
    }
    QTest::keyClick(detail, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(sheet->detailSheet(), nullptr);
    EXPECT_EQ(editor.chooserSheet(), sheet) << "the chooser stays open";

    // Return on a row chooses it and confirms it.
    IdentityRow* jana = sheet->list()->row(testing_support::hexFingerprint(2));
    ASSERT_NE(jana, nullptr);
    QTest::keyClick(jana, Qt::Key_Return);
    EXPECT_FALSE(f.plan->choosingIdentityFor->has_value());
    EXPECT_EQ(f.row(0).certificateSummary, "Jana Nováková");
}

// The plan by keys alone: Choose… opens the chooser with the keyboard on its first certificate that
// can be chosen (also when the listing comes after the sheet opened), Return takes it, and the
// keyboard goes on to the next row without a certificate, round to the first, then to "Review and
// sign…"; Ctrl+N gives it to the new row's Choose…. A move that would change nothing is disabled
// and no Tab stop.
TEST_F(IdentityChooserTest, TheKeyboardGoesFromStepToStepThroughThePlan) {
    f.plan->addRow();
    f.plan->addRow();
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.resize(420, 900);
    editor.show();
    QApplication::setActiveWindow(&editor);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    const auto choose = [&](std::size_t row) -> IdentityRow* {
        QWidget* button = editor.rows()[row]->certificateButton();
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        IdentityChooserSheet* sheet = editor.chooserSheet();
        EXPECT_NE(sheet, nullptr);
        if (!sheet) {
            return nullptr;
        }
        // Opened by a key, the sheet is made the active window by the window manager; here by the test.
        sheet->activateWindow();
        if (!QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); })) {
            ADD_FAILURE() << "the sheet never became the active window";
            return nullptr;
        }
        if (identities->options->empty()) {
            EXPECT_FALSE(sheet->list()->isAncestorOf(QApplication::focusWidget())) << "nothing listed yet";
            // A blocked certificate comes first in the listing, and is shown last.
            identities->options.set({withState(identityOption(1, "Blocked Person"), QesEligibilityState::blocked),
                                     identityOption(2, "Jana Nováková"), identityOption(3, "Petr Svoboda")});
        }
        return dynamic_cast<IdentityRow*>(QApplication::focusWidget());
    };
    const auto chosenWithReturn = [&](IdentityRow* row) {
        QTest::keyClick(row, Qt::Key_Return);
        EXPECT_EQ(editor.chooserSheet(), nullptr);
        // The window takes the keyboard back as the sheet goes (here the test gives it the activation
        // a window manager gives it).
        QApplication::processEvents();
        editor.activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isActiveWindow(); }));
        return QApplication::focusWidget();
    };

    IdentityRow* first = choose(1);
    ASSERT_NE(first, nullptr) << "the chooser opened with the keyboard on no certificate";
    EXPECT_EQ(first->fingerprint(), testing_support::hexFingerprint(2));
    EXPECT_EQ(chosenWithReturn(first), editor.rows()[2]->certificateButton()) << "the next row without a certificate";
    EXPECT_EQ(f.row(1).certificateSummary, "Jana Nováková");
    IdentityRow* again = choose(2);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(chosenWithReturn(again), editor.rows()[0]->certificateButton()) << "round to the first";
    IdentityRow* last = choose(0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(chosenWithReturn(last), editor.signButton());

    QTest::keyClick(&editor, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.rows().size() == 4; }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), editor.rows()[3]->certificateButton());

    const auto rows = editor.rows();
    const auto stops = tabStopsInReadingOrder(editor);
    const auto isStop = [&](QWidget* widget) { return std::find(stops.begin(), stops.end(), widget) != stops.end(); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->earlierButton()->isEnabled(), i > 0);
        EXPECT_EQ(rows[i]->laterButton()->isEnabled(), i + 1 < rows.size());
        EXPECT_EQ(isStop(rows[i]->earlierButton()), i > 0);
        EXPECT_EQ(isStop(rows[i]->laterButton()), i + 1 < rows.size());
    }
    // Moved to the top by its Move up, the row keeps the keyboard on its Move down.
    rows[1]->earlierButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(rows[1]->earlierButton(), Qt::Key_Space);
    ASSERT_EQ(editor.rows()[0], rows[1]);
    EXPECT_EQ(QApplication::focusWidget(), rows[1]->laterButton());
}

// The chooser opens with the keyboard on the certificate shown as chosen when that can be chosen,
// else on the first that can be, never on one that cannot, whether the card's listing came before
// the sheet opened or after; a place the person took (by Tab, a click or a key) before the listing
// came is kept.
TEST_F(IdentityChooserTest, TheKeyboardOpensOnTheChosenCertificateAndKeepsAPlaceTakenBeforeTheListing) {
    PlanEditorView editor(*f.plan, identities.get(), nullptr);
    editor.show();
    QApplication::setActiveWindow(&editor);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    // The blocked certificate comes first in the listing and is shown last.
    const std::vector<SigningIdentityOption> listed{withState(identityOption(1, "Blocked Person"), QesEligibilityState::blocked),
                                                    identityOption(2, "Jana Nováková"), identityOption(3, "Petr Svoboda")};
    const auto open = [&]() -> IdentityChooserSheet* {
        f.plan->beginChoosingIdentity(f.id(0));
        IdentityChooserSheet* sheet = editor.chooserSheet();
        if (!sheet) {
            ADD_FAILURE() << "no sheet";
            return nullptr;
        }
        sheet->activateWindow();
        if (!QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); })) {
            ADD_FAILURE() << "the sheet never became the active window";
            return nullptr;
        }
        return sheet;
    };
    const auto close = [&](IdentityChooserSheet* sheet) {
        QTest::keyClick(sheet, Qt::Key_Escape);
        QApplication::processEvents();
        identities->options.set({});
        identities->selectedFingerprint.set(std::nullopt);
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    };
    const auto focusedFingerprint = []() -> std::string {
        const auto* row = dynamic_cast<IdentityRow*>(QApplication::focusWidget());
        return row ? row->fingerprint() : "no certificate";
    };

    struct Opening {
        const char* name;
        int chosen;
        bool listedBefore;
        int focused;
    };
    const std::vector<Opening> openings{
        {"the chosen one, listed after the sheet opened", 3, false, 3},
        {"the chosen one, listed before", 3, true, 3},
        {"a chosen one that cannot be chosen, listed after", 1, false, 2},
        {"a chosen one that cannot be chosen, listed before", 1, true, 2},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.name);
        identities->selectedFingerprint.set(testing_support::hexFingerprint(o.chosen));
        if (o.listedBefore) {
            identities->options.set(listed);
        }
        IdentityChooserSheet* sheet = open();
        ASSERT_NE(sheet, nullptr);
        if (!o.listedBefore) {
            identities->options.set(listed);
        }
        EXPECT_EQ(focusedFingerprint(), testing_support::hexFingerprint(o.focused));
        close(sheet);
    }

    struct Step {
        const char* name;
        std::function<void(IdentityChooserSheet&)> take;
    };
    const std::vector<Step> steps{
        {"Tab", [](IdentityChooserSheet& sheet) { QTest::keyClick(sheet.focusWidget() ? sheet.focusWidget() : &sheet, Qt::Key_Tab); }},
        {"a click on Look again", [](IdentityChooserSheet& sheet) { QTest::mouseClick(sheet.findChild<QPushButton*>("look-again"), Qt::LeftButton); }},
        {"a key", [](IdentityChooserSheet& sheet) { QTest::keyClick(sheet.focusWidget() ? sheet.focusWidget() : &sheet, Qt::Key_Down); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        identities->selectedFingerprint.set(testing_support::hexFingerprint(3));
        IdentityChooserSheet* sheet = open();
        ASSERT_NE(sheet, nullptr);
        s.take(*sheet);
        QWidget* taken = QApplication::focusWidget();
        identities->options.set(listed);
        EXPECT_EQ(QApplication::focusWidget(), taken);
        EXPECT_EQ(focusedFingerprint(), "no certificate");
        close(sheet);
    }
}

} // namespace
} // namespace tesk::app
