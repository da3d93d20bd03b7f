#include "app/widgets/kit/KeyboardFocus.hpp"

#include "app/widgets/kit/PressArming.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSet>
#include <QSplitter>
#include <QStyleOption>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <iterator>
#include <map>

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

// A control reached inside a scroll area (the window itself may be one) is scrolled into view.
void scrollIntoView(QWidget& target, const QWidget& window) {
    for (QWidget* up = target.parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget() && area->widget()->isAncestorOf(&target)) {
            area->ensureWidgetVisible(&target, 8, 8);
        }
        if (up == &window) {
            break;
        }
    }
}

// ---- Return as in a dialog

constexpr const char* standsInProperty = "tesk-stands-in-for-default";
constexpr const char* standsAsideProperty = "tesk-default-stands-aside";
constexpr const char* screenKeyboardName = "screen-keyboard";
constexpr const char* keysPassedProperty = "tesk-keys-passed";

bool isReturn(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A button Space presses: a push or tool button, not a box that Space ticks.
QAbstractButton* pressedLikeSpace(QWidget* widget) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) || !button->isEnabled()) {
        return nullptr;
    }
    return button;
}

// Where Return means something of its own: it writes or ends an entry, or acts on a list's item.
bool keepsReturn(const QWidget& widget) {
    if (qobject_cast<const QLineEdit*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget) ||
        qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QAbstractItemView*>(&widget)) {
        return true;
    }
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(&widget)) {
        return !edit->isReadOnly();
    }
    if (const auto* edit = qobject_cast<const QTextEdit*>(&widget)) {
        return !edit->isReadOnly();
    }
    return false;
}

// The push buttons of `root`'s own window (not those of a dialog over it).
std::vector<QPushButton*> pushButtons(const QWidget& root) {
    std::vector<QPushButton*> buttons;
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->window() == root.window()) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

// The default button a screen declares, also while a focused button stands in for it.
bool isDeclaredDefault(const QPushButton& button) {
    return button.property(standsAsideProperty).toBool() || (button.isDefault() && !button.property(standsInProperty).toBool());
}

// Return taken by a button as Space is: the key is the button's (its shortcut override too), and
// its press clicks it once, when made for the screen and, on a button for a consent, once that is
// armed.
bool pressAsSpace(QAbstractButton& button, QEvent& event, const QKeyEvent& key) {
    event.accept();
    const PressArming* arming = PressArming::of(button);
    if (event.type() == QEvent::KeyPress && !key.isAutoRepeat() && !pressComesTooEarly(key) &&
        (!arming || arming->admits(keystrokeBegan(key)))) {
        // Before the click: the screen it brings may already take the same press.
        noteKeystrokeActed(key);
        button.click();
    }
    return true;
}

// The default buttons put aside while another button takes Return, each given back as the
// default when let go. Held as objects: a button told of from its own destructor is no longer a
// push button, and only qobject_cast may say so (a QPointer<QPushButton> would downcast it).
class DefaultsAside {
public:
    void putAside(QPushButton& button) {
        button.setProperty(standsAsideProperty, true);
        button.setDefault(false);
        buttons_.emplace_back(&button);
    }
    // Lets go of every button put aside but those `kept` holds on to; with `unlessAnotherIs`, one
    // whose window draws another button as the default by then (a dialog's focused auto-default
    // button, which Qt makes the default) stays as it is.
    template <typename Kept>
    void giveBack(Kept&& kept, bool unlessAnotherIs = false) {
        for (const QPointer<QObject>& aside : std::exchange(buttons_, {})) {
            auto* button = qobject_cast<QPushButton*>(aside.data());
            if (!button) {
                continue;
            }
            if (kept(*button)) {
                buttons_.push_back(aside);
                continue;
            }
            button->setProperty(standsAsideProperty, false);
            // Its own window's buttons only: a message box made over a dialog is the dialog's
            // child, and its default is none of the dialog's.
            const auto buttons = unlessAnotherIs ? button->window()->findChildren<QPushButton*>() : QList<QPushButton*>();
            if (!unlessAnotherIs || std::none_of(buttons.begin(), buttons.end(), [button](const QPushButton* b) {
                    return b->isDefault() && b->window() == button->window();
                })) {
                button->setDefault(true);
            }
        }
    }

private:
    std::vector<QPointer<QObject>> buttons_;
};

