#include "app/widgets/planning/PlanEditorView.hpp"

#include "app/model/planning/SigningIdentityModel.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/planning/IdentityChooser.hpp"
#include "app/widgets/planning/PlanRowView.hpp"
#include "app/widgets/planning/PlanViewKit.hpp"
#include "app/widgets/kit/DialogTurns.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "app/widgets/kit/WindowPlacement.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

namespace tesk::app {

PlanWarningBanner::PlanWarningBanner(QWidget* parent) : QFrame(parent) {
    setObjectName("plan-warning");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

void PlanWarningBanner::showWarning(const std::string& text, std::string_view symbol, bool orange) {
    setTextInPlace(*text_, text);
    if (accessibleName() != text_->text()) {
        setAccessibleName(text_->text());
    }
    if (shown_ && symbol_ == symbol && orange_ == orange) {
        return;
    }
    shown_ = true;
    symbol_ = std::string(symbol);
    orange_ = orange;
    const int side = QFontMetrics(text_->font()).height();
    icon_->setPixmap(symbolIcon(symbol).pixmap(side, side));
    setStyleSheet(orange ? "QFrame#plan-warning { background: rgba(194,94,0,0.12); border-radius: 6px; }"
                         : "QFrame#plan-warning { background: rgba(127,127,127,0.12); border-radius: 6px; }");
}

QString PlanWarningBanner::text() const { return text_->text(); }

PlanSummaryLabel::PlanSummaryLabel(QWidget* parent) : QLabel(parent), measure_(std::make_unique<QLabel>()) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    measure_->setTextFormat(Qt::PlainText);
    measure_->setWordWrap(true);
}

void PlanSummaryLabel::setForms(const std::vector<std::string>& forms) {
    if (forms == forms_) {
        return;
    }
    forms_ = forms;
    heights_.clear();
    updateGeometry();
}

int PlanSummaryLabel::reservedHeight(int width) const {
    if (const auto found = heights_.find(width); found != heights_.end()) {
        return found->second;
    }
    measure_->setFont(font());
    measure_->setContentsMargins(contentsMargins());
    measure_->setIndent(indent());
    measure_->setMargin(margin());
    int tallest = 0;
    for (const auto& form : forms_) {
        measure_->setText(toQString(form));
        tallest = std::max(tallest, measure_->heightForWidth(width));
    }
    heights_.emplace(width, tallest);
    return tallest;
}

int PlanSummaryLabel::heightForWidth(int width) const { return std::max(QLabel::heightForWidth(width), reservedHeight(width)); }

QSize PlanSummaryLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    return {hint.width(), std::max(hint.height(), reservedHeight(hint.width()))};
}

void PlanSummaryLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        heights_.clear();
    }
    QLabel::changeEvent(event);
}

