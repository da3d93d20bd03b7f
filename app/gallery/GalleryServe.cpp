#include "app/gallery/GalleryServe.hpp"

#include "app/widgets/kit/DialogTurns.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSplitter>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <iostream>
#include <string>

namespace tesk::app {

namespace {

void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QJsonObject describe(const QWidget& widget) {
    const QRect global(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return {{"id", QString::number(reinterpret_cast<quintptr>(&widget))},
            {"class", widget.metaObject()->className()},
            {"object", widget.objectName()},
            {"name", widget.accessibleName()},
            {"text", [&widget] {
                 if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
                     return button->text();
                 }
                 if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
                     return label->text();
                 }
                 return QString();
             }()},
            {"x", global.x()},
            {"y", global.y()},
            {"width", global.width()},
            {"height", global.height()}};
}

// Where the widget lies in the window as it reads: scrolled content counts from its start.
QRect readingRect(const QWidget& widget, const QWidget& window) {
    QPoint at;
    const QWidget* w = &widget;
    while (w && w != &window) {
        at += w->pos();
        const QWidget* parent = w->parentWidget();
        if (parent && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())) {
            const auto* area = static_cast<const QAbstractScrollArea*>(parent->parentWidget());
            if (parent == area->viewport()) {
                at += QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
            }
        }
        w = parent;
    }
    return {at, widget.size()};
}

// The innermost scroll area whose content holds the widget, by its address; empty outside one.
QString scrolledIn(const QWidget& widget) {
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(up); area && area->widget() && area->widget()->isAncestorOf(&widget)) {
            return QString::number(reinterpret_cast<quintptr>(area));
        }
    }
    return {};
}

// The side-by-side pane (a splitter's child) the widget lies in, as "splitter:index"; empty outside one.
QString paneOf(const QWidget& widget) {
    QString pane;
    for (const QWidget* w = &widget; w && w->parentWidget(); w = w->parentWidget()) {
        if (const auto* splitter = qobject_cast<const QSplitter*>(w->parentWidget())) {
            pane = QString("%1:%2").arg(reinterpret_cast<quintptr>(splitter)).arg(splitter->indexOf(const_cast<QWidget*>(w)));
        }
    }
    return pane;
}

bool isControlOrText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return !label->text().isEmpty() || !label->pixmap().isNull();
    }
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QLineEdit*>(&widget) ||
           qobject_cast<const QComboBox*>(&widget) || qobject_cast<const QAbstractSpinBox*>(&widget);
}

// Cut off: some part of it lies outside a parent that does not scroll it into view; that parent.
const QWidget* cutOffBy(const QWidget& widget, const QWidget& window) {
    QRect rect = widget.geometry();
    for (const QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (area && parent == area->viewport()) {
            // Content scrolls into view only along a scroll bar that shows; beyond the viewport's
            // edge with no bar to reach it, it is cut off.
            const QRect shown = parent->rect().adjusted(-1, -1, 1, 1);
            const bool sideways = area->horizontalScrollBar()->isVisibleTo(area);
            const bool upDown = area->verticalScrollBar()->isVisibleTo(area);
            if ((!sideways && (rect.left() < shown.left() || rect.right() > shown.right())) ||
                (!upDown && (rect.top() < shown.top() || rect.bottom() > shown.bottom()))) {
                return area;
            }
            // The scroll area itself must show in full.
            rect = area->geometry();
            parent = area;
            continue;
        }
        if (!parent->rect().adjusted(-1, -1, 1, 1).contains(rect)) {
            return parent;
        }
        if (parent == &window) {
            break;
        }
        rect.translate(parent->pos());
    }
    return nullptr;
}

// The widget as the window shows it, with a few pixels around it (a focus frame may lie there),
// scrolled into view first.
QImage look(QWidget& widget) {
    QWidget* window = widget.window();
    for (QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget() && area->widget()->isAncestorOf(&widget)) {
            area->ensureWidgetVisible(&widget, 8, 8);
        }
        if (up == window) {
            break;
        }
    }
    settle(2);
    const QRect area(widget.mapTo(window, QPoint(0, 0)), widget.size());
    return window->grab(area.adjusted(-3, -3, 3, 3)).toImage();
}