// Return as in a dialog: a focused button takes it as it takes Space, and while a tool button holds
// the focus no default button is drawn. One filter serves either a screen that is no dialog, under
// `root` (there it also draws a focused push button as the default and gives Return that comes up
// unclaimed to the default, as a dialog does), or, with no root, every dialog of the program. In a
// dialog Qt presses a focused push button by Return only where it is an auto-default one, and a
// tool button never (a copy button, a file dialog's folder buttons): Return there went to the
// dialog's default button, the opposite of the button drawn focused. An auto-default push button
// stands in for the default itself, as Qt makes it.
class ReturnAsInDialogs final : public QObject {
public:
    ReturnAsInDialogs(QObject& owner, QWidget* root) : QObject(&owner), root_(root) {
        // Seen before the focus widget: a focused default button would take the key itself.
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* to) { focusMoved(to); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) || !watched->isWidgetType()) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isReturn(*key)) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        return root_ ? onScreen(*widget, *event, *key) : inDialog(*widget, *event, *key);
    }

private:
    bool onScreen(QWidget& widget, QEvent& event, const QKeyEvent& key) {
        if (widget.window() != root_->window()) {
            return false;
        }
        // Held since before this screen came, or pressed before it could be seen: it presses
        // nothing here.
        if (pressComesTooEarly(key)) {
            event.accept();
            return true;
        }
        QWidget* focus = QApplication::focusWidget();
        // The key goes to the focus widget first; a focused button takes it before any shortcut.
        if (&widget == focus && root_->isAncestorOf(focus)) {
            if (QAbstractButton* button = pressedLikeSpace(focus)) {
                return pressAsSpace(*button, event, key);
            }
        }
        // Come up to the root unclaimed, or sent there for want of a focus widget: the default's.
        const bool unclaimed = &widget == root_ || (!focus && &widget == root_->window());
        if (event.type() != QEvent::KeyPress || !unclaimed || (focus && keepsReturn(*focus))) {
            return false;
        }
        const auto buttons = pushButtons(*root_);
        const auto drawn = std::find_if(buttons.begin(), buttons.end(),
                                        [](const QPushButton* b) { return b->isDefault() && b->isVisible() && b->isEnabled(); });
        if (drawn == buttons.end()) {
            return false;
        }
        return pressAsSpace(**drawn, event, key);
    }

    bool inDialog(QWidget& widget, QEvent& event, const QKeyEvent& key) {
        // The focus widget of its window: also of a dialog that is not the active window, whose
        // keys are passed on to it.
        if (&widget != widget.window()->focusWidget()) {
            return false;
        }
        QAbstractButton* button = pressedLikeSpace(&widget);
        if (!button || !qobject_cast<QDialog*>(button->window())) {
            return false;
        }
        // An auto-default push button takes Return itself, drawn as the default meanwhile.
        if (const auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault())) {
            return false;
        }
        return pressAsSpace(*button, event, key);
    }

    // The button that takes Return is the one drawn as the default: on a screen, a focused push
    // button while it holds the focus, as in a dialog; while a focused tool button takes it, none.
    // Told also from a widget's destructor (the focus is cleared there): a button that is being
    // destroyed is no longer a push button, and the buttons are looked for only when a live one
    // has the focus.
    void focusMoved(QWidget* to) {
        QWidget* within = nullptr;
        if (to && root_) {
            within = to->window() == root_->window() && root_->isAncestorOf(to) ? root_ : nullptr;
        } else if (to) {
            within = qobject_cast<QDialog*>(to->window());
        }
        QAbstractButton* focused = within ? pressedLikeSpace(to) : nullptr;
        // In a dialog only a tool button puts the default aside; a push button stands in as Qt makes it.
        if (!root_ && !qobject_cast<QToolButton*>(focused)) {
            focused = nullptr;
        }
        auto* push = qobject_cast<QPushButton*>(focused);
        if (auto* was = qobject_cast<QPushButton*>(standingIn_.data()); was && was != push) {
            was->setProperty(standsInProperty, false);
            was->setDefault(false);
        }
        standingIn_ = nullptr;
        const bool putsAside = focused && !(push && isDeclaredDefault(*push));
        // Back to the default button, unless a button of the same window holds the keyboard; in a
        // dialog also unless a focused push button stands in for it by then.
        aside_.giveBack([&](const QPushButton& button) { return putsAside && button.window() == within->window(); }, !root_);
        if (!putsAside) {
            return;
        }
        for (QPushButton* button : pushButtons(*within)) {
            if (button->isDefault() && button != push) {
                aside_.putAside(*button);
            }
        }
        if (push) {
            push->setProperty(standsInProperty, true);
            push->setDefault(true);
            standingIn_ = push;
        }
    }

    // No root: every dialog.
    QWidget* const root_;
    // Held as an object: a button told of from its own destructor is no longer a push button.
    QPointer<QObject> standingIn_;
    DefaultsAside aside_;
};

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
        // Qt's own file dialog keeps Qt's own order (the name's field, its file types, Open), as
        // it has in every other Qt program.
        if (window->windowType() == Qt::Popup || qobject_cast<QFileDialog*>(window)) {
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

// Whether `modal`, a modal dialog shown, keeps input from `window`.
bool blocks(const QWidget& modal, const QWidget& window) {
    if (&window == &modal || modal.isAncestorOf(&window) || window.windowType() == Qt::Popup ||
        window.windowType() == Qt::ToolTip) {
        return false;
    }
    if (modal.windowModality() == Qt::ApplicationModal) {
        return true;
    }
    for (const QWidget* up = modal.parentWidget(); up; up = up->parentWidget()) {
        if (up->window() == &window) {
            return true;
        }
    }
    return false;
}

// The keys that answer a dialog (Return and Enter, Escape, Tab and Shift+Tab), passed on to it
// from a window it blocks that holds the keyboard: a Wayland compositor keeps the keyboard on the
// window clicked beside the dialog, refusing the program's hand-back (it marks the dialog urgent
// instead). Qt gives no key of a blocked window to any widget, only to the program's shortcuts: the
// dialog carries shortcuts of these keys, live only while a window it blocks is the active one.
// Other keys stay unanswered there, as before.
class KeysPassedToTheDialog final : public QObject {
public:
    explicit KeysPassedToTheDialog(QWidget& dialog) : QObject(&dialog), dialog_(dialog) {
        const struct {
            QKeySequence keys;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* text;
        } passed[] = {
            {QKeySequence(Qt::Key_Return), Qt::Key_Return, Qt::NoModifier, "\r"},
            // The keypad's Enter too: the shortcut is tried without the keypad's mark.
            {QKeySequence(Qt::Key_Enter), Qt::Key_Enter, Qt::NoModifier, "\r"},
            {QKeySequence(Qt::Key_Escape), Qt::Key_Escape, Qt::NoModifier, "\x1b"},
            {QKeySequence(Qt::Key_Tab), Qt::Key_Tab, Qt::NoModifier, "\t"},
            // Shift+Tab comes as Backtab, which the shortcuts try as Shift+Tab.
            {QKeySequence(Qt::SHIFT | Qt::Key_Tab), Qt::Key_Backtab, Qt::ShiftModifier, ""},
        };
        for (const auto& p : passed) {
            auto* shortcut = new QShortcut(p.keys, &dialog);
            shortcut->setContext(Qt::ApplicationShortcut);
            // A held key presses once, as in the dialog itself.
            shortcut->setAutoRepeat(false);
            shortcut->setEnabled(false);
            connect(shortcut, &QShortcut::activated, this,
                    [this, key = p.key, modifiers = p.modifiers, text = QString::fromLatin1(p.text)] { pass(key, modifiers, text); });
            shortcuts_.push_back(shortcut);
        }
    }

    static KeysPassedToTheDialog& of(QWidget& dialog) {
        for (QObject* child : dialog.children()) {
            if (auto* keys = dynamic_cast<KeysPassedToTheDialog*>(child)) {
                return *keys;
            }
        }
        return *new KeysPassedToTheDialog(dialog);
    }

    // Live while the dialog is the one that holds input and the active window is one it blocks.
    void follow() {
        QWidget* active = QApplication::activeWindow();
        setLive(dialog_.isVisible() && QApplication::activeModalWidget() == &dialog_ && active && blocks(dialog_, *active));
    }

private:
    void setLive(bool live) {
        for (QShortcut* shortcut : shortcuts_) {
            shortcut->setEnabled(live);
        }
        // While its keys come from the window beside it, the dialog draws its focus as the active
        // window does: Tab there moves a mark the person sees, not a focus nothing shows.
        if (dialog_.property(keysPassedProperty).toBool() != live) {
            dialog_.setProperty(keysPassedProperty, live);
            if (QWidget* focus = dialog_.focusWidget()) {
                focus->update();
            }
        }
    }

    void pass(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
        // A key the program sends is tried as a shortcut first: these must not take it again.
        setLive(false);
        const QPointer<QWidget> before = dialog_.focusWidget();
        QPointer<QWidget> to = dialog_.focusWidget() ? dialog_.focusWidget() : &dialog_;
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !typesTab(*to)) {
            // As Tab in the dialog: its reading order, from what holds its keyboard.
            focusNextInReadingOrder(dialog_, key == Qt::Key_Tab);
        } else {
            // With no time of the window system: timed when it is taken, as a press it came from.
            QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
            QApplication::sendEvent(to, &press);
            if (to) {
                QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
                QApplication::sendEvent(to, &release);
            }
        }
        // A focus moved in a window that is not the active one is told to neither control.
        for (QWidget* moved : {before.data(), dialog_.focusWidget()}) {
            if (moved) {
                moved->update();
            }
        }
        follow();
    }

    QWidget& dialog_;
    std::vector<QShortcut*> shortcuts_;
};

