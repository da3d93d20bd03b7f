/*
 * Exercises the placement surface laid over one page of a plan: drawing, clicking, dragging, keys
 * and accessibility actions. Each test sets up rows in the shared plan fixture, builds one or two
 * overlays on that plan, sends input to an overlay or to one of its boxes, and then reads the
 * result back from the plan. Input is in widget coordinates, while placements are in page points,
 * so the two differ by the overlay's scale. Tests that depend on keyboard focus must first make
 * the overlay's window active.
 */
#include "app/widgets/planning/PagePlacementOverlay.hpp"

#include "app/widgets/planning/tests/PlanViewTestSupport.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tesk::app {
namespace {

using testing_support::PlanFixture;

// Expected placement in page points, measured from the page's top left corner. It is kept apart
// from PlacementRectangle so that the case tables can be written as plain braces.
struct Rect {
    double x, y, w, h;
};

// The ASSERT guards the dereferences below it, but it leaves only this helper: a missing placement
// is recorded as a failure and the calling test carries on. The 0.01 tolerance absorbs rounding
// from dividing view coordinates by the scale.
void expectShown(const std::optional<PlacementRectangle>& shown, Rect expected) {
    ASSERT_TRUE(shown.has_value());
    EXPECT_NEAR(shown->x, expected.x, 0.01);
    EXPECT_NEAR(shown->y, expected.y, 0.01);
    EXPECT_NEAR(shown->width, expected.w, 0.01);
    EXPECT_NEAR(shown->height, expected.h, 0.01);
}

class PagePlacementOverlayTest : public testing::Test {
protected:
    // Page 1 of three letter pages at `scale`, the overlay the page's size.
    std::unique_ptr<PagePlacementOverlay> overlay(double scale, std::int64_t page = 0) {
        // The page index counts from zero, so 2 is the third page. The overlay is built on the
        // fixture's plan itself, which lets two overlays in one test reflect the same rows.
        auto result = std::make_unique<PagePlacementOverlay>(*f.plan, f.plan->review().pages.at(page), scale);
        // At scale 0.5 the surface is 306 × 396 pixels.
        result->resize(static_cast<int>(612 * scale), static_cast<int>(792 * scale));
        result->show();
        return result;
    }
    // Goes through the midpoint so that the widget sees a move in progress before the final one.
    // Both points are local to the widget, which suits a surface that stays put; a box that
    // follows the pointer would shift the meaning of the second point.
    void drag(QWidget& widget, QPoint from, QPoint to) {
        QTest::mousePress(&widget, Qt::LeftButton, {}, from);
        QTest::mouseMove(&widget, (from + to) / 2);
        QTest::mouseMove(&widget, to);
        QTest::mouseRelease(&widget, Qt::LeftButton, {}, to);
    }
    // Being a member, the fixture outlives the overlays, which are locals of the test body and are
    // destroyed first.
    PlanFixture f;
};

TEST_F(PagePlacementOverlayTest, DrawingPlacesTheSelectedRowWithSidesOfAtLeast24AndSmallMovesDoNothing) {
    auto view = overlay(0.5);
    ASSERT_TRUE(view->boxes().empty()) << "a new row is invisible";

    // 3 view points: no drawing rectangle, nothing placed.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(view.get(), QPoint(103, 100));
    EXPECT_FALSE(view->drawing().has_value());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(103, 100));
    EXPECT_FALSE(f.row(0).placement.has_value());

    // 10 × 100 view points at scale 0.5: 24 × 200 at the corner divided by the scale.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(110, 200));
    QTest::mouseMove(view.get(), QPoint(105, 250));
    ASSERT_TRUE(view->drawing().has_value());
    // While the button is down the rectangle is in view coordinates, has a positive size and is
    // not yet widened to the minimum: 110 to 105 across gives x 105 and width 5.
    EXPECT_EQ(*view->drawing(), QRectF(105, 200, 5, 50));
    QTest::mouseMove(view.get(), QPoint(100, 300));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_FALSE(view->drawing().has_value());
    expectShown(f.shown(0), {200, 400, 24, 200});
    ASSERT_EQ(view->boxes().size(), 1u);
    // The box is drawn from the stored placement and not from the drawn rectangle: 24 × 200 page
    // points at 0.5 is 12 × 100, wider than the 10 that were drawn.
    EXPECT_EQ(view->boxes()[0]->geometry(), QRect(100, 200, 12, 100));

