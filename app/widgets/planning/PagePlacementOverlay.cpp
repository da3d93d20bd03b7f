/*
 * Lets the user place, move and resize signature boxes over one page by mouse, keyboard or
 * accessibility action. The plan model holds the placements: input handlers write to it, observers
 * of its draft and selection call refresh(), and refresh() brings the box widgets in line with the
 * draft. Two previews live only here, the dashed rectangle while a box is drawn and the pixel
 * offset while one is dragged, and they reach the plan on release of the button. Widget pixels are
 * page units times scale_, so pixel lengths are divided by scale_ on their way to the plan.
 */
#include "app/widgets/planning/PagePlacementOverlay.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tesk::app {

namespace {

QColor accentColor(const QWidget& widget) { return widget.palette().color(QPalette::Highlight); }
QColor secondaryColor(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The corners may come in any order, so drawing up or to the left works too: (50, 40) and (10, 90)
// give x 10, y 40, width 40, height 50.
QRectF spanned(QPointF a, QPointF b) {
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QSizeF(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
}

// The keys of the page surface and of a box besides the arrows.
bool isReturnOrSpace(const QKeyEvent& event) {
    const int key = event.key();
    // The keypad's Enter carries KeypadModifier, so that one is masked out; with Shift, Ctrl or
    // Alt held the key does not count.
    return (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The result points into the draft's rows, so use it before the draft changes. It is null when no
// row has the id.
const SignaturePlanDraftRow* findRow(const SignaturePlanDraft& draft, const SigningJobIdentifier& id) {
    for (const auto& row : draft.rows) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Assistive technology reaches the boxes' moves and the page surface's placing through the
// widgets' named actions.
class PlacementBoxAccessible final : public QAccessibleWidget {
public:
    explicit PlacementBoxAccessible(PlacementBox* box) : QAccessibleWidget(box, QAccessible::Button), box_(box) {}

    QStringList actionNames() const override {
        QStringList names{pressAction()};
        for (const std::string& name : box_->actionNames()) {
            names << toQString(name);
        }
        return names << QAccessibleWidget::actionNames();
    }
    // Names that Qt's base class offers are handed back to it, and whatever is left goes to the
    // box, whose perform() ignores a name it does not know. The press action does the same as a
    // click without a drag: it selects the row.
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            box_->select();
        } else if (QAccessibleWidget::actionNames().contains(name)) {
            QAccessibleWidget::doAction(name);
        } else {
            box_->perform(name.toStdString());
        }
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selected = box_->isSelected();
        state.selectable = true;
        return state;
    }

private:
    PlacementBox* box_;
};

class PageSurfaceAccessible final : public QAccessibleWidget {
public:
    explicit PageSurfaceAccessible(PagePlacementOverlay* overlay) : QAccessibleWidget(overlay, QAccessible::Pane), overlay_(overlay) {}
    QStringList actionNames() const override { return QStringList{toQString(overlay_->placeBoxHereName())} << QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == toQString(overlay_->placeBoxHereName())) {
            overlay_->placeBoxHere();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
    // The boxes on the page, in plan order; the surface's other parts are drawn, not widgets.
    int childCount() const override { return static_cast<int>(overlay_->boxes().size()); }
    // Children come from the overlay's boxes in plan order, and indexOfChild() searches the same
    // list, so the two agree on positions. An index out of range gives null.
    QAccessibleInterface* child(int index) const override {
        const auto boxes = overlay_->boxes();
        return index >= 0 && index < static_cast<int>(boxes.size()) ? QAccessible::queryAccessibleInterface(boxes[static_cast<std::size_t>(index)])
                                                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto boxes = overlay_->boxes();
        // A null child is looked up as a null pointer, which matches no box and so yields -1.
        const auto found = std::find(boxes.begin(), boxes.end(), child ? child->object() : nullptr);
        return found == boxes.end() ? -1 : static_cast<int>(found - boxes.begin());
    }

private:
    PagePlacementOverlay* overlay_;
};

// The class name Qt passes is ignored and the object's real type decides. Null for other objects
// lets Qt go on to its other factories.
QAccessibleInterface* placementAccessible(const QString&, QObject* object) {
    if (auto* box = dynamic_cast<PlacementBox*>(object)) {
        return new PlacementBoxAccessible(box);
    }
    if (auto* overlay = dynamic_cast<PagePlacementOverlay*>(object)) {
        return new PageSurfaceAccessible(overlay);
    }
    return nullptr;
}

// Each overlay calls this from its constructor; the static initializer runs once per process, so
// the factory is registered a single time.
void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(placementAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

PlacementBox::PlacementBox(PagePlacementOverlay& overlay, SigningJobIdentifier id)
    : QWidget(&overlay), overlay_(overlay), id_(std::move(id)) {
    setObjectName("placement-box");
    setAccessibleDescription(toQString(
        uiTextWithKey("plan-editor.box-hint", "Drag or use the arrow keys to move; Shift resizes. Drawing elsewhere on the page replaces it.")));
}

void PlacementBox::showRow(std::int64_t ordinal, std::int64_t pageIndex, bool selected, bool editable) {
    if (ordinal != ordinal_) {
        ordinal_ = ordinal;
        // Page indexes count from zero but are spoken from one: index 0 is read as page 1.
        setAccessibleName(toQString(uiTextWithKey("plan-editor.signature-on-page", "Signature %lld on page %lld",
                                                  {static_cast<long long>(ordinal), static_cast<long long>(pageIndex + 1)})));
    }
    if (selected != selected_ || editable != editable_) {
        selected_ = selected;
        editable_ = editable;
        update();
    }
    // A box that cannot be changed takes no pointer and no focus.
    setEnabled(editable);
    setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    // A child created after its parent is on screen stays hidden until it is shown; on a box
    // already visible this does nothing.
    QWidget::show();
}

// The order is a contract with perform(), which turns the position of a name into a movement.
// Reordering the list means changing the switch there as well.
std::vector<std::string> PlacementBox::actionNames() const {
    return {uiTextWithKey("plan-editor.move-left", "Move left"),    uiTextWithKey("plan-editor.move-right", "Move right"),
            uiTextWithKey("plan-editor.move-up", "Move up"),        uiTextWithKey("plan-editor.move-down", "Move down"),
            uiTextWithKey("plan-editor.make-bigger", "Make bigger"), uiTextWithKey("plan-editor.make-smaller", "Make smaller")};
}

// The action arrives as its displayed text and is matched against the current names. An unknown
// name, or a box that cannot be edited, changes nothing, not even the selection.
void PlacementBox::perform(const std::string& action) {
    const std::vector<std::string> names = actionNames();
    const auto found = std::find(names.begin(), names.end(), action);
    if (found == names.end() || !editable_) {
        return;
    }
    select();
    switch (found - names.begin()) {
    case 0: change(-step, 0, false); break;
    case 1: change(step, 0, false); break;
    case 2: change(0, -step, false); break;
    case 3: change(0, step, false); break;
    case 4: change(step, step, true); break;
    default: change(-step, -step, true); break;
    }
}

void PlacementBox::select() { overlay_.plan().selectedRowId.set(id_); }

// dx and dy are in page units, not pixels, so a step covers the same part of the page at every
// zoom. Resizing keeps the top-left corner and places the signature again with a new size: a width
// of 100 with dx 10 becomes 110, and shrinking stops at the minimum side.
void PlacementBox::change(double dx, double dy, bool resize) {
    SignaturePlanModel& plan = overlay_.plan();
    if (!resize) {
        plan.adjustPlacement(id_, dx, dy);
        return;
    }
    const SignaturePlanDraftRow* row = findRow(*plan.draft, id_);
    if (!row || !row->placement) {
        return;
    }
    // The size to change is the one displayed, so the stored placement is first turned into its
    // display rectangle; without one the resize is dropped.
    const auto shown = plan.review().displayRectangle(*row->placement);
    if (!shown) {
        return;
    }
    constexpr double minimum = PagePlacementOverlay::minimumSide;
    plan.placeSignature(row->pageIndex, id_,
                        {shown->x, shown->y, std::max(shown->width + dx, minimum), std::max(shown->height + dy, minimum)});
}

void PlacementBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(*this);
    const QColor secondary = secondaryColor(*this);
    const QColor tint = selected_ ? accent : secondary;
    const double line = selected_ ? 2 : 1;
    painter.fillRect(rect(), withOpacity(accent, selected_ ? 0.14 : 0.07));
    painter.setPen(QPen(tint, line));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the rectangle is inset by half the line width; otherwise the
    // widget's edge would clip the outer half of the stroke.
    painter.drawRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2));
    if (hasFocus()) {
        // The keyboard's place, apart from the selection's accent: a solid dark ring all round
        // inside the edge, on a white one, so that it shows on the page's white as on a dark page.
        // A box drawn small on a small page keeps its ring inside it.
        const double inset = std::min(4.0, std::min(width(), height()) / 4.0);
        painter.setPen(QPen(QColor(0x1d, 0x1d, 0x1f), 2));
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        // With an inset of 4 the dark ring, 2 wide, covers 3 to 5 from the edge, and the white
        // one, 1 wide at 5.5, covers 5 to 6, so they meet without overlapping.
        const QRectF halo = QRectF(rect()).adjusted(inset + 1.5, inset + 1.5, -inset - 1.5, -inset - 1.5);
        // On a box 6 by 6 the inset is 1.5, and the halo would be 6 - 2 × 3 = 0 wide, so it is
        // left out.
        if (halo.width() > 0 && halo.height() > 0) {
            painter.setPen(QPen(Qt::white, 1));
            painter.drawRect(halo);
        }
    }
    // The ordinal chip: plain digits on a capsule at the top-left corner.
    QFont chipFont = fontForRole(FontRole::caption);
    chipFont.setPointSizeF(chipFont.pointSizeF() * 0.85);
    painter.setFont(chipFont);
    const QString digits = QString::number(ordinal_);
    const QFontMetricsF metrics(chipFont);
    // The extra 8 leaves 4 on either side of the digits, and a corner radius of half the height
    // rounds the ends fully.
    const QRectF chip(2, 2, metrics.horizontalAdvance(digits) + 8, metrics.height() + 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(chip, Qt::AlignCenter, digits);
}

void PlacementBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Kept in the overlay's coordinates, because the box moves under the pointer during a drag;
    // measured in its own coordinates the distance would shrink as it follows.
    pressedAt_ = mapToParent(event->position());
    event->accept();
}

void PlacementBox::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) {
        return;
    }
    const QPointF now = mapToParent(event->position());
    // The threshold only decides when a drag begins. Once this box is the dragged one it follows
    // the pointer even back near the start. The offset passed on is the whole way from the press,
    // not the last increment.
    if (overlay_.draggingRowId() == id_ || distance(now, *pressedAt_) >= PagePlacementOverlay::dragThreshold) {
        overlay_.dragBox(id_, now - *pressedAt_);
    }
}

void PlacementBox::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressedAt_) {
        return;
    }
    // Taking the press out also ends it, so later moves and releases without a new press do
    // nothing.
    const QPointF start = *std::exchange(pressedAt_, std::nullopt);
    const QPointF translation = mapToParent(event->position()) - start;
    if (overlay_.draggingRowId() == id_) {
        overlay_.endBoxDrag(id_, translation);
    } else {
        select();
    }
}