// A click on a window that a dialog of the program holds blocked makes it the active one under a
// window manager that gives the keyboard on a click (openbox), though Qt lets no input reach it: a
// hurried second click beside a sheet just opened left the keyboard with a window that takes no
// key, and none with the sheet. The dialog that blocks it takes the keyboard back; where the
// window system refuses that (Wayland), the dialog's keys are passed on to it meanwhile.
class BlockedWindowsGiveTheKeyboard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::WindowActivate || !watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) {
            return false;
        }
        // Any window made active: the keys passed so far may now reach their dialog itself.
        if (passing_) {
            passing_->follow();
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !blocks(*modal, *static_cast<QWidget*>(watched))) {
            return false;
        }
        passing_ = &KeysPassedToTheDialog::of(*modal);
        passing_->follow();
        // After the activation under way has been told to every widget of the window, while the
        // blocked window still has the keyboard.
        QTimer::singleShot(0, modal, [modal = QPointer<QWidget>(modal), blocked = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
            if (modal && modal->isVisible() && QApplication::activeModalWidget() == modal && blocked &&
                QApplication::activeWindow() == blocked) {
                modal->raise();
                modal->activateWindow();
            }
        });
        return false;
    }

private:
    QPointer<KeysPassedToTheDialog> passing_;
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
        QStyleOptionButton passed;
        if (element == CE_PushButton || element == CE_CheckBox || element == CE_RadioButton) {
            option = asFocused(option, widget, passed);
        }
        // A button not yet armed for a consent: its text as a disabled button's.
        if (element == CE_PushButtonLabel && widget && PressArming::drawnUnarmed(*widget)) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton unarmed(*button);
                unarmed.palette.setColor(QPalette::ButtonText, button->palette.color(QPalette::Disabled, QPalette::ButtonText));
                QProxyStyle::drawControl(element, &unarmed, painter, widget);
                return;
            }
        }
        // A box that holds the keyboard is drawn so however the keyboard came to it (Fusion marks
        // it only after a Tab), its box outlined as one that Space ticks, and marked round its box
        // where its text is a label beside it.
        if ((element == CE_CheckBox || element == CE_RadioButton) && option->state.testFlag(State_HasFocus)) {
            if (const auto* box = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton focused(*box);
                focused.state |= State_KeyboardFocusChange;
                QProxyStyle::drawControl(element, &focused, painter, widget);
                if (box->text.isEmpty()) {
                    QStyleOption mark(focused);
                    mark.rect = subElementRect(element == CE_CheckBox ? SE_CheckBoxIndicator : SE_RadioButtonIndicator, box, widget)
                                    .adjusted(-3, -3, 3, 3)
                                    .intersected(box->rect.adjusted(0, 0, -1, -1));
                    markFocus(mark, *painter, QPalette::Highlight);
                }
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton) {
            markFocus(*option, *painter);
        }
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QStyleOptionToolButton passed;
        if (control == CC_ToolButton) {
            option = asFocused(option, widget, passed);
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ToolButton) {
            markFocus(*option, *painter);
        }
    }