    // Drawing on the third page moves the selected signature there.
    auto third = overlay(1, 2);
    drag(*third, {50, 50}, {150, 110});
    EXPECT_EQ(f.row(0).pageIndex, 2);
    expectShown(f.shown(0), {50, 50, 100, 60});
    // A row holds a single placement, so drawing it on the third page takes its box off the first
    // overlay, which follows the plan without being told.
    EXPECT_TRUE(view->boxes().empty());
    EXPECT_EQ(third->boxes().size(), 1u);
}

TEST_F(PagePlacementOverlayTest, BoxesAreLabelledWithTheirPlanOrdinalAndAClickSelectsADragMoves) {
    f.plan->addRow();
    f.plan->addRow();
    // Rows are placed out of order and across two pages, so that a number taken from placing order
    // or from the position on a page would differ from the row's position in the plan. The third
    // row is alone on page 2 and still has ordinal 3.
    f.plan->placeSignature(0, f.id(0), {100, 100, 100, 40});
    f.plan->placeSignature(1, f.id(2), {300, 300, 100, 40});
    f.plan->placeSignature(0, f.id(1), {100, 400, 100, 40});
    // With no row chosen, the first row counts as selected, which the first box has to show.
    f.plan->selectedRowId.set(std::nullopt);
    auto page1 = overlay(1);
    auto page2 = overlay(1, 1);
    ASSERT_EQ(page2->boxes().size(), 1u);
    EXPECT_EQ(page2->boxes()[0]->ordinal(), 3);
    EXPECT_EQ(page2->boxes()[0]->accessibleName(), "Signature 3 on page 2");
    ASSERT_EQ(page1->boxes().size(), 2u);
    EXPECT_TRUE(page1->boxes()[0]->isSelected()) << "no explicit selection: the first row";

    PlacementBox* second = page1->box(f.id(1));
    // Under 2 points: a click, which selects and does not move.
    QTest::mousePress(second, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(second, QPoint(11, 10));
    QTest::mouseRelease(second, Qt::LeftButton, {}, QPoint(11, 10));
    EXPECT_EQ(*f.plan->selectedRowId, f.id(1));
    EXPECT_TRUE(second->isSelected());
    // Selection is exclusive: the first box gives it up once the second row is chosen explicitly.
    EXPECT_FALSE(page1->box(f.id(0))->isSelected());
    expectShown(f.shown(1), {100, 400, 100, 40});

    // A drag of the first box selects it, shows it displaced and, released, moves it.
    PlacementBox* first = page1->box(f.id(0));
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(first, QPoint(30, 15));
    EXPECT_EQ(*f.plan->selectedRowId, f.id(0));
    // The press at (10, 10) on a box at (100, 100) is page point (110, 110), and the move to (30,
    // 15) is (130, 115). The box shifts by the difference, (20, 5).
    EXPECT_EQ(first->pos(), QPoint(120, 105));
    // The displacement is only a preview; the plan keeps the old placement until the button is
    // released.
    expectShown(f.shown(0), {100, 100, 100, 40});
    // The box has moved under the pointer: (50, 30) on it is (170, 135) on the page.
    QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(50, 30));
    // The release at (170, 135) is (60, 25) away from the press at (110, 110), so the box lands at
    // (160, 125). The distance counts from the press, not from the last move.
    expectShown(f.shown(0), {160, 125, 100, 40});
    EXPECT_FALSE(page1->draggingRowId().has_value());
}

