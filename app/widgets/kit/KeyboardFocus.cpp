#include "app/widgets/kit/KeyboardFocus.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSet>
#include <QSplitter>
#include <QStyleOption>
#include <QTextEdit>

#include <algorithm>
#include <iterator>

namespace tesk::app {

namespace {

void collect(QWidget& widget, std::vector<QWidget*>& order, QSet<QWidget*>& seen);

// A grid or form lists its items in the order they were added; they are read row by row.
std::vector<int> itemsInPlace(QLayout& layout) {
    std::vector<int> indices(static_cast<std::size_t>(layout.count()));
    for (int i = 0; i < layout.count(); ++i) {
        indices[static_cast<std::size_t>(i)] = i;
    }
    const auto place = [&layout](int index) {
        int row = 0;
        int column = 0;
        if (auto* grid = qobject_cast<QGridLayout*>(&layout)) {
            int rowSpan = 0;
            int columnSpan = 0;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        } else if (auto* form = qobject_cast<QFormLayout*>(&layout)) {
            QFormLayout::ItemRole role{};
            form->getItemPosition(index, &row, &role);
            column = static_cast<int>(role);
        }
        return std::pair{row, column};
    };
    if (qobject_cast<QGridLayout*>(&layout) || qobject_cast<QFormLayout*>(&layout)) {
        std::stable_sort(indices.begin(), indices.end(), [&](int a, int b) { return place(a) < place(b); });
    }
    return indices;
}

void collectLayout(QLayout& layout, std::vector<QWidget*>& order, QSet<QWidget*>& seen) {
    for (const int index : itemsInPlace(layout)) {
        QLayoutItem* item = layout.itemAt(index);
        if (!item) {
            continue;
        }
        if (QWidget* widget = item->widget()) {
            collect(*widget, order, seen);
        } else if (QLayout* inner = item->layout()) {
            collectLayout(*inner, order, seen);
        }
    }
}

// Depth first: a widget, then what its layout places in the layout's order, then its other
// children (a splitter's panes, a scroll area's content, widgets placed by hand) as made.
void collect(QWidget& widget, std::vector<QWidget*>& order, QSet<QWidget*>& seen) {
    if (seen.contains(&widget)) {
        return;
    }
    seen.insert(&widget);
    order.push_back(&widget);
    if (auto* splitter = qobject_cast<QSplitter*>(&widget)) {
        for (int i = 0; i < splitter->count(); ++i) {
            collect(*splitter->widget(i), order, seen);
        }
    }
    if (auto* area = qobject_cast<QScrollArea*>(&widget); area && area->widget()) {
        collect(*area->widget(), order, seen);
    }
    if (QLayout* layout = widget.layout()) {
        collectLayout(*layout, order, seen);
    }
    for (QObject* child : widget.children()) {
        if (auto* inner = qobject_cast<QWidget*>(child); inner && !inner->isWindow()) {
            collect(*inner, order, seen);
        }
    }
}

// A group of exclusive buttons (a segmented choice) is one stop, at its checked button; the arrow
// keys move within it, as Qt gives the focus to the checked one.
bool isPassedInGroup(const QWidget& widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(&widget);
    if (!button || !button->isCheckable() || button->isChecked()) {
        return false;
    }
    if (const QButtonGroup* group = button->group(); group && group->exclusive()) {
        return group->checkedButton() != nullptr;
    }
    return false;
}

bool takesTabFocus(const QWidget& widget, const QWidget& window) {
    return &widget != &window && !widget.isWindow() && (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget.focusProxy() &&
           widget.isEnabled() && widget.isVisibleTo(&window) && !isPassedInGroup(widget);
}

// A text field that types Tab into itself keeps the key.
bool typesTab(const QWidget& widget) {
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return !edit->isReadOnly() && !edit->tabChangesFocus();
    }
    if (const auto* edit = qobject_cast<const QTextEdit*>(&widget)) {
        return !edit->isReadOnly() && !edit->tabChangesFocus();
    }
    return false;
}

class ReadingOrderTab final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) {
                markScrollArea(*area, event->type() == QEvent::FocusIn);
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            return false;
        }
        const bool back = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && key->modifiers().testFlag(Qt::ShiftModifier));
        if (!back && key->key() != Qt::Key_Tab) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        // The key reaches the focus widget first; its parents see it only when it is refused.
        if (widget != QApplication::focusWidget() || typesTab(*widget)) {
            return false;
        }
        QWidget* window = widget->window();
        if (window->windowType() == Qt::Popup) {
            return false;
        }
        return focusNextInReadingOrder(*window, !back);
    }

private:
    // A scroll area that holds the focus (text only, scrolled with the keys) draws nothing of it:
    // its content covers it edge to edge. A ring is drawn inside its edge, over the content: a
    // frame round it would lie outside it, where the pane beside it or the window's edge cuts it off.
    void markScrollArea(QAbstractScrollArea& area, bool focused) {
        // Assistive technology hears the focus from the viewport, which passes it to the area.
        if (area.viewport()->accessibleName() != area.accessibleName()) {
            area.viewport()->setAccessibleName(area.accessibleName());
        }
        if (focused) {
            if (ring_ && ring_->parentWidget() != &area) {
                delete ring_;
            }
            if (!ring_) {
                ring_ = new FocusRing(area);
            }
            ring_->setGeometry(area.rect());
            ring_->raise();
            ring_->show();
        } else if (ring_ && ring_->parentWidget() == &area) {
            ring_->hide();
        }
    }

    // The ring over a focused scroll area; it follows the area's size and lets the pointer through.
    class FocusRing final : public QWidget {
    public:
        explicit FocusRing(QAbstractScrollArea& area) : QWidget(&area) {
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setFocusPolicy(Qt::NoFocus);
            area.installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == parent() && event->type() == QEvent::Resize) {
                setGeometry(parentWidget()->rect());
            }
            return false;
        }
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    };

    QPointer<QWidget> ring_;
};