PlanEditorView::PlanEditorView(SignaturePlanModel& plan, SigningIdentityModel* identities, DocumentShellModel* model, QWidget* parent)
    : QWidget(parent), plan_(plan), identities_(identities), model_(model) {
    setObjectName("plan-editor");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(6);
    auto* titleLine = new QHBoxLayout;
    auto* title = new QLabel(toQString(uiText("Signature plan")), this);
    setFontRole(*title, FontRole::headline);
    titleLine->addWidget(title);
    titleLine->addStretch();
    back_ = new TextButton(toQString(uiText("Back to review")), this);
    back_->setObjectName("back-to-review");
    // Escape reaches it through keyPressEvent, after an open popup, menu or field had its turn:
    // as the button's shortcut it threw the plan away while a dropdown or a field took Escape.
    titleLine->addWidget(back_);
    header->addLayout(titleLine);
    summary_ = new PlanSummaryLabel(this);
    summary_->setObjectName("plan-summary");
    header->addWidget(summary_);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("plan-rows");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The pane is as wide as its rows need (minimumSizeHint); were it ever narrower, they scroll
    // sideways with a bar that shows, never cut off.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* rowsHost = new QWidget(scroll_);
    rowLayout_ = new QVBoxLayout(rowsHost);
    rowLayout_->setContentsMargins(12, 12, 12, 12);
    rowLayout_->setSpacing(8);
    rowLayout_->addStretch();
    scroll_->setWidget(rowsHost);
    layout->addWidget(scroll_, 1);
    // The plan's warnings (two signatures with one certificate) come and go with a choice: under
    // the rows, beside the step they concern, so that the rows keep their place on the screen and
    // a click aimed at a row lands there.
    bannerArea_ = new QWidget(this);
    auto* bannerLayout = new QVBoxLayout(bannerArea_);
    bannerLayout->setContentsMargins(12, 6, 12, 6);
    bannerLayout->setSpacing(6);
    bannerArea_->hide();
    layout->addWidget(bannerArea_);
    layout->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    add_ = new TextButton(toQString(uiText("Add a signature")), this);
    add_->setObjectName("add-signature");
    add_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    sign_ = new TextButton(toQString(uiText("Review and sign…")), this);
    sign_->setObjectName("review-and-sign");
    sign_->setDefault(true);
    sign_->setAccessibleDescription(toQString(uiText("Freezes the plan and reviews the first signature.")));
    footer->addWidget(add_);
    footer->addStretch();
    footer->addWidget(sign_);
    layout->addLayout(footer);

    connect(back_, &QPushButton::clicked, this, [this] { leavePlan(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        const auto before = shownOrder_;
        plan_.addRow();
        const auto& added = *plan_.selectedRowId;
        if (added && std::find(before.begin(), before.end(), *added) == before.end()) {
            bringIntoView(*added);
        }
    });
    // Signing starts through the window's model, which freezes the plan into jobs and makes the
    // signing session (or writes the reason it cannot into the plan's refusal).
    connect(sign_, &QPushButton::clicked, this, [this] {
        if (model_) {
            model_->startSigning();
        }
    });

    const auto rerender = [this] { render(); };
    subscriptions_.push_back(plan_.draft.observe(rerender));
    subscriptions_.push_back(plan_.capacityBuffers.observe(rerender));
    subscriptions_.push_back(plan_.capacityRefusals.observe(rerender));
    subscriptions_.push_back(plan_.certificateNotices.observe(rerender));
    if (plan_.credentials()) {
        subscriptions_.push_back(plan_.credentials()->states.observe(rerender));
    }
    if (identities_) {
        // Whether time-stamped levels can be made is known once the cards' environment is read.
        subscriptions_.push_back(identities_->environment.observe(rerender));
    }
    subscriptions_.push_back(plan_.selectedRowId.observe([this] { showMarks(); }));
    // The page's box goes to the row the person works in: the current row follows the focus into
    // a row (see followFocus).
    qApp->installEventFilter(this);
    subscriptions_.push_back(plan_.refusal.observe([this] { showAlert(); }));
    subscriptions_.push_back(plan_.choosingIdentityFor.observe([this] { showSheet(); }));
    render();
    showAlert();
    showSheet();
}

QSize PlanEditorView::minimumSizeHint() const {
    // The rows scroll up and down, not sideways: the pane is at least as wide as a row needs,
    // with the vertical bar beside them.
    QSize least = QWidget::minimumSizeHint();
    const int rows = scroll_->widget()->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width() +
                     2 * scroll_->frameWidth();
    least.setWidth(std::max(least.width(), rows));
    return least;
}

PlanEditorView::~PlanEditorView() {
    subscriptions_.clear();
    delete alert_;
    delete sheet_;
}

std::vector<PlanRowView*> PlanEditorView::rows() const {
    std::vector<PlanRowView*> result;
    for (const auto& id : shownOrder_) {
        result.push_back(rows_.at(id));
    }
    return result;
}

PlanRowView* PlanEditorView::row(const SigningJobIdentifier& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

std::vector<PlanWarningBanner*> PlanEditorView::banners() const {
    std::vector<PlanWarningBanner*> shown;
    for (PlanWarningBanner* banner : banners_) {
        if (banner->isVisibleTo(bannerArea_)) {
            shown.push_back(banner);
        }
    }
    return shown;
}

void PlanEditorView::render() {
    const PlanRenderContext context = PlanRenderContext::of(plan_);
    const std::string summary = context.readiness.summary();
    if (context.readiness.rowCount != summaryRows_) {
        summaryRows_ = context.readiness.rowCount;
        summary_->setForms(planSummaryForms(summaryRows_));
    }
    setTextInPlace(*summary_, summary);
    const QString summaryName = toQString(uiTextWithKey("plan-editor.plan-summary", "Plan summary. %@", {summary}));
    if (summary_->accessibleName() != summaryName) {
        summary_->setAccessibleName(summaryName);
    }
    setTone(*summary_, context.readiness.isReady() ? TextTone::secondary : TextTone::normal);

    struct Warning {
        std::string text;
        const char* symbol;
        bool orange;
    };
    std::vector<Warning> warnings;
    for (const auto& repeated : context.warnings.repeatedIdentities) {
        warnings.push_back({repeated.summary(), "person.2.fill", false});
    }
    for (const auto& conflict : context.warnings.capacityConflicts) {
        warnings.push_back({conflict.summary(), "exclamationmark.triangle.fill", true});
    }
    while (banners_.size() < warnings.size()) {
        banners_.push_back(new PlanWarningBanner(bannerArea_));
        bannerArea_->layout()->addWidget(banners_.back());
    }
    for (std::size_t i = 0; i < banners_.size(); ++i) {
        if (i < warnings.size()) {
            banners_[i]->showWarning(warnings[i].text, warnings[i].symbol, warnings[i].orange);
        }
        setVisibleInPlace(*banners_[i], i < warnings.size());
    }
    setVisibleInPlace(*bannerArea_, !warnings.empty());

    showRows(context);
    showMarks();
    add_->setEnabled(!context.readiness.isFrozen);
    sign_->setEnabled(context.readiness.isReady() && !context.readiness.isFrozen);
    // A row that needs more width (a picker shown, a longer entry) widens the pane's least width.
    if (const QSize least = minimumSizeHint(); least != shownLeast_) {
        shownLeast_ = least;
        updateGeometry();
    }
}

void PlanEditorView::showRows(const PlanRenderContext& context) {
    const auto& draftRows = plan_.draft->rows;
    std::unordered_map<SigningJobIdentifier, PlanRowView*> kept;
    std::vector<SigningJobIdentifier> order;
    for (std::size_t offset = 0; offset < draftRows.size(); ++offset) {
        const auto& draftRow = draftRows[offset];
        PlanRowView* view = nullptr;
        if (const auto found = rows_.find(draftRow.id); found != rows_.end()) {
            view = found->second;
            rows_.erase(found);
        } else {
            view = new PlanRowView(plan_, draftRow.id, scroll_->widget());
            const SigningJobIdentifier id = draftRow.id;
            view->onTap = [this, id] { tapRow(id); };
            view->onDragOver = [this, view](bool entered) {
                dropTarget_ = entered ? std::optional<std::int64_t>(view->order() - 1) : std::nullopt;
                showMarks();
            };
            view->onDrop = [this, view](const QString& text) { return dropOnRow(text, view->order() - 1); };
        }
        view->showRow(draftRow, static_cast<std::int64_t>(offset) + 1, context);
        kept.emplace(draftRow.id, view);
        order.push_back(draftRow.id);
    }
    // The keyboard in a row that goes passes to the row in its place before the row is hidden:
    // Qt would hand it to the widget made after the row (the window's header) or to nothing.
    QWidget* focused = QApplication::focusWidget();
    for (auto& [id, view] : rows_) {
        if (focused && (view == focused || view->isAncestorOf(focused))) {
            if (QWidget* place = placeOf(id, kept)) {
                place->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    for (auto& [id, view] : rows_) {
        view->hide();
        view->deleteLater();
    }
    rows_ = std::move(kept);
    if (order != shownOrder_) {
        // Only a reorder, an addition or a removal lays the rows out again.
        for (std::size_t i = 0; i < order.size(); ++i) {
            PlanRowView* view = rows_.at(order[i]);
            if (rowLayout_->indexOf(view) != static_cast<int>(i)) {
                rowLayout_->removeWidget(view);
                rowLayout_->insertWidget(static_cast<int>(i), view);
            }
            view->show();
        }
        shownOrder_ = std::move(order);
    }
}

QWidget* PlanEditorView::placeOf(const SigningJobIdentifier& gone, const std::unordered_map<SigningJobIdentifier, PlanRowView*>& kept) const {
    const auto at = std::find(shownOrder_.begin(), shownOrder_.end(), gone);
    for (auto next = at; next != shownOrder_.end(); ++next) {
        if (const auto found = kept.find(*next); found != kept.end()) {
            return found->second;
        }
    }
    for (auto before = at; before != shownOrder_.begin();) {
        if (const auto found = kept.find(*--before); found != kept.end()) {
            return found->second;
        }
    }
    return add_->isEnabled() ? add_ : nullptr;
}

QWidget* PlanEditorView::firstStep() const {
    const auto& draftRows = plan_.draft->rows;
    const auto certificateButton = [this](const SignaturePlanDraftRow& draftRow) -> QWidget* {
        PlanRowView* view = row(draftRow.id);
        return view ? view->certificateButton() : nullptr;
    };
    const auto without = std::find_if(draftRows.begin(), draftRows.end(),
                                      [](const SignaturePlanDraftRow& r) { return !r.certificateFingerprint; });
    QWidget* step = nullptr;
    if (without != draftRows.end()) {
        step = certificateButton(*without);
    } else if (sign_->isEnabled()) {
        step = sign_;
    } else if (!draftRows.empty()) {
        step = certificateButton(draftRows.front());
    }
    return step && step->isEnabled() ? step : nullptr;
}

void PlanEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once, when the plan opens: the rows are shown by now, the window may become active later
    // (the focus then waits for it).
    if (!std::exchange(opened_, true)) {
        if (QWidget* step = firstStep()) {
            step->setFocus(Qt::OtherFocusReason);
        }
    }
}

void PlanEditorView::showMarks() {
    const auto selected = plan_.selectedRow();
    for (std::size_t i = 0; i < shownOrder_.size(); ++i) {
        rows_.at(shownOrder_[i])->setMarks(selected && selected->id == shownOrder_[i], dropTarget_ == static_cast<std::int64_t>(i));
    }
}

void PlanEditorView::bringIntoView(const SigningJobIdentifier& id) {
    PlanRowView* view = row(id);
    if (!view) {
        return;
    }
    // The new row is laid out first: its content's layout, then the scrolling area round it.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    scroll_->ensureWidgetVisible(view, 0, 0);
    // A new row's first step is its certificate, whatever control comes first in it.
    QWidget* step = view->certificateButton();
    if (!step->isEnabled()) {
        const auto stops = tabStopsInReadingOrder(*window());
        const auto first = std::find_if(stops.begin(), stops.end(), [view](QWidget* stop) { return view->isAncestorOf(stop); });
        step = first != stops.end() ? *first : nullptr;
    }
    if (step) {
        scroll_->ensureWidgetVisible(step, 8, 8);
        step->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* PlanEditorView::stepAfterChoice(const SigningJobIdentifier& chosen) const {
    // The next row without a certificate, counted on from the one just chosen for and round to
    // the first; with none left, signing, once the plan takes it.
    const auto& draftRows = plan_.draft->rows;
    const auto at = std::find_if(draftRows.begin(), draftRows.end(), [&](const SignaturePlanDraftRow& r) { return r.id == chosen; });
    if (at == draftRows.end() || !at->certificateFingerprint) {
        return nullptr;
    }
    const auto offset = static_cast<std::size_t>(at - draftRows.begin());
    for (std::size_t i = 1; i < draftRows.size(); ++i) {
        const SignaturePlanDraftRow& next = draftRows[(offset + i) % draftRows.size()];
        if (!next.certificateFingerprint) {
            PlanRowView* view = row(next.id);
            return view && view->certificateButton()->isEnabled() ? view->certificateButton() : nullptr;
        }
    }
    return sign_->isEnabled() ? sign_ : nullptr;
}

void PlanEditorView::tapRow(const SigningJobIdentifier& id) {
    plan_.selectedRowId.set(id);
    const auto& draftRows = plan_.draft->rows;
    const auto found = std::find_if(draftRows.begin(), draftRows.end(), [&](const SignaturePlanDraftRow& r) { return r.id == id; });
    if (found == draftRows.end() || !found->placement || !model_) {
        return;
    }
    // The page with the box comes into view.
    if (const auto& document = model_->state()->document(); document && *document->selectedPageIndex != found->pageIndex) {
        document->selectedPageIndex.set(found->pageIndex);
    }
}

bool PlanEditorView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))) {
        followFocus(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}

// A click into a row makes it the current row; the keyboard does where the row has a box to
// place, so that Tab passing through an invisible row on its way to the page does not take the
// page from the row made visible before it (making a row visible makes it current).
void PlanEditorView::followFocus(const QWidget* focused, bool clicked) {
    for (const auto& [id, view] : rows_) {
        if (view != focused && !view->isAncestorOf(focused)) {
            continue;
        }
        const auto& rows = plan_.draft->rows;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const SignaturePlanDraftRow& r) { return r.id == id; });
        if ((clicked || (row != rows.end() && row->placement)) && *plan_.selectedRowId != id) {
            plan_.selectedRowId.set(id);
        }
        return;
    }
}

bool PlanEditorView::dropOnRow(const QString& text, std::int64_t target) {
    dropTarget_.reset();
    showMarks();
    const auto source = parseDroppedRowPosition(text.toStdString());
    if (!source) {
        return false;
    }
    plan_.moveRow(*source, target);
    return true;
}

void PlanEditorView::showAlert() {
    const auto& refusal = *plan_.refusal;
    if (!refusal) {
        if (alert_) {
            QMessageBox* alert = std::exchange(alert_, nullptr);
            alert->done(QMessageBox::Ok);
            alert->deleteLater();
        }
        return;
    }
    if (alert_) {
        alert_->setInformativeText(toQString(*refusal));
        return;
    }
    alert_ = new QMessageBox(QMessageBox::Warning, toQString(uiText("Plan unchanged")), toQString(uiText("Plan unchanged")),
                             QMessageBox::NoButton, this);
    alert_->setObjectName("plan-unchanged");
    alert_->setTextFormat(Qt::PlainText);
    alert_->setInformativeText(toQString(*refusal));
    alert_->setDefaultButton(alert_->addButton(toQString(uiText("OK")), QMessageBox::RejectRole));
    QMessageBox* alert = alert_;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (alert_ == alert) {
            alert_ = nullptr;
            alert->deleteLater();
            if (plan_.refusal->has_value()) {
                plan_.refusal.set(std::nullopt);
            }
        }
    });
    openInTurn(*alert_);
}