private:
    // A control that holds the keyboard passed on to its dialog: drawn focused, as in the active
    // window (Qt tells only the active window's focus to the style).
    template <typename Option, typename Given>
    static const Given* asFocused(const Given* option, const QWidget* widget, Option& copy) {
        const auto* typed = qstyleoption_cast<const Option*>(option);
        if (!typed || !widget || option->state.testFlag(State_HasFocus) || !holdsPassedKeyboard(*widget)) {
            return option;
        }
        copy = *typed;
        copy.state |= State_HasFocus | State_KeyboardFocusChange;
        return &copy;
    }

    static void markFocus(const QStyleOption& option, QPainter& painter, QPalette::ColorRole role = QPalette::ButtonText) {
        if (!option.state.testFlag(State_HasFocus)) {
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(option.palette.color(role), 1, Qt::DotLine));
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
    scrollIntoView(*target, window);
    return true;
}

void takeReturnAsInDialogs(QWidget& root) { new ReturnAsInDialogs(root, &root); }

bool holdsPassedKeyboard(const QWidget& widget) {
    const QWidget* window = widget.window();
    return window->property(keysPassedProperty).toBool() && window->focusWidget() == &widget;
}

ScreenKeyboard::ScreenKeyboard(QWidget& screen) : QObject(&screen), screen_(screen) {
    setObjectName(screenKeyboardName);
    screen.installEventFilter(this);
    // Where the person (or the program) puts the keyboard; not where Qt passes it on from a
    // control that went, which `follow` sees.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* from, QWidget* to) {
        const bool passedOn = from && from == held_ && (!from->isVisible() || !from->isEnabled());
        if (!passedOn && to && (to == &screen_ || screen_.isAncestorOf(to))) {
            held_ = to;
            // The person's own: by Tab, a click or a shortcut, not where the program (a stack
            // turning its page, the window coming back) put it.
            const Qt::FocusReason reason = focusReason_;
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason ||
                reason == Qt::ShortcutFocusReason) {
                chosen_ = to;
            } else if (reason != Qt::ActiveWindowFocusReason) {
                chosen_ = nullptr;
            }
        }
    });
    // The reason of each focus change, told before the change is.
    qApp->installEventFilter(this);
}

