/*
 * Helpers that write a label, field, visibility or text colour only after comparing it with what
 * the widget already has, and two widgets built on them. A symbol line pairs an icon with wrapped
 * text. A symbol line list remembers its texts and spreads them over a pool of such lines, plus an
 * optional reserved line at the top. Both a change of texts and a change of the reserved text end
 * in the same redistribution step.
 */
#include "app/widgets/planning/PlanViewKit.hpp"

#include "app/widgets/kit/WidgetKit.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSizePolicy>
#include <QVBoxLayout>

namespace tesk::app {

QColor warningColor() { return tintColour(Tint::warning); }

void setTextInPlace(QLabel& label, std::string_view text) {
    const QString value = toQString(text);
    if (label.text() != value) {
        label.setText(value);
    }
}

void setTextInPlace(QLineEdit& field, std::string_view text) {
    const QString value = toQString(text);
    // Setting even an equal text would move the cursor to the end and clear the undo history.
    if (field.text() != value) {
        field.setText(value);
    }
}

void setVisibleInPlace(QWidget& widget, bool visible) {
    // Asks relative to the parent, because plain isVisible() is false for everything in a window
    // not yet shown.
    if (widget.isVisibleTo(widget.parentWidget()) != visible) {
        widget.setVisible(visible);
    }
}

void setTone(QWidget& widget, TextTone tone) {
    // Stored as tone + 1: an unset property reads as 0, so a first call with normal (stored as 1)
    // is still applied.
    if (widget.property("tone").toInt() == static_cast<int>(tone) + 1) {
        return;
    }
    widget.setProperty("tone", static_cast<int>(tone) + 1);
    QPalette palette = widget.palette();
    // Colours come from the parent, since the widget's own palette may still hold an earlier tone.
    const QPalette base = widget.parentWidget() ? widget.parentWidget()->palette() : QPalette();
    switch (tone) {
    case TextTone::normal:
        palette.setColor(QPalette::WindowText, base.color(QPalette::WindowText));
        break;
    case TextTone::secondary:
        palette.setColor(QPalette::WindowText, base.color(QPalette::PlaceholderText));
        break;
    case TextTone::warning:
        palette.setColor(QPalette::WindowText, warningColor());
        break;
    }
    widget.setPalette(palette);
}

SymbolLine::SymbolLine(std::string_view symbol, TextTone tone, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignTop);
    text_ = new QLabel(this);
    // Markup in a text, such as <i>, is shown literally.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    setFontRole(*text_, FontRole::caption);
    setTone(*text_, tone);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    // Comes after the font role, because the icon is sized from the text's font height.
    setSymbol(symbol);
}

void SymbolLine::setSymbol(std::string_view symbol) {
    if (symbol_ == symbol) {
        return;
    }
    symbol_ = std::string(symbol);
    const int side = QFontMetrics(text_->font()).height();
    icon_->setPixmap(symbolIcon(symbol).pixmap(side, side));
}

void SymbolLine::setText(std::string_view text) {
    setTextInPlace(*text_, text);
    const QString name = toQString(text);
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
}

QString SymbolLine::text() const { return text_->text(); }

SymbolLineList::SymbolLineList(std::string_view symbol, TextTone tone, QWidget* parent)
    : QWidget(parent), symbol_(symbol), tone_(tone) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Setting an empty list first returns early, so the list has to start hidden.
    hide();
}

void SymbolLineList::setTexts(const std::vector<std::string>& texts) {
    if (texts == texts_) {
        return;
    }
    texts_ = texts;
    showTexts();
}

void SymbolLineList::showTexts() {
    const auto& texts = texts_;
    auto listed = texts.begin();
    if (room_ != nullptr) {
        // With room for "A", the texts {"A", "B"} put A in the reserved line and B in the first
        // pooled one; {"B", "A"} leave the reserved line blank and pool both.
        const bool shown = listed != texts.end() && room_->text() == QString::fromStdString(*listed);
        // Listed or not, the line keeps its room (its size policy keeps it when hidden).
        setVisibleInPlace(*room_, shown);
        if (shown) {
            ++listed;
        }
    }
    const auto count = static_cast<std::size_t>(texts.end() - listed);
    while (lines_.size() < count) {
        lines_.push_back(new SymbolLine(symbol_, tone_, this));
        layout()->addWidget(lines_.back());
    }
    // Surplus lines are hidden, not deleted, ready for a longer list.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i < count) {
            lines_[i]->setText(*(listed + static_cast<std::ptrdiff_t>(i)));
        }
        setVisibleInPlace(*lines_[i], i < count);
    }
    // A hidden list would give up the reserved room too.
    setVisibleInPlace(*this, room_ != nullptr || !texts.empty());
}

void SymbolLineList::keepRoomFor(std::string_view text) {
    if (room_ == nullptr) {
        room_ = new SymbolLine(symbol_, tone_, this);
        QSizePolicy policy = room_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        room_->setSizePolicy(policy);
        static_cast<QBoxLayout*>(layout())->insertWidget(0, room_);
    }
    if (room_->text() != QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
        room_->setText(text);
        // A text already listed may now have to move from a pooled line into the reserved one, or
        // back.
        showTexts();
    }
}

std::vector<std::string> SymbolLineList::texts() const { return texts_; }

} // namespace tesk::app