// The widget's picture once the window draws it steadily, holding the keyboard or not as asked:
// two pictures in a row the same. A loaded machine takes its time over the events that change
// it (the window's activation, the focus, the style's state), so the wait is for the picture, in
// a generous bound.
QImage steadyLook(QWidget& widget, bool focused) {
    QElapsedTimer waited;
    waited.start();
    QImage last;
    for (;;) {
        if (widget.hasFocus() == focused) {
            QImage now = look(widget);
            if (now == last) {
                return now;
            }
            last = std::move(now);
        }
        if (waited.hasExpired(30000)) {
            return last.isNull() ? look(widget) : last;
        }
        QGuiApplication::sync();
        settle(3);
    }
}

// A focus mark shows along at least half of the widget's shorter side: a few pixels of a ring
// that the pane beside it or the window's edge cuts off are no mark a person sees.
bool isMarked(const QImage& focused, const QImage& plain, const QWidget& widget) {
    if (focused.size() != plain.size()) {
        return true;
    }
    qsizetype differing = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            differing += focused.pixel(x, y) != plain.pixel(x, y) ? 1 : 0;
        }
    }
    return 2 * differing >= std::min(widget.width(), widget.height());
}

bool isSqueezed(const QWidget& widget) {
    QSize needed = widget.minimumSizeHint().expandedTo(widget.minimumSize());
    const QSizePolicy policy = widget.sizePolicy();
    if (const auto* label = qobject_cast<const QLabel*>(&widget); label && label->wordWrap()) {
        needed.setHeight(label->heightForWidth(label->width()));
        needed.setWidth(0);
    }
    if (policy.horizontalPolicy() == QSizePolicy::Ignored) {
        needed.setWidth(0);
    }
    if (policy.verticalPolicy() == QSizePolicy::Ignored) {
        needed.setHeight(0);
    }
    return widget.width() + 1 < needed.width() || widget.height() + 1 < needed.height();
}

class Server {
public:
    explicit Server(std::vector<ServedScreen> screens) : screens_(std::move(screens)) {}

    // One answer line for one command line; false to end.
    bool handle(const std::string& line) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "quit") {
            shown_.reset();
            return false;
        }
        if (command == "list") {
            std::string names;
            for (const auto& screen : screens_) {
                names += (names.empty() ? "" : " ") + screen.name;
            }
            answer(names);
        } else if (command == "show") {
            answer(show(argument));
        } else if (command == "focus") {
            answer(focus());
        } else if (command == "marks") {
            answer(marks());
        } else if (command == "stops") {
            answer(stops());
        } else if (command == "act") {
            answer(act());
        } else if (command == "dialogs") {
            answer(dialogs());
        } else if (command == "fit") {
            answer(fit());
        } else {
            answer("error unknown command");
        }
        return true;
    }