ScreenKeyboard* ScreenKeyboard::of(QWidget& screen) {
    return screen.findChild<ScreenKeyboard*>(screenKeyboardName, Qt::FindDirectChildrenOnly);
}

void ScreenKeyboard::setOthers(std::vector<QWidget*> others) { others_.assign(others.begin(), others.end()); }

QWidget* ScreenKeyboard::defaultButton() const {
    for (QPushButton* button : pushButtons(screen_)) {
        if (isDeclaredDefault(*button) && button->isVisibleTo(&screen_) && button->isEnabled()) {
            return button;
        }
    }
    return nullptr;
}

QWidget* ScreenKeyboard::target() const {
    if (QWidget* button = defaultButton()) {
        return button;
    }
    for (const QPointer<QWidget>& other : others_) {
        if (other && other->isVisible() && other->isEnabled() && other->window() == screen_.window()) {
            return other;
        }
    }
    return &screen_;
}

void ScreenKeyboard::place() {
    if (!screen_.isVisible()) {
        pending_ = true;
        return;
    }
    pending_ = false;
    // A step of its own: a key held since before presses nothing on it.
    noteScreenArrived();
    QWidget* target = this->target();
    placedOn_ = target;
    held_ = target;
    placedForWant_ = target != defaultButton();
    target->setFocus(Qt::OtherFocusReason);
    scrollIntoView(*target, *screen_.window());
}

