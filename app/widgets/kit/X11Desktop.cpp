#include "app/widgets/kit/X11Desktop.hpp"

#include "app/widgets/kit/PressArming.hpp"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>

#include <QExposeEvent>
#include <QRegion>
#include <QSet>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

namespace tesk::app {

namespace {

using Millis = std::chrono::milliseconds;

std::uint32_t readCard(const QByteArray& data, qsizetype at, int size, bool msbFirst) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(data[at + (msbFirst ? i : size - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

qsizetype padded(qsizetype length) { return (length + 3) & ~qsizetype(3); }

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

class X11Desktop final : public QObject, public QAbstractNativeEventFilter {
public:
    // On the screen Qt's connection took (which `DISPLAY` need not name: Qt's -display does).
    X11Desktop(xcb_connection_t* connection, int screenNumber) : connection_(connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screenNumber < 0 || screenNumber >= screens.rem) {
            screenNumber = 0;
        }
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&screens);
        }
        root_ = screens.data->root;
        // Every atom asked at once: one round trip to the X server as the program starts, not one
        // each.
        const std::string names[] = {"_XSETTINGS_S" + std::to_string(screenNumber), "_XSETTINGS_SETTINGS", "MANAGER"};
        xcb_intern_atom_cookie_t asked[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i) {
            asked[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
        }
        xcb_atom_t* const atoms[] = {&settingsSelection_, &settings_, &manager_};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const auto reply = owned(xcb_intern_atom_reply(connection, asked[i], nullptr));
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        // The root's structure tells of a new owner of the settings (announced by a MANAGER message
        // to it).
        selectEvents(root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        findSettings();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_EXPOSE: exposed(*reinterpret_cast<const xcb_expose_event_t*>(event)); break;
        case XCB_PROPERTY_NOTIFY: {
            const auto& property = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property.window == settingsOwner_ && property.atom == settings_) {
                readSettings();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == settingsOwner_) {
                findSettings();
            }
            break;
        case XCB_CLIENT_MESSAGE: {
            const auto& client = *reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (client.window == root_ && client.type == manager_ && client.format == 32 && client.data.data32[1] == settingsSelection_) {
                findSettings();
            }
            break;
        }
        default: break;
        }
        return false;
    }

private:
    void selectEvents(xcb_window_t window, std::uint32_t mask) {
        // Added to what this connection (Qt's) already takes from the window.
        const auto attributes = owned(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        if (!attributes) {
            return;
        }
        const std::uint32_t values[] = {attributes->your_event_mask | mask};
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, values);
    }

    // Part of a window of the program came into sight: the X server names it as another window
    // over it goes (without a compositing manager, which keeps every window's picture whole and
    // tells nothing of this). The X server gives the parts as a run of rectangles, of which Qt
    // hands over the first alone and takes the rest itself: the whole comes with Qt's exposure of
    // the window that follows.
    void exposed(const xcb_expose_event_t& expose) {
        if (QWidget* window = QWidget::find(expose.window); window && window->isWindow() && window->windowHandle()) {
            exposing_.insert(window->windowHandle());
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose || !exposing_.remove(watched)) {
            return false;
        }
        auto* handle = static_cast<QWindow*>(watched);
        QWidget* window = QWidget::find(handle->winId());
        if (!window) {
            return false;
        }
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        // In the window's own coordinates; nothing of it is painted from here.
        const QRegion region = static_cast<QExposeEvent*>(event)->region();
        QT_WARNING_POP
        for (const QRect& area : region) {
            noteUncovered(*window, area);
        }
        return false;
    }

    void findSettings() {
        const auto owner = owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, settingsSelection_), nullptr));
        settingsOwner_ = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
        if (settingsOwner_ != XCB_WINDOW_NONE) {
            selectEvents(settingsOwner_, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        }
        readSettings();
    }

    void readSettings() {
        std::optional<qint32> interval;
        if (settingsOwner_ != XCB_WINDOW_NONE) {
            const auto reply = owned(xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, settingsOwner_, settings_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
            if (reply && reply->format == 8) {
                const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
                interval = xsettingsInteger(value, "Net/DoubleClickTime");
            }
        }
        setDesktopDoubleClickInterval(interval && *interval > 0 ? std::optional(Millis(*interval)) : std::nullopt);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    // The windows the X server told exposed, whose exposure Qt has yet to deliver.
    QSet<QObject*> exposing_;
    xcb_atom_t settingsSelection_ = XCB_ATOM_NONE;
    xcb_atom_t settings_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    xcb_window_t settingsOwner_ = XCB_WINDOW_NONE;
};

} // namespace

std::optional<qint32> xsettingsInteger(const QByteArray& settings, std::string_view name) {
    // The XSETTINGS specification: a byte order, three unused, a serial and the number of settings;
    // each setting a type (0 integer, 1 string, 2 colour), one unused, its name's length and name
    // (padded to four), its last change's serial, then its value.
    if (settings.size() < 12 || (settings[0] != 0 && settings[0] != 1)) {
        return std::nullopt;
    }
    const bool msbFirst = settings[0] == 1;
    const std::uint32_t count = readCard(settings, 8, 4, msbFirst);
    qsizetype at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (settings.size() < at + 4) {
            return std::nullopt;
        }
        const auto type = static_cast<std::uint8_t>(settings[at]);
        const qsizetype nameLength = readCard(settings, at + 2, 2, msbFirst);
        const qsizetype nameAt = at + 4;
        at = nameAt + padded(nameLength) + 4;
        qsizetype valueLength = 0;
        switch (type) {
        case 0: valueLength = 4; break;
        case 1:
            if (settings.size() < at + 4) {
                return std::nullopt;
            }
            valueLength = 4 + padded(readCard(settings, at, 4, msbFirst));
            break;
        case 2: valueLength = 8; break;
        default: return std::nullopt;
        }
        if (settings.size() < at + valueLength) {
            return std::nullopt;
        }
        if (type == 0 && std::string_view(settings.constData() + nameAt, static_cast<std::size_t>(nameLength)) == name) {
            return static_cast<qint32>(readCard(settings, at, 4, msbFirst));
        }
        at += valueLength;
    }
    return std::nullopt;
}

} // namespace tesk::app

// Only here, below all else: its macros (Expose, None, …) would rename what is declared above.
#include <X11/Xlib.h>

namespace tesk::app {

void watchX11Desktop(QApplication& application) {
#if QT_CONFIG(xcb)
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return;
    }
    static X11Desktop* watching = nullptr;
    if (watching) {
        return;
    }
    // Qt's own screen: the default one of its display, as Qt opened it.
    watching = new X11Desktop(x11->connection(), x11->display() ? DefaultScreen(x11->display()) : 0);
    application.installNativeEventFilter(watching);
    application.installEventFilter(watching);
#else
    (void)application;
#endif
}

} // namespace tesk::app