private:
    static void answer(const std::string& text) {
        std::cout << text << std::endl;
    }
    static std::string json(const QJsonArray& array) { return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString(); }

    QWidget* window() const {
        QWidget* active = QApplication::activeModalWidget();
        if (!active) {
            active = QApplication::activeWindow();
        }
        return active ? active : shown_.get();
    }

    std::string show(const std::string& name) {
        focused_.clear();
        shown_.reset();
        shownScreen_ = nullptr;
        settle();
        for (const auto& screen : screens_) {
            if (screen.name != name) {
                continue;
            }
            shown_ = screen.make();
            shownScreen_ = &screen;
            shown_->show();
            QElapsedTimer waited;
            waited.start();
            while (!(shown_->windowHandle() && shown_->windowHandle()->isExposed()) && waited.elapsed() < 5000) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            while (screen.ready && !screen.ready() && waited.elapsed() < 10000) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            // The window manager gives the keyboard in its own time, and one that has just
            // started may pass over a request it met while still taking the screen: the window
            // asks again each second, within a bound of its own that a slow exposure leaves
            // whole.
            QElapsedTimer activating;
            activating.start();
            for (qint64 asked = -1; !QApplication::activeWindow() && activating.elapsed() < 15000;) {
                if (activating.elapsed() / 1000 != asked) {
                    asked = activating.elapsed() / 1000;
                    shown_->activateWindow();
                    shown_->raise();
                }
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            settle();
            return QApplication::activeWindow() ? "shown" : "error not active";
        }
        return "error no screen " + name;
    }

    std::string act() {
        if (!shown_ || !shownScreen_ || !shownScreen_->act) {
            return "error nothing to do";
        }
        shownScreen_->act(*shown_);
        settle();
        return "acted";
    }

    std::string dialogs() {
        QGuiApplication::sync();
        settle(3);
        QJsonArray open;
        if (shown_) {
            for (const QDialog* dialog : shown_->findChildren<QDialog*>()) {
                if (dialog->isVisible()) {
                    open.append(dialog->objectName());
                }
            }
        }
        QWidget* active = QApplication::activeWindow();
        const QWidget* focus = QApplication::focusWidget();
        const auto* dialog = qobject_cast<const QDialog*>(active);
        const QPushButton* button = dialog ? defaultButton(*dialog) : nullptr;
        return QJsonDocument(QJsonObject{{"open", open},
                                         {"active", active ? active->objectName() : QString()},
                                         {"focus", focus ? focus->objectName() : QString()},
                                         {"default", button ? button->objectName() : QString()},
                                         {"armed", screenArmed()}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    }

    std::string focus() {
        QGuiApplication::sync();
        settle(3);
        QWidget* widget = QApplication::focusWidget();
        if (!widget) {
            return "{}";
        }
        focused_.push_back({widget, steadyLook(*widget, true)});
        return QJsonDocument(describe(*widget)).toJson(QJsonDocument::Compact).toStdString();
    }

    std::string marks() {
        if (QWidget* widget = QApplication::focusWidget()) {
            widget->clearFocus();
        }
        settle(3);
        QJsonArray unmarked;
        for (const auto& [widget, focusedLook] : focused_) {
            if (widget && !isMarked(focusedLook, steadyLook(*widget, false), *widget)) {
                unmarked.append(describe(*widget));
            }
        }
        focused_.clear();
        return json(unmarked);
    }

    std::string stops() {
        QWidget* active = window();
        QJsonArray list;
        if (active) {
            for (QWidget* stop : tabStopsInReadingOrder(*active)) {
                QJsonObject entry = describe(*stop);
                const QRect reading = readingRect(*stop, *active);
                entry["readingX"] = reading.x();
                entry["readingY"] = reading.y();
                entry["pane"] = paneOf(*stop);
                entry["scrolledIn"] = scrolledIn(*stop);
                list.append(entry);
            }
        }
        return json(list);
    }

    std::string fit() {
        QWidget* active = window();
        if (!active) {
            return "[]";
        }
        // The smallest the window allows; a screen of the document window, shown here alone, is
        // never smaller than the document window's 720 × 480.
        const bool ownWindow = qobject_cast<QMainWindow*>(active) || qobject_cast<QDialog*>(active) || qobject_cast<QScrollArea*>(active) ||
                               active->objectName() == "tesk-settings" || active->objectName() == "tesk-manual";
        const QSize smallest = ownWindow ? active->minimumSize() : active->minimumSize().expandedTo(QSize(720, 480));
        active->resize(smallest);
        settle();
        QJsonArray faults;
        for (QWidget* widget : active->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(active) || widget->isWindow() || !isControlOrText(*widget)) {
                continue;
            }
            const QWidget* cut = cutOffBy(*widget, *active);
            const bool squeezed = isSqueezed(*widget);
            if (cut || squeezed) {
                QJsonObject entry = describe(*widget);
                entry["fault"] = cut ? QString("cut off by %1 %2").arg(cut->metaObject()->className(), cut->objectName()) : QString("squeezed");
                faults.append(entry);
            }
        }
        QJsonObject size{{"width", active->width()}, {"height", active->height()}};
        return QJsonDocument(QJsonObject{{"size", size}, {"faults", faults}}).toJson(QJsonDocument::Compact).toStdString();
    }

    std::vector<ServedScreen> screens_;
    std::unique_ptr<QWidget> shown_;
    const ServedScreen* shownScreen_ = nullptr;
    std::vector<std::pair<QPointer<QWidget>, QImage>> focused_;
};

} // namespace

int serveScreens(std::vector<ServedScreen> screens) {
    // One screen goes before the next is shown: that is no reason to end.
    QApplication::setQuitOnLastWindowClosed(false);
    Server server(std::move(screens));
    std::cout << "ready" << std::endl;
    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // A command settles the event loop; the next line waits until it has answered.
        input.setEnabled(false);
        char buffer[4096];
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!server.handle(line)) {
                QApplication::quit();
                return;
            }
        }
        input.setEnabled(true);
    });
    return QApplication::exec();
}

} // namespace tesk::app