void PlanEditorView::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    const bool inField = focused && isAncestorOf(focused) &&
                         (qobject_cast<QLineEdit*>(focused) || qobject_cast<QAbstractSpinBox*>(focused) ||
                          qobject_cast<QPlainTextEdit*>(focused) || qobject_cast<QTextEdit*>(focused));
    if (inField) {
        // Leaves the field for its row, which keeps the keyboard's place in the plan.
        QWidget* row = focused->parentWidget();
        while (row && row != this && !dynamic_cast<PlanRowView*>(row)) {
            row = row->parentWidget();
        }
        (row ? row : this)->setFocus(Qt::ShortcutFocusReason);
        event->accept();
        return;
    }
    event->accept();
    leavePlan();
}

void PlanEditorView::leavePlan() {
    if (!model_ || leavePlanQuestion(this)) {
        return;
    }
    if (!plan_.hasWorkToLose()) {
        model_->returnToReview();
        return;
    }
    // The model outlives this pane, which goes with the plan.
    askBeforeLeavingPlan(this,
                         uiText("The planned signatures are thrown away with their certificates, boxes and reasons. "
                                "The document stays open."),
                         [model = model_] { model->returnToReview(); });
}

void PlanEditorView::showSheet() {
    const auto& choosing = *plan_.choosingIdentityFor;
    const auto& draftRows = plan_.draft->rows;
    const bool named = choosing && std::any_of(draftRows.begin(), draftRows.end(), [&](const SignaturePlanDraftRow& r) { return r.id == *choosing; });
    if (sheet_ && (!named || sheet_->rowId() != *choosing)) {
        IdentityChooserSheet* sheet = std::exchange(sheet_, nullptr);
        sheet->hide();
        sheet->deleteLater();
    }
    if (!named || sheet_ || !identities_) {
        return;
    }
    sheet_ = new IdentityChooserSheet(plan_, *identities_, *choosing, this);
    // After the sheet's own handler: a certificate put into the row sends the keyboard on to the
    // next step, where the window takes it back as the sheet closes.
    connect(sheet_->useButton(), &QPushButton::clicked, this, [this, id = *choosing] {
        if (plan_.choosingIdentityFor->has_value()) {
            return;
        }
        if (QWidget* step = stepAfterChoice(id)) {
            if (scroll_->widget()->isAncestorOf(step)) {
                scroll_->ensureWidgetVisible(step, 8, 8);
            }
            step->setFocus(Qt::OtherFocusReason);
        }
    });
    placeWholeOnScreen(*sheet_, window());
    sheet_->open();
}

} // namespace tesk::app
