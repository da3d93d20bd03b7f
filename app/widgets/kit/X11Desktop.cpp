#include "app/widgets/kit/X11Desktop.hpp"

#include "app/widgets/kit/PressArming.hpp"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace tesk::app {

namespace {

using Millis = std::chrono::milliseconds;

// The modifiers a window manager's switcher is held with (Control, Alt, Super): the focus coming as
// the last of them is let go is the person's switch.
constexpr std::uint8_t switcherModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// How long after they were let go the focus may come for it (the window manager's own delay).
constexpr std::uint32_t switchLetGoMs = 300;
// How fresh the window manager's naming of the active window must be to be this activation's.
constexpr std::uint32_t activeNamedWithin = 100;
// XKB's StateNotify: its type among the extension's events, and where its fields lie.
constexpr std::uint8_t xkbStateNotify = 2;
constexpr std::size_t xkbStateTime = 4;
constexpr std::size_t xkbStateMods = 9;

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

class X11Desktop final : public QAbstractNativeEventFilter {
public:
    X11Desktop(xcb_connection_t* connection, int screenNumber) : connection_(connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        root_ = screens.data->root;
        // Every atom asked at once: one round trip to the X server as the program starts, not one
        // each.
        const std::string names[] = {"_NET_ACTIVE_WINDOW", "_XSETTINGS_S" + std::to_string(screenNumber), "_XSETTINGS_SETTINGS",
                                     "MANAGER"};
        xcb_intern_atom_cookie_t asked[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i) {
            asked[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
        }
        xcb_atom_t* const atoms[] = {&activeWindow_, &settingsSelection_, &settings_, &manager_};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const auto reply = owned(xcb_intern_atom_reply(connection, asked[i], nullptr));
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        // The root's property changes tell when the window manager named the active window, and its
        // structure a new owner of the settings (announced by a MANAGER message to it).
        selectEvents(root_, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        const auto xkb = owned(xcb_query_extension_reply(connection, xcb_query_extension(connection, 9, "XKEYBOARD"), nullptr));
        if (xkb && xkb->present) {
            // Qt takes XKB's state changes of the keyboard, from whichever window has it.
            xkbEvent_ = xkb->first_event;
        }
        findSettings();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7f;
        switch (kind) {
        case XCB_FOCUS_IN: focusIn(*reinterpret_cast<const xcb_focus_in_event_t*>(event)); break;
        case XCB_PROPERTY_NOTIFY: {
            const auto& property = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
            lastTime_ = property.time;
            if (property.window == root_ && property.atom == activeWindow_) {
                activeNamedAt_ = property.time;
            } else if (property.window == settingsOwner_ && property.atom == settings_) {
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
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: lastTime_ = reinterpret_cast<const xcb_key_press_event_t*>(event)->time; break;
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: lastTime_ = reinterpret_cast<const xcb_button_press_event_t*>(event)->time; break;
        default:
            if (xkbEvent_ && kind == xkbEvent_) {
                xkbState(reinterpret_cast<const std::uint8_t*>(event));
            }
            break;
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

    // The focus comes to a window of the program: told at once, as the activation follows it. The
    // focus event has no time: the X server's now is read through the program's clock.
    void focusIn(const xcb_focus_in_event_t& focus) {
        if (focus.detail == XCB_NOTIFY_DETAIL_POINTER || focus.detail == XCB_NOTIFY_DETAIL_POINTER_ROOT ||
            focus.detail == XCB_NOTIFY_DETAIL_NONE || focus.detail == XCB_NOTIFY_DETAIL_INFERIOR) {
            return;
        }
        const auto now = static_cast<std::uint32_t>(windowSystemTimeNow().count());
        const auto justBefore = [&](const std::optional<std::uint32_t>& at, std::uint32_t within) {
            // In X's 32-bit milliseconds, which wrap.
            return at && lastTime_ - *at <= within && now - *at <= within;
        };
        WindowActivationTold told;
        // The focus came while a keyboard grab held, or as one ended: a switcher's; or just after the
        // switcher's modifiers were all let go.
        const bool grab = focus.mode == XCB_NOTIFY_MODE_WHILE_GRABBED || focus.mode == XCB_NOTIFY_MODE_UNGRAB;
        told.switchedOnKeyboard = grab || ((modifiers_ & switcherModifiers) == 0 && justBefore(letGoAt_, switchLetGoMs));
        // The window manager named the active window just now: when it was made active. An older
        // naming is another window's.
        if (justBefore(activeNamedAt_, activeNamedWithin)) {
            told.stamp = *activeNamedAt_;
        }
        letGoAt_.reset();
        noteActivationTold(told);
    }

    void xkbState(const std::uint8_t* event) {
        if (event[1] != xkbStateNotify) {
            return;
        }
        std::uint32_t time = 0;
        std::memcpy(&time, event + xkbStateTime, sizeof time);
        const std::uint8_t mods = event[xkbStateMods];
        if ((modifiers_ & switcherModifiers) != 0 && (mods & switcherModifiers) == 0) {
            letGoAt_ = time;
        }
        modifiers_ = mods;
        lastTime_ = time;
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
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t settingsSelection_ = XCB_ATOM_NONE;
    xcb_atom_t settings_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    xcb_window_t settingsOwner_ = XCB_WINDOW_NONE;
    std::uint8_t xkbEvent_ = 0;
    std::uint8_t modifiers_ = 0;
    std::optional<std::uint32_t> letGoAt_;
    std::uint32_t lastTime_ = 0;
    std::optional<std::uint32_t> activeNamedAt_;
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
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        if (const char* dot = std::strrchr(display, '.'); dot && std::strchr(display, ':') < dot) {
            screen = std::atoi(dot + 1);
        }
    }
    watching = new X11Desktop(x11->connection(), screen);
    application.installNativeEventFilter(watching);
#else
    (void)application;
#endif
}

} // namespace tesk::app