void PlacementBox::keyPressEvent(QKeyEvent* event) {
    // Return and Space are the box's default action: they select its row and leave the box where
    // it is. Passed on to the page, they would place the selected row's box there afresh.
    if (isReturnOrSpace(*event)) {
        event->accept();
        if (!event->isAutoRepeat() && editable_) {
            select();
        }
        return;
    }
    double dx = 0;
    double dy = 0;
    const double amount = event->modifiers().testFlag(Qt::AltModifier) ? fineStep : step;
    switch (event->key()) {
    case Qt::Key_Left: dx = -amount; break;
    case Qt::Key_Right: dx = amount; break;
    case Qt::Key_Up: dy = -amount; break;
    case Qt::Key_Down: dy = amount; break;
    // Other keys get the default handling, which leaves them unaccepted so that they can travel up
    // to the overlay.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
    // A held key moves the box once.
    if (event->isAutoRepeat() || !editable_) {
        return;
    }
    select();
    // With Shift the arrows act on the size: Right widens, Left narrows, Down makes the box taller
    // and Up shorter.
    change(dx, dy, event->modifiers().testFlag(Qt::ShiftModifier));
}

PagePlacementOverlay::PagePlacementOverlay(SignaturePlanModel& plan, DocumentPage page, double scale, QWidget* parent)
    : QWidget(parent), plan_(plan), page_(std::move(page)), scale_(scale) {
    installAccessibleFactory();
    setObjectName("placement-overlay");
    // The widget lies over other content and paints little more than a focus ring and the drawing
    // preview, so no background may be filled in beneath them.
    setAttribute(Qt::WA_NoSystemBackground);
    // Without a pointer the surface is reached with Tab; Return or Space places the box where the
    // row has none on this page.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(toQString(
        uiTextWithKey("plan-editor.page-surface", "Page %lld placement area", {static_cast<long long>(page_.index + 1)})));
    subscriptions_.push_back(plan_.draft.observe([this] { refresh(); }));
    subscriptions_.push_back(plan_.selectedRowId.observe([this] { refresh(); }));
    refresh();
}