TEST_F(PagePlacementOverlayTest, ArrowKeysMoveBy8Or1ShiftResizesNeverBelow24AndRepeatsAreIgnored) {
    // A width of 30 is less than one step of 8 above the minimum of 24, so the first shrink has to
    // stop at the limit instead of reaching 22.
    f.plan->placeSignature(0, f.id(0), {100, 100, 30, 40});
    auto view = overlay(1);
    PlacementBox* box = view->box(f.id(0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    // The cases build on one another: each starts from the placement the previous one left, so
    // their order matters. Alt reduces the step from 8 to 1, Shift turns a move into a resize, and
    // Control changes nothing.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        Rect after;
    } cases[] = {
        {"right", Qt::Key_Right, {}, false, {108, 100, 30, 40}},
        {"Alt-right (Option)", Qt::Key_Right, Qt::AltModifier, false, {109, 100, 30, 40}},
        {"up, Control held too", Qt::Key_Up, Qt::ControlModifier, false, {109, 92, 30, 40}},
        {"held down", Qt::Key_Left, {}, true, {109, 92, 30, 40}},
        {"Shift-left shrinks to 24", Qt::Key_Left, Qt::ShiftModifier, false, {109, 92, 24, 40}},
        {"Shift-left again stays 24", Qt::Key_Left, Qt::ShiftModifier, false, {109, 92, 24, 40}},
        {"Shift-Alt-down grows the height by 1", Qt::Key_Down, Qt::ShiftModifier | Qt::AltModifier, false, {109, 92, 24, 41}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
        // A new event starts out accepted, so it is cleared first; otherwise the check below would
        // pass even if the box ignored the key. The held-down case must be accepted as well,
        // although it moves nothing.
        press.setAccepted(false);
        QApplication::sendEvent(view->box(f.id(0)), &press);
        EXPECT_TRUE(press.isAccepted()) << "an arrow is handled";
        expectShown(f.shown(0), c.after);
    }
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, {}, "a");
    other.setAccepted(false);
    // Qt offers a key press that a widget ignores to its parent, so this also shows that the page
    // surface leaves the letter alone.
    QApplication::sendEvent(view->box(f.id(0)), &other);
    EXPECT_FALSE(other.isAccepted()) << "other keys pass on";
}

TEST_F(PagePlacementOverlayTest, AccessibilityActionsMoveResizeAndPlace) {
    f.plan->placeSignature(0, f.id(0), {100, 100, 100, 40});
    auto view = overlay(1);
    // Each case sets its own starting box, so these do not build on one another. Resizing changes
    // both sides by 8 and keeps the corner, and each side stops at 24 separately: 28 × 60 becomes
    // 24 × 52, since 28 less 8 would be 20.
    const struct {
        const char* action;
        Rect before;
        Rect after;
    } cases[] = {
        {"Move left", {100, 100, 100, 40}, {92, 100, 100, 40}},     {"Move right", {100, 100, 100, 40}, {108, 100, 100, 40}},
        {"Move up", {100, 100, 100, 40}, {100, 92, 100, 40}},       {"Move down", {100, 100, 100, 40}, {100, 108, 100, 40}},
        {"Make bigger", {100, 100, 100, 40}, {100, 100, 108, 48}},  {"Make smaller", {100, 100, 100, 40}, {100, 100, 92, 32}},
        {"Make smaller", {100, 100, 24, 24}, {100, 100, 24, 24}},   {"Make smaller", {100, 100, 28, 60}, {100, 100, 24, 52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        f.plan->placeSignature(0, f.id(0), {c.before.x, c.before.y, c.before.w, c.before.h});
        // Qt's accessibility cache owns the interface, so the test does not delete it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view->box(f.id(0)));
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(c.action));
        accessible->actionInterface()->doAction(c.action);
        expectShown(f.shown(0), c.after);
    }

    // The page surface's action gives an invisible selected row the page's default box.
    f.plan->addRow();
    // The surface acts on the selected row, so the new row, which has no box yet, has to be
    // selected before the action is run.
    f.plan->selectedRowId.set(f.id(1));
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_NE(surface->actionInterface(), nullptr);
    EXPECT_EQ(surface->text(QAccessible::Name), "Page 1 placement area");
    surface->actionInterface()->doAction("Place the signature box on this page");
    const PlacementRectangle standard = f.plan->defaultSignatureRect(0);
    expectShown(f.shown(1), {standard.x, standard.y, standard.width, standard.height});
    EXPECT_EQ(*f.plan->selectedRowId, f.id(1));

    // The default action selects.
    QAccessible::queryAccessibleInterface(view->box(f.id(0)))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(*f.plan->selectedRowId, f.id(0));
}

// A screen reader finds each box inside the page surface, in plan order, as a button with its
// name and its actions.
TEST_F(PagePlacementOverlayTest, ThePageSurfaceReportsItsBoxesAsItsChildren) {
    f.plan->addRow();
    f.plan->addRow();
    f.plan->placeSignature(0, f.id(0), {100, 100, 100, 40});
    // The second signature goes on the other page, leaving a gap: the children of page 1 are
    // numbered 1 and 3 while their child indexes are 0 and 1.
    f.plan->placeSignature(1, f.id(1), {100, 300, 100, 40});
    f.plan->placeSignature(0, f.id(2), {100, 500, 100, 40});
    auto view = overlay(1);
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_EQ(surface->childCount(), 2) << "the boxes of page 1: signatures 1 and 3";
    const char* names[] = {"Signature 1 on page 1", "Signature 3 on page 1"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        QAccessibleInterface* box = surface->child(i);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->role(), QAccessible::Button);
        EXPECT_EQ(box->text(QAccessible::Name).toStdString(), names[i]);
        // The links have to agree in both directions: the surface lists the box at this index, the
        // box names the surface as its parent, and looking the box up returns the same index.
        EXPECT_EQ(box->parent()->object(), view.get());
        EXPECT_EQ(surface->indexOfChild(box), i);
        ASSERT_NE(box->actionInterface(), nullptr);
        const QStringList actions = box->actionInterface()->actionNames();
        for (const char* action : {"Move left", "Move right", "Move up", "Move down", "Make bigger", "Make smaller"}) {
            EXPECT_TRUE(actions.contains(action)) << action;
        }
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::pressAction()));
    }
}

