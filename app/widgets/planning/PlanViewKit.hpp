#pragma once

// Pieces the plan editor's views share. Each view keeps its widgets and sets them in place:
// these setters change a widget only when what it shows differs, so a field being typed into
// keeps its cursor and nothing is laid out again without cause.

#include <QColor>
#include <QWidget>

#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;

namespace tesk::app {

// The warning tint of the plan screens.
QColor warningColor();

// Sets the text only when it differs (a field's cursor and selection stay).
void setTextInPlace(QLabel& label, std::string_view text);
void setTextInPlace(QLineEdit& field, std::string_view text);
void setVisibleInPlace(QWidget& widget, bool visible);
// Secondary (placeholder-coloured), warning (orange) or normal text.
enum class TextTone { normal, secondary, warning };
void setTone(QWidget& widget, TextTone tone);

// A symbol before a wrapping text, in the caption font.
class SymbolLine final : public QWidget {
public:
    SymbolLine(std::string_view symbol, TextTone tone, QWidget* parent = nullptr);
    void setText(std::string_view text);
    void setSymbol(std::string_view symbol);
    QString text() const;
    QLabel* textLabel() const noexcept { return text_; }

private:
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    std::string symbol_;
};

// A column of symbol lines, one per text; lines are reused as the texts change.
class SymbolLineList final : public QWidget {
public:
    SymbolLineList(std::string_view symbol, TextTone tone, QWidget* parent = nullptr);
    void setTexts(const std::vector<std::string>& texts);
    std::vector<std::string> texts() const;
    // Keeps the room of a line with this text at the top of the list whether it is listed or
    // not: listed first, it shows there; gone, its room stays blank, so that what lies below the
    // list does not move when it goes.
    void keepRoomFor(std::string_view text);

private:
    void showTexts();

    std::string symbol_;
    TextTone tone_;
    SymbolLine* room_ = nullptr;
    std::vector<SymbolLine*> lines_;
    std::vector<std::string> texts_;
};

} // namespace tesk::app
