/*
 * Shows one signature's result as a rounded panel with a header above a column of label and value
 * rows. The constructor builds the frame and then fills it through setContent(), the same path
 * that later updates take. setContent() matches rows by label, takes over the widgets it can, has
 * makeRow() build the others and deletes what is left, so that rows_ and rowsLayout_ end up
 * holding the same widgets in the same order.
 */
#include "app/widgets/signing/SigningResultCard.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tesk::app {

// Turns the job result into card content first, so both constructors share one way of building the
// card.
SigningResultCard::SigningResultCard(const SignatureJobResult& result, long long order, long long total,
                                     const std::optional<SigningIdentityOption>& option, QWidget* parent)
    : SigningResultCard(SigningResultCardContent::of(result, order, total, option), parent) {}

SigningResultCard::SigningResultCard(const SigningResultCardContent& content, QWidget* parent) : QFrame(parent) {
    setObjectName("signing-result-card");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setObjectName("card-title");
    title_->setTextFormat(Qt::PlainText);
    setFontRole(*title_, FontRole::headline);
    header->addWidget(title_, 0, Qt::AlignBaseline);
    header->addStretch();
    auto* seal = new QLabel(this);
    seal->setPixmap(tintedSymbol("checkmark.seal.fill", 16, Tint::success));
    header->addWidget(seal, 0, Qt::AlignVCenter);
    // This text and the seal are fixed and setContent() does not change them, so a card belongs
    // only to a signature that passed.
    auto* passed = new QLabel(toQString(uiText("Self-verification passed")), this);
    passed->setObjectName("self-verification");
    passed->setTextFormat(Qt::PlainText);
    setTint(*passed, Tint::success);
    header->addWidget(passed, 0, Qt::AlignBaseline);
    layout->addLayout(header);

    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    layout->addLayout(rowsLayout_);
    setContent(content);
}

// Returns a row with an empty value and not yet in rowsLayout_; setContent() fills and places it.
// Each row has its own layout, so the fixed label width is what lines the values up in one column.
SigningResultCard::Row SigningResultCard::makeRow(const SigningResultRow& row) {
    auto* widget = new QWidget(this);
    widget->setObjectName("result-row");
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(toQString(row.label), widget);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFixedWidth(labelWidth);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(label, 0, Qt::AlignTop);
    // Field names, subjects and capacities come from outside: plain text, selectable.
    QLabel* value = outsideTextLabel({}, widget);
    value->setObjectName("value");
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(value, 1);
    widget->setAccessibleName(toQString(row.label));
    return {row.label, widget, value};
}

void SigningResultCard::setContent(const SigningResultCardContent& content) {
    title_->setText(toQString(content.title));
    setAccessibleName(toQString(content.accessibleLabel));
    std::vector<Row> next;
    for (const auto& row : content.rows) {
        // A row taken over is swapped for an empty one, and the null widget keeps it from matching
        // twice. If two new rows share a label and one old row has it, the first takes that widget
        // and the second gets a new one.
        const auto kept = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.widget && r.label == row.label; });
        Row shown = kept != rows_.end() ? std::exchange(*kept, Row{}) : makeRow(row);
        setOutsideText(*shown.value, row.value);
        shown.widget->setAccessibleDescription(toQString(row.value));
        next.push_back(shown);
    }
    // Only rows nobody took over still have a widget here; for the emptied ones, deleting null
    // does nothing. Qt removes a deleted widget from its layout.
    for (const Row& gone : rows_) {
        delete gone.widget;
    }
    rows_ = std::move(next);
    // Puts each widget at its index. Going from A, C to A, B, C, the new B is inserted at 1 and C
    // moves to 2. removeWidget() only detaches, so the widget lives on.
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        rowsLayout_->removeWidget(rows_[static_cast<std::size_t>(i)].widget);
        rowsLayout_->insertWidget(i, rows_[static_cast<std::size_t>(i)].widget);
    }
}

std::vector<QWidget*> SigningResultCard::rowWidgets() const {
    std::vector<QWidget*> widgets;
    for (const Row& row : rows_) {
        widgets.push_back(row.widget);
    }
    return widgets;
}

void SigningResultCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // A faint tint of the text colour, so the panel stands out on both light and dark palettes.
    fill.setAlphaF(0.08f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, fill);
    QFrame::paintEvent(event);
}

} // namespace tesk::app