// Without a pointer: Tab reaches the page surface, Return or Space gives the selected signature
// this page's default box and hands the keyboard to it, and the arrows then move and resize it.
TEST_F(PagePlacementOverlayTest, TheKeyboardPlacesTheSelectedSignatureOnThePageAndMovesIt) {
    f.plan->addRow();
    f.plan->selectedRowId.set(f.id(1));
    auto view = overlay(1, 1);
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    // Taken before the surface is given focus, as the picture to compare the focused one with.
    const QImage unfocused = view->grab().toImage();
    view->activateWindow();
    // A widget reports focus only while its window is active, so the checks that follow mean
    // nothing until activation has arrived.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view->hasFocus());
    EXPECT_NE(view->grab().toImage(), unfocused) << "the focus shows on the surface";

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        // Takes away the box placed in the previous round, so that Space starts from an empty page
        // just as Return did.
        f.plan->setRowVisible(false, f.id(1));
        ASSERT_TRUE(view->boxes().empty());
        view->setFocus(Qt::TabFocusReason);
        // Qt sends this event to the focused widget before it tries shortcuts; accepting it makes
        // the key arrive as an ordinary press. It is ignored first because a new event counts as
        // accepted.
        QKeyEvent claim(QEvent::ShortcutOverride, key, Qt::NoModifier);
        claim.ignore();
        QApplication::sendEvent(view.get(), &claim);
        EXPECT_TRUE(claim.isAccepted()) << "the surface takes the key before a window's button";
        QTest::keyClick(view.get(), key);
        const PlacementRectangle standard = f.plan->defaultSignatureRect(1);
        EXPECT_EQ(f.row(1).pageIndex, 1);
        expectShown(f.shown(1), {standard.x, standard.y, standard.width, standard.height});
        PlacementBox* box = view->box(f.id(1));
        ASSERT_NE(box, nullptr);
        // Focus moves from the surface to the new box, which is why the arrows can follow without
        // another Tab.
        EXPECT_TRUE(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Right);
        QTest::keyClick(box, Qt::Key_Down, Qt::ShiftModifier);
        expectShown(f.shown(1), {standard.x + 8, standard.y, standard.width, standard.height + 8});
        EXPECT_TRUE(f.row(0).placement == std::nullopt) << "the other signature stays invisible";
    }
}

// A focused box is ringed in the dark colour, selected or not: the ring, drawn two pixels wide four
// in from the edge, is the keyboard's place and never the selection's accent.
TEST_F(PagePlacementOverlayTest, AFocusedBoxIsRingedInTheDarkColourNotTheSelectionsAccent) {
    f.plan->addRow();
    f.plan->placeSignature(0, f.id(0), {100, 100, 120, 60});
    f.plan->placeSignature(0, f.id(1), {100, 300, 120, 60});
    f.plan->selectedRowId.set(f.id(0));
    auto view = overlay(1);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const QColor dark(0x1d, 0x1d, 0x1f);
    for (const int row : {0, 1}) {
        SCOPED_TRACE(row == 0 ? "selected" : "not selected");
        PlacementBox* box = view->box(f.id(row));
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->isSelected(), row == 0);
        box->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(box->hasFocus());
        const QImage picture = box->grab().toImage();
        // The sample points below are counted in widget points, so a screen that draws several
        // pixels a point would put them beside the ring.
        ASSERT_EQ(picture.size(), box->size()) << "drawn one pixel a point";
        const QColor accent = box->palette().color(QPalette::Highlight);
        // If the two colours were equal, the test could not tell the focus ring from the
        // selection's accent.
        ASSERT_NE(accent.rgb(), dark.rgb());
        const int w = picture.width();
        const int h = picture.height();
        // The middle of each side, on both pixels of the ring's width.
        for (const QPoint at : {QPoint(3, h / 2), QPoint(4, h / 2), QPoint(w - 4, h / 2), QPoint(w - 5, h / 2),
                                QPoint(w / 2, 3), QPoint(w / 2, 4), QPoint(w / 2, h - 4), QPoint(w / 2, h - 5)}) {
            SCOPED_TRACE(testing::Message() << "at " << at.x() << "," << at.y());
            EXPECT_EQ(picture.pixelColor(at).name().toStdString(), dark.name().toStdString());
        }
    }
}

