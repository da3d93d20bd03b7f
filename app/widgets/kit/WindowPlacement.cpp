#include "app/widgets/kit/WindowPlacement.hpp"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tesk::app {

namespace {

// The frame the window manager puts round a window, as it put it round `shown`; before the first
// window shows, a usual one (a title bar and thin edges), so that the frame too lies on the screen.
// A compositor that draws the frame itself (sway, and others on Wayland) tells the program none:
// the usual one is left room for there too.
QMargins frameOf(const QWidget* shown) {
    const QMargins usual(usualFrameWidth / 2, usualFrameHeight - usualFrameWidth / 2, usualFrameWidth / 2, usualFrameWidth / 2);
    if (!shown || !shown->isVisible()) {
        return usual;
    }
    const QRect frame = shown->frameGeometry();
    const QRect inner = shown->geometry();
    const QMargins measured(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(), frame.bottom() - inner.bottom());
    return measured.isNull() ? usual : measured;
}

bool liesWholeOnAScreen(const QRect& frame) {
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) { return screen->availableGeometry().contains(frame); });
}

} // namespace

void placeWholeOnScreen(QWidget& window, const QWidget* beside) {
    const QScreen* screen = beside && beside->screen() ? beside->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QMargins frame = window.isVisible() ? frameOf(&window) : frameOf(beside);
    const QRect free = screen->availableGeometry();
    const QSize room(free.width() - frame.left() - frame.right(), free.height() - frame.top() - frame.bottom());
    window.resize(window.size().boundedTo(room).expandedTo(window.minimumSize()));
    const QSize outer = window.size().grownBy(frame);
    const bool placed = window.testAttribute(Qt::WA_Moved);
    if (placed && liesWholeOnAScreen(QRect(window.pos(), outer))) {
        return;
    }
    const QPoint centre = beside && beside->isVisible() ? beside->frameGeometry().center() : free.center();
    QPoint at = placed ? window.pos() : centre - QPoint(outer.width() / 2, outer.height() / 2);
    at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height())));
    window.move(at);
}

void showWholeBeside(QWidget& window, const QWidget* beside) {
    if (!window.isVisible() && !window.property("tesk-placed").toBool()) {
        window.setProperty("tesk-placed", true);
        placeWholeOnScreen(window, beside);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace tesk::app