// The same overlay serves a new page or a new zoom. refresh() drops boxes whose rows are not on
// the page and lays out the others at the new scale.
void PagePlacementOverlay::showPage(DocumentPage page, double scale) {
    // Compared first, since the next statement overwrites page_.
    const bool samePage = page.index == page_.index;
    page_ = std::move(page);
    scale_ = scale;
    if (!samePage) {
        setAccessibleName(toQString(
            uiTextWithKey("plan-editor.page-surface", "Page %lld placement area", {static_cast<long long>(page_.index + 1)})));
    }
    refresh();
}

// Relies on order_ and boxes_ holding the same ids, as refresh() leaves them; at() throws for an
// id without a box.
std::vector<PlacementBox*> PagePlacementOverlay::boxes() const {
    std::vector<PlacementBox*> result;
    for (const auto& id : order_) {
        result.push_back(boxes_.at(id));
    }
    return result;
}

PlacementBox* PagePlacementOverlay::box(const SigningJobIdentifier& id) const {
    const auto found = boxes_.find(id);
    return found == boxes_.end() ? nullptr : found->second;
}

// refresh() applies the same two conditions when it enables the boxes, so a change to the rule
// belongs in both places.
bool PagePlacementOverlay::isEditable(const SignaturePlanDraftRow& row) const {
    return row.isPending() && !plan_.effectiveDraft().readiness().isFrozen;
}