// A value control (a drop-down, a spin box, a slider) never takes a wheel step, focused or not:
// a pane scrolled with the pointer resting on one would change a signature's level or a setting
// unseen. The wheel goes on to what holds the control (the scrolling pane), and gives it no focus.
// Its value changes from its opened list, the keyboard or a click.
class WheelScrollsPanes final : public QObject {
public:
    using QObject::QObject;

    static bool holdsValue(const QObject* object) {
        return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
               (qobject_cast<const QAbstractSlider*>(object) && !qobject_cast<const QScrollBar*>(object));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish && holdsValue(watched)) {
            auto* control = static_cast<QWidget*>(watched);
            if (control->focusPolicy() == Qt::WheelFocus) {
                control->setFocusPolicy(Qt::StrongFocus);
            }
        } else if (event->type() == QEvent::Wheel && holdsValue(watched)) {
            // Ignored and taken: the application passes it on to the control's parents.
            event->ignore();
            return true;
        }
        return false;
    }
};

// Fusion draws a focused push button exactly like the default button, and a flat tool button not
// at all: a dotted frame inside them marks the focus.
class FocusMarkStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton) {
            markFocus(*option, *painter);
        }
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ToolButton) {
            markFocus(*option, *painter);
        }
    }

private:
    static void markFocus(const QStyleOption& option, QPainter& painter) {
        if (!option.state.testFlag(State_HasFocus)) {
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(option.palette.color(QPalette::ButtonText), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(option.rect.adjusted(3, 3, -4, -4));
        painter.restore();
    }
};

// Every widget of the window, stop or not, in reading order.
std::vector<QWidget*> readingOrder(QWidget& window) {
    std::vector<QWidget*> order;
    QSet<QWidget*> seen;
    collect(window, order, seen);
    return order;
}

} // namespace

std::vector<QWidget*> tabStopsInReadingOrder(QWidget& window) {
    const std::vector<QWidget*> order = readingOrder(window);
    std::vector<QWidget*> stops;
    std::copy_if(order.begin(), order.end(), std::back_inserter(stops), [&window](QWidget* w) { return takesTabFocus(*w, window); });
    // A scroll area whose content has stops is passed through, not stopped at: it would take a
    // stop that shows nothing, and its content scrolls into view as the focus reaches it.
    std::vector<QWidget*> kept;
    std::copy_if(stops.begin(), stops.end(), std::back_inserter(kept), [&stops](QWidget* w) {
        return !qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
               std::none_of(stops.begin(), stops.end(), [w](QWidget* other) { return other != w && w->isAncestorOf(other); });
    });
    return kept;
}

bool focusNextInReadingOrder(QWidget& window, bool next) {
    const std::vector<QWidget*> stops = tabStopsInReadingOrder(window);
    if (stops.empty()) {
        return false;
    }
    const QWidget* current = window.focusWidget();
    const auto is = [current](const QWidget* stop) {
        for (const QWidget* w = current; w; w = w->focusProxy()) {
            if (w == stop) {
                return true;
            }
            if (w->focusProxy() == w) {
                break;
            }
        }
        return false;
    };
    auto found = std::find_if(stops.begin(), stops.end(), is);
    if (found == stops.end() && current) {
        // Inside a stop (a field's own part): the innermost stop holding it, the last in order.
        const auto inside = std::find_if(stops.rbegin(), stops.rend(), [current](const QWidget* stop) { return stop->isAncestorOf(current); });
        found = inside == stops.rend() ? stops.end() : std::prev(inside.base());
    }
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t index = next ? 0 : count - 1;
    if (found != stops.end()) {
        index = ((found - stops.begin()) + (next ? 1 : -1) + count) % count;
    } else if (current) {
        // A widget that is no stop holds the keyboard (a row a field was left for): Tab goes on from
        // its place in reading order, into it, and Shift+Tab to the stop before it.
        const std::vector<QWidget*> order = readingOrder(window);
        if (const auto at = std::find(order.begin(), order.end(), current); at != order.end()) {
            const auto after = std::find_if(stops.begin(), stops.end(),
                                            [&](QWidget* stop) { return std::find(at, order.end(), stop) != order.end(); });
            const std::ptrdiff_t following = after - stops.begin();
            index = next ? following % count : (following + count - 1) % count;
        }
    }
    QWidget* target = stops[static_cast<std::size_t>(index)];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The window itself may be the scroll area.
    for (QWidget* up = target->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget() && area->widget()->isAncestorOf(target)) {
            area->ensureWidgetVisible(target, 8, 8);
        }
        if (up == &window) {
            break;
        }
    }
    return true;
}

void closeWindowWithKeys(QWidget& widget) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, &widget);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &widget, [&widget] { widget.window()->close(); });
    }
}

void installKeyboardFocus(QApplication& application) {
    QApplication::setStyle(new FocusMarkStyle(QApplication::style()->name()));
    application.installEventFilter(new ReadingOrderTab(&application));
    application.installEventFilter(new WheelScrollsPanes(&application));
}

} // namespace tesk::app