void ScreenKeyboard::arrive() {
    noteScreenArrived();
    if (pending_) {
        return;
    }
    QWidget* focus = screen_.window()->focusWidget();
    const bool kept = focus && focus == held_ && focus == chosen_ && focus != &screen_ && screen_.isAncestorOf(focus) &&
                      focus->isVisible() && focus->isEnabled();
    if (!kept) {
        place();
    }
}

void ScreenKeyboard::follow() {
    if (pending_) {
        return;
    }
    QWidget* focus = screen_.window()->focusWidget();
    // The control that held the keyboard went with the change: Qt has passed the keyboard on to
    // the next control in the chain (telling nobody while the window is not the active one).
    const bool gone = held_ && held_ != focus && (!held_->isVisible() || !held_->isEnabled());
    // Placed for want of the default button, and still where it was placed: the button, or a
    // better place than that, has come.
    const bool better = placedForWant_ && (!focus || focus == placedOn_) && target() != placedOn_;
    if (gone || better) {
        place();
        return;
    }
    held_ = focus && screen_.isAncestorOf(focus) ? focus : nullptr;
}

bool ScreenKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        focusReason_ = static_cast<QFocusEvent*>(event)->reason();
        return false;
    }
    if (watched == &screen_ && event->type() == QEvent::Show && pending_) {
        place();
    }
    return false;
}

namespace {

// Keys that came up to the screen unused by the control that holds the keyboard.
class PageKeysScroll final : public QObject {
public:
    PageKeysScroll(QWidget& screen, std::function<QAbstractScrollArea*()> area) : QObject(&screen), screen_(screen), area_(std::move(area)) {
        screen.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &screen_ || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        QAbstractScrollArea* area = area_();
        if (!area) {
            return false;
        }
        QScrollBar* bar = area->verticalScrollBar();
        switch (key->key()) {
        case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
        case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
        case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); break;
        case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
        default: return false;
        }
        event->accept();
        return true;
    }

private:
    QWidget& screen_;
    std::function<QAbstractScrollArea*()> area_;
};

} // namespace

void scrollWithPageKeys(QWidget& screen, std::function<QAbstractScrollArea*()> area) { new PageKeysScroll(screen, std::move(area)); }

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
    application.installEventFilter(new BlockedWindowsGiveTheKeyboard(&application));
    new ReturnAsInDialogs(application, nullptr);
}

} // namespace tesk::app