std::string PagePlacementOverlay::placeBoxHereName() const {
    return uiTextWithKey("plan-editor.place-box-here", "Place the signature box on this page");
}

// Puts the selected row's box at the page's default rectangle even if the row already has a
// placement; keyPressEvent() checks for that before calling, the accessibility action does not.
// Without an editable selected row nothing happens.
void PagePlacementOverlay::placeBoxHere() {
    const auto selected = plan_.selectedRow();
    if (selected && isEditable(*selected)) {
        plan_.placeSignature(page_.index, selected->id, plan_.defaultSignatureRect(page_.index));
    }
}

// Only the selection goes to the plan here. The movement stays a pixel offset that layoutBox()
// adds, until endBoxDrag() commits it.
void PagePlacementOverlay::dragBox(const SigningJobIdentifier& id, QPointF translation) {
    plan_.selectedRowId.set(id);
    draggingRowId_ = id;
    dragOffset_ = translation;
    // The drag fields are not observed, and the row may have been selected already, so the layout
    // is refreshed by hand.
    refresh();
}

void PagePlacementOverlay::endBoxDrag(const SigningJobIdentifier& id, QPointF translation) {
    // The preview must be cleared before the plan changes: a refresh set off by the new placement
    // would otherwise add the offset to a rectangle that has already moved.
    draggingRowId_.reset();
    dragOffset_ = {};
    // A drag of 30 pixels at scale 1.5 moves the placement by 20 page units.
    plan_.adjustPlacement(id, translation.x() / scale_, translation.y() / scale_);
    // Needed even if the plan keeps the old placement, so that the box leaves its preview
    // position.
    refresh();
}

// At scale 1.5 an x of 100 lands at pixel 150, and a drag offset of 30 shows it at 180. The
// geometry is rounded to whole pixels, but the placement in the plan is not touched.
void PagePlacementOverlay::layoutBox(PlacementBox& box, const PlacementRectangle& rectangle) {
    QPointF origin(rectangle.x * scale_, rectangle.y * scale_);
    if (draggingRowId_ == box.rowId()) {
        origin += dragOffset_;
    }
    box.setGeometry(QRectF(origin, QSizeF(rectangle.width * scale_, rectangle.height * scale_)).toRect());
}