// A box moved and resized with the keys keeps its place whatever Return or Space meets: on the box
// they select its row, on a page that already holds the row's box they hand the keyboard to it;
// only a page where the row has no box gives it one there.
TEST_F(PagePlacementOverlayTest, ReturnAndSpaceNeverPutAMovedBoxBack) {
    f.plan->addRow();
    f.plan->selectedRowId.set(f.id(0));
    auto first = overlay(1, 0);
    auto second = overlay(1, 1);
    first->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first.get()));
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first.get(), Qt::Key_Return);
    PlacementBox* box = first->box(f.id(0));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Right);
    QTest::keyClick(box, Qt::Key_Down, Qt::ShiftModifier);
    const PlacementRectangle standard = f.plan->defaultSignatureRect(0);
    // One step right adds 8 to x and one Shift step down adds 8 to the height. The result differs
    // from the default box in both, so a reset to the default would show.
    const Rect moved{standard.x + 8, standard.y, standard.width, standard.height + 8};
    expectShown(f.shown(0), moved);

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        // On the box, which is not the selected row's: it selects its own row and takes the key.
        f.plan->selectedRowId.set(f.id(1));
        box->setFocus(Qt::TabFocusReason);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        press.setAccepted(false);
        QApplication::sendEvent(box, &press);
        EXPECT_TRUE(press.isAccepted());
        EXPECT_EQ(*f.plan->selectedRowId, f.id(0));
        // The surface places the selected row on these keys, and an ignored key would travel from
        // the box up to it. The box must therefore take the key itself, or row 1 would get a box
        // here.
        EXPECT_FALSE(f.row(1).placement.has_value()) << "the selected row got no box from a key on another's";
        expectShown(f.shown(0), moved);
        EXPECT_TRUE(box->hasFocus());
        // On the page that holds the box: the box takes the keyboard as it is.
        first->setFocus(Qt::TabFocusReason);
        QTest::keyClick(first.get(), key);
        expectShown(f.shown(0), moved);
        // Row 0 is selected again by now and already has its box on this page, so the surface only
        // passes the focus on.
        EXPECT_EQ(QApplication::focusWidget(), first->box(f.id(0)));
    }

    // A page where the row has no box gives it the page's box.
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
    second->setFocus(Qt::TabFocusReason);
    QTest::keyClick(second.get(), Qt::Key_Return);
    const PlacementRectangle secondStandard = f.plan->defaultSignatureRect(1);
    // The row leaves the first page and takes the second page's default box; the size and offset
    // set with the keys do not come along.
    EXPECT_EQ(f.row(0).pageIndex, 1);
    expectShown(f.shown(0), {secondStandard.x, secondStandard.y, secondStandard.width, secondStandard.height});
    ASSERT_NE(second->box(f.id(0)), nullptr);
    EXPECT_TRUE(second->box(f.id(0))->hasFocus());
}

TEST_F(PagePlacementOverlayTest, ARowThatIsNotPendingKeepsItsBoxButNothingChangesIt) {
    f.plan->placeSignature(0, f.id(0), {100, 100, 100, 40});
    // A verified job takes the row out of the pending state, which is what locks its box. The
    // placement is made beforehand, while the row can still be changed.
    f.plan->applyJobStates({{SignatureJob{f.id(0), std::nullopt, std::nullopt, PadesSignatureProfile::baselineB, std::nullopt, 0,
                                          std::nullopt, 0},
                             SignatureJobState::verified}});
    auto view = overlay(1);
    PlacementBox* box = view->box(f.id(0));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEditable());
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(box->ordinal(), 1);
    // The locked row is also the selected one, so the drawing and the placing below are aimed at
    // it and not at some other row.
    EXPECT_TRUE(box->isSelected());

    EXPECT_FALSE(box->isEnabled()) << "takes no pointer";
    // Three ways to change the row without the pointer touching its box: the accessibility action,
    // a drawing on an empty part of the page, and a direct call to place the default box. The
    // single check at the end covers them together.
    QAccessible::queryAccessibleInterface(box)->actionInterface()->doAction("Move right");
    drag(*view, {300, 300}, {400, 400});
    view->placeBoxHere();
    expectShown(f.shown(0), {100, 100, 100, 40});
}

} // namespace
} // namespace tesk::app