// Reconciles the widgets with the draft. A row that stays on the page keeps its widget, which
// preserves keyboard focus and a drag in progress; recreating the boxes would lose both.
void PagePlacementOverlay::refresh() {
    const SignaturePlanDraft& draft = *plan_.draft;
    const auto selected = plan_.selectedRow();
    const bool frozen = plan_.effectiveDraft().readiness().isFrozen;
    std::unordered_map<SigningJobIdentifier, PlacementBox*> kept;
    std::vector<SigningJobIdentifier> order;
    std::int64_t ordinal = 0;
    for (const auto& row : draft.rows) {
        // Counted before the page filter, so the number is the row's place in the whole plan: with
        // rows on pages 0, 1 and 0, page 0 shows 1 and 3.
        ++ordinal;
        if (row.pageIndex != page_.index || !row.placement) {
            continue;
        }
        const auto shown = plan_.review().displayRectangle(*row.placement);
        if (!shown) {
            continue;
        }
        PlacementBox* box = nullptr;
        if (const auto found = boxes_.find(row.id); found != boxes_.end()) {
            box = found->second;
            // Whatever is still in boxes_ after the loop has no place on this page any more and is
            // removed below.
            boxes_.erase(found);
        } else {
            box = new PlacementBox(*this, row.id);
        }
        box->showRow(ordinal, row.pageIndex, selected && selected->id == row.id, row.isPending() && !frozen);
        layoutBox(*box, *shown);
        // Raising each box in turn stacks them in plan order, later rows on top where boxes
        // overlap.
        box->raise();
        kept.emplace(row.id, box);
        order.push_back(row.id);
    }
    // A box being handled may be the one that goes (drawing moved its row to another page).
    for (auto& [id, box] : boxes_) {
        // Deletion waits for the event loop, so the box is hidden now to vanish at once.
        box->hide();
        box->deleteLater();
    }
    boxes_ = std::move(kept);
    order_ = std::move(order);
    update();
}

bool PagePlacementOverlay::event(QEvent* event) {
    // Return and Space place the box here even where the window gives those keys to a button.
    if (event->type() == QEvent::ShortcutOverride && isReturnOrSpace(*static_cast<QKeyEvent*>(event))) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press, which then
        // reaches keyPressEvent().
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void PagePlacementOverlay::keyPressEvent(QKeyEvent* event) {
    if (!isReturnOrSpace(*event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const auto selected = plan_.selectedRow();
    // The event is accepted before this check, so a held key or a press without a selected row
    // does not travel on to the parent.
    if (event->isAutoRepeat() || !selected) {
        return;
    }
    // A box already on this page stays as the person moved and sized it; only a row without one
    // here gets the page's box.
    if (!box(selected->id)) {
        // Placing changes the draft, whose observer makes the new box, so the box is looked up
        // afresh afterwards.
        placeBoxHere();
    }
    // The box takes the keyboard, so the arrow keys move it and Shift resizes it.
    if (PlacementBox* placed = box(selected->id); placed && placed->isEditable()) {
        placed->setFocus(Qt::OtherFocusReason);
    }
}

void PagePlacementOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor accent = accentColor(*this);
    if (hasFocus()) {
        painter.setPen(QPen(accent, 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    if (!draft_) {
        return;
    }
    painter.fillRect(*draft_, withOpacity(accent, 0.08));
    QPen pen(accent, 1.5);
    // Dash lengths count in pen widths, so dividing by the width of 1.5 gives dashes of 5 pixels
    // and gaps of 3.
    pen.setDashPattern({5 / 1.5, 3 / 1.5});
    painter.setPen(pen);
    painter.drawRect(draft_->adjusted(0.75, 0.75, -0.75, -0.75));
}

void PagePlacementOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressedAt_ = event->position();
    event->accept();
}

void PagePlacementOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) {
        return;
    }
    // Once a preview exists the threshold no longer applies, so the rectangle can be made small
    // again without freezing.
    if (draft_ || distance(event->position(), *pressedAt_) >= drawThreshold) {
        draft_ = spanned(*pressedAt_, event->position());
        update();
    }
}

void PagePlacementOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressedAt_) {
        return;
    }
    const QPointF start = *std::exchange(pressedAt_, std::nullopt);
    // The release is measured too, in case the pointer went past the threshold without a move
    // event in between.
    const bool drawing = draft_.has_value() || distance(event->position(), start) >= drawThreshold;
    // Cleared ahead of the early returns, so the preview disappears even when nothing gets placed.
    draft_.reset();
    update();
    if (!drawing) {
        return;
    }
    const auto selected = plan_.selectedRow();
    if (!selected || !isEditable(*selected)) {
        return;
    }
    const QRectF drawn = spanned(start, event->position());
    // Copied before the plan changes, so the selection at the end does not read through selected
    // again.
    const SigningJobIdentifier id = selected->id;
    // A drawing of 150 by 60 pixels at scale 1.5 becomes 100 by 40 page units, with each side
    // raised to the minimum if it is shorter. The row takes this page's index, so a box it had on
    // another page moves here.
    plan_.placeSignature(page_.index, id,
                         {drawn.x() / scale_, drawn.y() / scale_, std::max(drawn.width() / scale_, minimumSide),
                          std::max(drawn.height() / scale_, minimumSide)});
    plan_.selectedRowId.set(id);
}

} // namespace tesk::app
