#include "app/widgets/kit/X11Desktop.hpp"

#include "app/widgets/kit/PressArming.hpp"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>

#include <QScreen>
#include <QSet>
#include <QWindow>

#include <xcb/record.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <sys/socket.h>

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

// The X server's own time of each window change it sends Qt's connection, by its RECORD extension:
// a context on connections of the program's own records the structure events the server delivers
// to Qt's client, each with the server's time as it sent it, and keeps them while the program is
// stopped or busy. Read on a thread of its own; Qt's connection gets the same events in the same
// order, matched byte for byte (their sequence numbers are Qt's). Without the extension (or
// another display), nothing: the changes are dated by the stamps that follow them.
class ServerRecord {
public:
    // Recording the client that made `ownWindow` on the display `name`.
    static std::unique_ptr<ServerRecord> start(const char* name, xcb_window_t ownWindow) {
        std::unique_ptr<ServerRecord> record(new ServerRecord());
        return record->begin(name, ownWindow) ? std::move(record) : nullptr;
    }
    ~ServerRecord() {
        if (thread_.joinable()) {
            // Its reading ends as its connection does (whatever the server still sends); the
            // context goes with the connection that made it.
            shutdown(xcb_get_file_descriptor(data_), SHUT_RDWR);
            thread_.join();
        }
        xcb_disconnect(data_);
        xcb_disconnect(control_);
    }
    ServerRecord(const ServerRecord&) = delete;
    ServerRecord& operator=(const ServerRecord&) = delete;

    // The server's time of the newest window change recorded so far.
    std::optional<std::uint32_t> newest() {
        std::lock_guard lock(mutex_);
        return newest_;
    }

    // The server's time of `event` as it sent it to Qt's client; none where it was not recorded.
    // Its record comes no later than the event reaches Qt (the server hands what it recorded on
    // before it writes to its clients); the thread reading it may lag a little.
    std::optional<std::uint32_t> timeOf(const xcb_generic_event_t& event) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + waitBound;
        for (;;) {
            for (auto at = recorded_.begin(); at != recorded_.end(); ++at) {
                if (std::memcmp(at->bytes, &event, sizeof at->bytes) == 0) {
                    const std::uint32_t time = at->time;
                    // What came before it Qt has passed by (or took in with another: a configure).
                    recorded_.erase(recorded_.begin(), std::next(at));
                    return time;
                }
            }
            // The event of a later request recorded last: this one will not be.
            const bool passed = !recorded_.empty() && static_cast<std::int16_t>(recorded_.back().sequence() - event.sequence) > 0;
            if (passed || ended_ || wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return std::nullopt;
            }
        }
    }

private:
    // An event (its 32 bytes as the server sent them) and the server's time of it.
    struct Recorded {
        std::uint32_t time;
        std::uint8_t bytes[32];
        std::uint16_t sequence() const {
            std::uint16_t sequence = 0;
            std::memcpy(&sequence, bytes + 2, sizeof sequence);
            return sequence;
        }
    };
    // What a reply's data holds: each event after its time (element headers of the server's time).
    static std::vector<Recorded> readRecorded(const std::uint8_t* data, std::size_t length) {
        std::vector<Recorded> read;
        for (std::size_t at = 0; at + 36 <= length; at += 36) {
            Recorded recorded{};
            std::memcpy(&recorded.time, data + at, sizeof recorded.time);
            std::memcpy(recorded.bytes, data + at + 4, sizeof recorded.bytes);
            read.push_back(recorded);
        }
        return read;
    }

    ServerRecord() = default;

    bool begin(const char* name, xcb_window_t ownWindow) {
        control_ = xcb_connect(name, nullptr);
        data_ = xcb_connect(name, nullptr);
        if (xcb_connection_has_error(control_) || xcb_connection_has_error(data_)) {
            return false;
        }
        const xcb_query_extension_reply_t* record = xcb_get_extension_data(control_, &xcb_record_id);
        if (!record || !record->present) {
            return false;
        }
        // The window changes Qt's connection takes: CreateNotify to ConfigureNotify (MapRequest
        // and ReparentNotify among them) and CirculateNotify; and the keyboard's coming to its
        // windows (FocusIn).
        xcb_record_range_t ranges[3] = {};
        ranges[0].delivered_events = {XCB_CREATE_NOTIFY, XCB_CONFIGURE_NOTIFY};
        ranges[1].delivered_events = {XCB_CIRCULATE_NOTIFY, XCB_CIRCULATE_NOTIFY};
        ranges[2].delivered_events = {XCB_FOCUS_IN, XCB_FOCUS_IN};
        const xcb_record_client_spec_t client = ownWindow;
        context_ = xcb_generate_id(control_);
        if (const auto error = owned(xcb_request_check(control_, xcb_record_create_context_checked(
                                                                      control_, context_, XCB_RECORD_H_TYPE_FROM_SERVER_TIME, 1,
                                                                      static_cast<std::uint32_t>(std::size(ranges)), &client, ranges)))) {
            return false;
        }
        const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data_, context_);
        // Recording from the first reply on (the context's start of data): not before it, so an
        // event Qt takes after this has its record.
        const auto first = owned(xcb_record_enable_context_reply(data_, cookie, nullptr));
        if (!first) {
            return false;
        }
        thread_ = std::thread([this, cookie] { read(cookie); });
        return true;
    }

    void read(xcb_record_enable_context_cookie_t cookie) {
        while (const auto reply = owned(xcb_record_enable_context_reply(data_, cookie, nullptr))) {
            if (reply->category == endOfData) {
                break;
            }
            if (reply->category != fromServer || reply->client_swapped) {
                continue;
            }
            auto read = readRecorded(xcb_record_enable_context_data(reply.get()),
                                     static_cast<std::size_t>(xcb_record_enable_context_data_length(reply.get())));
            std::lock_guard lock(mutex_);
            for (const Recorded& change : read) {
                if ((change.bytes[0] & 0x7f) != XCB_FOCUS_IN) {
                    newest_ = change.time;
                }
            }
            recorded_.insert(recorded_.end(), read.begin(), read.end());
            // Those Qt never asks of (its own windows' changes) are let go once old or many: a
            // sequence number comes again after 65536 requests.
            while (recorded_.size() > keptAtMost ||
                   static_cast<std::int32_t>(recorded_.back().time - recorded_.front().time) > keptFor.count()) {
                recorded_.pop_front();
            }
            wake_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        wake_.notify_all();
    }

    // The RECORD extension's categories of its replies (what was recorded; the context ended).
    static constexpr std::uint8_t fromServer = 0;
    static constexpr std::uint8_t endOfData = 5;
    static constexpr std::chrono::milliseconds waitBound{500};
    static constexpr std::size_t keptAtMost = 4096;
    static constexpr std::chrono::milliseconds keptFor{60'000};
    xcb_connection_t* control_ = nullptr;
    xcb_connection_t* data_ = nullptr;
    xcb_record_context_t context_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Recorded> recorded_;
    std::optional<std::uint32_t> newest_;
    bool ended_ = false;
};

class X11Desktop final : public QAbstractNativeEventFilter {
public:
    // On the screen Qt's connection took (which `DISPLAY` need not name: Qt's -display does).
    // `displayName`: the display Qt opened, where the server's record is asked for (none: not).
    X11Desktop(xcb_connection_t* connection, int screenNumber, const char* displayName) : connection_(connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screenNumber < 0 || screenNumber >= screens.rem) {
            screenNumber = 0;
        }
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&screens);
        }
        root_ = screens.data->root;
        rootArea_ = QRect(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels);
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
        shaped_ = shape && shape->present;
        // Every atom asked at once: one round trip to the X server as the program starts, not one
        // each.
        const std::string names[] = {"_XSETTINGS_S" + std::to_string(screenNumber), "_XSETTINGS_SETTINGS", "MANAGER",
                                     "WM_S" + std::to_string(screenNumber), "WM_STATE", "_TESK_SERVER_TIME"};
        xcb_intern_atom_cookie_t asked[std::size(names)];
        for (std::size_t i = 0; i < std::size(names); ++i) {
            asked[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
        }
        xcb_atom_t* const atoms[] = {&settingsSelection_, &settings_, &manager_, &managerSelection_, &wmState_, &timeProperty_};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const auto reply = owned(xcb_intern_atom_reply(connection, asked[i], nullptr));
            *atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        // Pointer and key events come through XInput 2 on Qt's connection: their time tells too.
        static constexpr char input[] = "XInputExtension";
        if (const auto extension = owned(xcb_query_extension_reply(
                connection, xcb_query_extension(connection, sizeof input - 1, input), nullptr));
            extension && extension->present) {
            inputOpcode_ = extension->major_opcode;
        }
        // A window of its own, never shown, whose property changes tell the X server's time.
        timeWindow_ = xcb_generate_id(connection);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, timeWindow_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        if (displayName) {
            // The window names Qt's client to the record: made by the time it is asked for.
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            record_ = ServerRecord::start(displayName, timeWindow_);
        }
        // The root's structure tells of a new owner of the settings (announced by a MANAGER message
        // to it); its substructure, of every window on it (mapped, unmapped, moved, restacked), in
        // the server's order with the clicks that follow: Qt's own connection, not another. Its
        // properties, which the window manager changes as it takes and lets go of windows, date them.
        selectEvents(root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
        findSettings();
        readStack();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7f;
        // A change of the root's windows, which its first field names (CreateNotify's parent).
        xcb_window_t about = XCB_WINDOW_NONE;
        if ((kind >= XCB_CREATE_NOTIFY && kind <= XCB_CONFIGURE_NOTIFY && kind != XCB_MAP_REQUEST) || kind == XCB_CIRCULATE_NOTIFY) {
            std::memcpy(&about, reinterpret_cast<const char*>(event) + 4, sizeof about);
        }
        // Whatever the X server stamped came after what waits for its date in its order, and
        // before what comes next. A change it recorded the time of is dated by that, and only
        // it: a restacking or move is read from the server as the windows stand when read, which
        // may show changes still to come in the queue (under wmaker an uncovering fell 4–25 ms
        // before the other window's close or sinking), so it waits for the next stamp, as without
        // the record, and is dated no sooner than the newest change recorded as it is read.
        std::optional<Millis> recorded;
        if (about == root_ && kind != XCB_CONFIGURE_NOTIFY && record_) {
            if (const auto time = record_->timeOf(*event)) {
                recorded = stampMadeAt(*time);
            }
        }
        if (const auto stamp = serverTimeOf(event, inputOpcode_)) {
            const Millis at = stampMadeAt(*stamp);
            if (!undated_.empty()) {
                date(at);
            }
            lastStamped_ = at;
        }
        switch (kind) {
        case XCB_PROPERTY_NOTIFY: {
            const auto& property = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property.window == timeWindow_) {
                return true;
            }
            if (property.window == settingsOwner_ && property.atom == settings_) {
                readSettings();
            }
            break;
        }
        case XCB_CREATE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_DESTROY_NOTIFY: {
            if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
                reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == settingsOwner_) {
                findSettings();
            }
            if (about == root_ && recorded) {
                followCreated(*event);
                take(*event, *recorded);
                tickTillToldFrom(*recorded);
            } else if (about == root_) {
                awaitDate(*event);
            } else if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
                const auto& reparent = *reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
                if (reparent.parent != root_ && isQtWindow(reparent.window)) {
                    learnFrame(reparent.window);
                }
            }
            break;
        }
        case XCB_FOCUS_IN: {
            // Qt makes the window active on it but where only the pointer stands in it (the
            // keyboard's focus on the root); dated by the server's record, taken however late.
            const auto& focus = *reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus.detail != XCB_NOTIFY_DETAIL_POINTER) {
                std::optional<Millis> at;
                if (const auto time = record_ ? record_->timeOf(*event) : std::nullopt) {
                    at = stampMadeAt(*time);
                }
                noteKeyboardCame(focus.event, at);
            }
            break;
        }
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
    // A change of the root's windows the server's record has no time of waits for its date: the X
    // server's time of the first event it stamped after it, in its order (Map and Unmap carry
    // none). A change of a property of the program's own window, asked for now, makes sure one
    // comes; where the program was busy or stopped when the change came, the window manager's own
    // doings (WM_STATE, its lists on the root), the pointer's moves and presses made meanwhile come
    // before it and date it as the server made it (not a crossing the change itself made: see
    // serverTimeOf).
    void awaitDate(const xcb_generic_event_t& event) {
        if (undated_.empty()) {
            xcb_change_property(connection_, XCB_PROP_MODE_APPEND, timeWindow_, timeProperty_, XCB_ATOM_STRING, 8, 0, nullptr);
            xcb_flush(connection_);
        }
        undated_.push_back({event, lastStamped_});
        followCreated(event);
    }

    void followCreated(const xcb_generic_event_t& event) {
        if (const auto& created = reinterpret_cast<const xcb_create_notify_event_t&>(event);
            (event.response_type & 0x7f) == XCB_CREATE_NOTIFY && clientOf(created.window) != clientOf(timeWindow_)) {
            // A client's window is made on the root before a window manager takes it: what the
            // manager does to it as it maps or withdraws it (WM_STATE) tells the time too. (Not
            // one of the program's, whose events Qt chose.)
            const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
            xcb_change_window_attributes(connection_, created.window, XCB_CW_EVENT_MASK, mask);
        }
    }

    // The changes waiting, by `at`. Each was made after the stamp last read before it: where that
    // lies within `tightlyDated` of `at`, a stand ends there; else no sooner than `at` (the program
    // was stopped or starved of the stamps it asks for: a stand is not cut short by a guess).
    void date(Millis at) {
        std::vector<Undated> undated;
        undated.swap(undated_);
        for (const Undated& change : undated) {
            take(change.event, WindowStack::When(change.after && at - *change.after <= tightlyDated ? *change.after : at, at));
        }
        tickTillToldFrom(lastStamped_.value_or(at));
    }

    // What came over the program's windows is dated to the tick till its stand is told (where
    // the server's record is missing), from the last stamp read.
    void tickTillToldFrom(Millis stamped) {
        if (const auto told = stack_.standToldAt(); told && *told > stamped) {
            ticker_.tickFor(*told - stamped + tickEvery * 4);
        }
    }

    // A change of the root's windows, made at `at`.
    void take(const xcb_generic_event_t& event, WindowStack::When at) {
        switch (event.response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto& created = reinterpret_cast<const xcb_create_notify_event_t&>(event);
            uncovered(stack_.created(created.window, outline(created.x, created.y, created.width, created.height, created.border_width), at),
                      at);
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto& mapped = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            // A window manager's window that holds a client's window by now is its frame.
            if (stack_.isPassing(mapped.window) && holdsClientWindow(mapped.window)) {
                stack_.holdsClient(mapped.window, at.latest);
            }
            // Where it shows as it maps: its shape may have been set while it was unmapped. One
            // gone by the time it is asked of (the program stopped across its whole stand: Qt
            // keeps no configure of it either) may have stood anywhere: over the whole screen.
            if (const auto seen = readWindows({mapped.window}); seen.empty()) {
                uncovered(stack_.reshaped(mapped.window, QRegion(rootArea_), at), at);
            } else {
                uncovered(stack_.reshaped(seen.front().id, seen.front().where, at), at);
            }
            uncovered(stack_.mapped(mapped.window, at), at);
            break;
        }
        case XCB_UNMAP_NOTIFY:
            uncovered(stack_.unmapped(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window, at), at);
            break;
        case XCB_CONFIGURE_NOTIFY:
            if (const auto seen = readTree()) {
                // As they stand now: also after the changes the server recorded since.
                const auto newest = record_ ? record_->newest() : std::nullopt;
                const WindowStack::When read =
                    newest ? WindowStack::When(at.earliest, std::max(at.latest, stampMadeAt(*newest))) : at;
                uncovered(stack_.restack(*seen, read), read);
            }
            break;
        case XCB_CIRCULATE_NOTIFY: {
            const auto& circulated = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
            uncovered(stack_.circulated(circulated.window, circulated.place == XCB_PLACE_ON_TOP, at), at);
            break;
        }
        case XCB_REPARENT_NOTIFY: reparented(reinterpret_cast<const xcb_reparent_notify_event_t&>(event), at); break;
        case XCB_DESTROY_NOTIFY: {
            const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
            frames_.remove(window);
            uncovered(stack_.gone(window, at), at);
            break;
        }
        default: break;
        }
    }

    void selectEvents(xcb_window_t window, std::uint32_t mask) {
        // Added to what this connection (Qt's) already takes from the window.
        const auto attributes = owned(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        if (!attributes) {
            return;
        }
        const std::uint32_t values[] = {attributes->your_event_mask | mask};
        xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, values);
    }

    // Where a window stands on the screen, its border included.
    static QRect outline(int x, int y, int width, int height, int border) { return QRect(x, y, width + 2 * border, height + 2 * border); }

    // A window of the program, by its id: one Qt made (its windows, menus, drop-down lists, tool
    // tips, a drag's picture).
    static bool isQtWindow(WindowStack::Id id) {
        const auto windows = QGuiApplication::allWindows();
        return std::any_of(windows.begin(), windows.end(), [&](const QWindow* window) { return window->handle() && window->winId() == id; });
    }

    // The bits of a window's id that name the client that made it (the X server gives each
    // client's ids from a base of its own).
    std::uint32_t clientOf(xcb_window_t window) const { return window & ~xcb_get_setup(connection_)->resource_id_mask; }

    // A window the window manager made that holds no window of a client (one carrying WM_STATE,
    // which the manager sets on each it manages): its window switcher, an outline or highlight
    // drawn over the window chosen, its menu. A frame around a client's window is no such window,
    // whether the manager made it override-redirect or not.
    bool isManagersPassing(xcb_window_t window) {
        const auto owner =
            owned(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, managerSelection_), nullptr));
        if (!owner || owner->owner == XCB_WINDOW_NONE || clientOf(owner->owner) != clientOf(window)) {
            return false;
        }
        return !holdsClientWindow(window);
    }

    // Whether a window holds a client's window (one carrying WM_STATE) among its children or
    // theirs, a few levels down: one round trip a level. A window gone by the time it is asked of
    // (read late, the program stopped across its whole life) is taken to hold one: a frame that
    // came and went then is no passing window.
    bool holdsClientWindow(xcb_window_t window) {
        std::vector<xcb_window_t> level{window};
        for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
            std::vector<xcb_query_tree_cookie_t> trees;
            for (const xcb_window_t parent : level) {
                trees.push_back(xcb_query_tree(connection_, parent));
            }
            std::vector<xcb_window_t> children;
            for (const xcb_query_tree_cookie_t tree : trees) {
                if (const auto reply = owned(xcb_query_tree_reply(connection_, tree, nullptr))) {
                    const xcb_window_t* first = xcb_query_tree_children(reply.get());
                    children.insert(children.end(), first, first + xcb_query_tree_children_length(reply.get()));
                } else if (depth == 0) {
                    return true;
                }
            }
            std::vector<xcb_get_property_cookie_t> states;
            for (const xcb_window_t child : children) {
                states.push_back(xcb_get_property(connection_, 0, child, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
            }
            bool found = false;
            for (const xcb_get_property_cookie_t state : states) {
                const auto reply = owned(xcb_get_property_reply(connection_, state, nullptr));
                found = found || (reply && reply->type != XCB_ATOM_NONE);
            }
            if (found) {
                return true;
            }
            level = std::move(children);
        }
        return false;
    }

    // The windows on the root as they stand now, bottom to top; none when the X server tells
    // nothing.
    std::optional<std::vector<WindowStack::Seen>> readTree() {
        const auto tree = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return readWindows(std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get())));
    }

    // Where each of `windows` shows on the screen, and whether it is mapped; one gone meanwhile
    // is left out.
    std::vector<WindowStack::Seen> readWindows(const std::vector<xcb_window_t>& windows) {
        // Every question at once: one round trip, not one a window.
        std::vector<xcb_get_geometry_cookie_t> geometries;
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_shape_get_rectangles_cookie_t> shapes;
        for (const xcb_window_t window : windows) {
            geometries.push_back(xcb_get_geometry(connection_, window));
            attributes.push_back(xcb_get_window_attributes(connection_, window));
            if (shaped_) {
                shapes.push_back(xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_BOUNDING));
            }
        }
        std::vector<WindowStack::Seen> seen;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const auto geometry = owned(xcb_get_geometry_reply(connection_, geometries[i], nullptr));
            const auto attribute = owned(xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
            const auto shape = shaped_ ? owned(xcb_shape_get_rectangles_reply(connection_, shapes[i], nullptr))
                                       : ReplyPtr<xcb_shape_get_rectangles_reply_t>(nullptr, &std::free);
            if (!geometry || !attribute) {
                continue;
            }
            const QRect whole = outline(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width);
            QRegion where = whole;
            if (shape) {
                // The bounding shape, from the window's origin inside its border (unshaped, the
                // whole window with its border).
                where = QRegion();
                const xcb_rectangle_t* parts = xcb_shape_get_rectangles_rectangles(shape.get());
                for (int part = 0; part < xcb_shape_get_rectangles_rectangles_length(shape.get()); ++part) {
                    where += QRect(parts[part].x, parts[part].y, parts[part].width, parts[part].height);
                }
                where = where.translated(geometry->x + geometry->border_width, geometry->y + geometry->border_width) & whole;
            }
            seen.push_back({windows[i], where, attribute->map_state != XCB_MAP_STATE_UNMAPPED});
        }
        return seen;
    }

    // The windows on the root as they stand once the root's substructure is followed (an event
    // about one already read changes it as it would), and the frames already around the program's
    // windows. What stood there before the program looked has stood long enough.
    void readStack() {
        if (const auto seen = readTree()) {
            stack_.restack(*seen, Millis(-std::chrono::hours(24)));
        }
        for (QWindow* window : QGuiApplication::allWindows()) {
            if (window->handle()) {
                learnFrame(window->winId());
            }
        }
    }

    // The window on the root that holds `window` (itself, where it is on the root); none when it
    // is gone.
    xcb_window_t topLevelOf(xcb_window_t window) {
        for (int depth = 0; depth < 16; ++depth) {
            const auto tree = owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
            if (!tree) {
                return XCB_WINDOW_NONE;
            }
            if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
                return tree->parent == root_ ? window : xcb_window_t(XCB_WINDOW_NONE);
            }
            window = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

    // A window of the program put into a frame: that frame is the program's too.
    void learnFrame(xcb_window_t window) {
        const xcb_window_t top = topLevelOf(window);
        if (top != XCB_WINDOW_NONE && top != window) {
            frames_.insert(top);
            stack_.markOwn(top, pressClockNow());
        }
    }

    // A window on the root put into another, or back on the root.
    void reparented(const xcb_reparent_notify_event_t& reparent, WindowStack::When at) {
        if (reparent.parent == root_) {
            // Back on the root (a window manager gone): where it stands now.
            const auto geometry = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, reparent.window), nullptr));
            if (geometry) {
                uncovered(stack_.created(reparent.window,
                                         outline(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width), at),
                          at);
            }
            return;
        }
        uncovered(stack_.gone(reparent.window, at), at);
        if (isQtWindow(reparent.window)) {
            learnFrame(reparent.window);
            return;
        }
        // Another client's window put into one of the window manager's: that one is its frame (the
        // parent itself, where it is gone by now and was on the root).
        if (xcb_window_t top = topLevelOf(reparent.parent); clientOf(top == XCB_WINDOW_NONE ? reparent.parent : top) !=
                                                           clientOf(reparent.window)) {
            stack_.holdsClient(top == XCB_WINDOW_NONE ? reparent.parent : top, at.latest);
        }
    }

    // Part of the program's windows left in sight by `at`, in the X server's pixels.
    static void uncovered(const QRegion& region, WindowStack::When at) {
        if (region.isEmpty()) {
            return;
        }
        std::vector<ScreenPixels> screens;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect placed = screen->geometry();
            const qreal ratio = screen->devicePixelRatio();
            screens.push_back({QRect(placed.topLeft(), QSize(qRound(placed.width() * ratio), qRound(placed.height() * ratio))), ratio});
        }
        for (const QRect& area : inQtCoordinates(region, screens)) {
            noteUncovered(area, at.latest);
        }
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
    QRect rootArea_;
    // Whether the X server tells the shapes of windows (its SHAPE extension).
    bool shaped_ = false;
    WindowStack stack_{[this](WindowStack::Id id) { return id == timeWindow_ || frames_.contains(id) || isQtWindow(id); },
                       [this](WindowStack::Id id) { return isManagersPassing(id); }};
    xcb_atom_t managerSelection_ = XCB_ATOM_NONE;
    // The window manager's frames around the program's windows.
    QSet<xcb_window_t> frames_;
    xcb_atom_t settingsSelection_ = XCB_ATOM_NONE;
    xcb_atom_t settings_ = XCB_ATOM_NONE;
    xcb_atom_t manager_ = XCB_ATOM_NONE;
    xcb_window_t settingsOwner_ = XCB_WINDOW_NONE;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    // The program's own window whose property changes give the X server's time, and the property.
    xcb_window_t timeWindow_ = XCB_WINDOW_NONE;
    xcb_atom_t timeProperty_ = XCB_ATOM_NONE;
    std::optional<std::uint8_t> inputOpcode_;
    std::unique_ptr<ServerRecord> record_;
    // Changes of the root's windows that wait for the X server's time (awaitDate), each with the
    // time of the last event the server stamped before it.
    struct Undated {
        xcb_generic_event_t event;
        std::optional<Millis> after;
    };
    std::vector<Undated> undated_;
    std::optional<Millis> lastStamped_;
    // A stamp read this close before a change dates it as closely as the one after.
    static constexpr Millis tickEvery{5};
    static constexpr Millis tightlyDated{4 * tickEvery};

    // Asks the X server for a stamp (a property change of the program's own window) every
    // `tickEvery` for a while, from a thread of its own: the stamps come in the server's order
    // with the windows' changes also while the main thread is busy, so a window that goes soon
    // after it came is dated by the server, not by when the program read it.
    class Ticker {
    public:
        Ticker(xcb_connection_t* connection, const xcb_window_t& window, const xcb_atom_t& property)
            : connection_(connection), window_(window), property_(property) {}
        ~Ticker() { stop(); }
        Ticker(const Ticker&) = delete;
        Ticker& operator=(const Ticker&) = delete;

        void tickFor(Millis span) {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
            until_ = std::max(until_, std::chrono::steady_clock::now() + span);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
            wake_.notify_all();
        }
        // Before Qt closes its connection.
        void stop() {
            {
                std::lock_guard lock(mutex_);
                stopped_ = true;
                wake_.notify_all();
            }
            if (thread_.joinable()) {
                thread_.join();
            }
        }

    private:
        void run() {
            std::unique_lock lock(mutex_);
            while (!stopped_) {
                if (std::chrono::steady_clock::now() >= until_) {
                    wake_.wait(lock);
                    continue;
                }
                xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_STRING, 8, 0, nullptr);
                xcb_flush(connection_);
                wake_.wait_for(lock, tickEvery);
            }
        }

        xcb_connection_t* connection_;
        const xcb_window_t& window_;
        const xcb_atom_t& property_;
        std::mutex mutex_;
        std::condition_variable wake_;
        std::chrono::steady_clock::time_point until_{};
        bool stopped_ = false;
        std::thread thread_;
    };
    Ticker ticker_{connection_, timeWindow_, timeProperty_};

public:
    // Before Qt closes its connection.
    void stop() {
        ticker_.stop();
        record_.reset();
    }
};

} // namespace

// ---- the X server's times

std::optional<std::uint32_t> serverTimeOf(const void* message, std::optional<std::uint8_t> inputOpcode) {
    const auto& event = *static_cast<const xcb_generic_event_t*>(message);
    if (event.response_type & 0x80) {
        return std::nullopt;
    }
    switch (event.response_type) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY: return reinterpret_cast<const xcb_key_press_event_t&>(event).time;
    case XCB_PROPERTY_NOTIFY: return reinterpret_cast<const xcb_property_notify_event_t&>(event).time;
    case XCB_GE_GENERIC: {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (!inputOpcode || generic.extension != *inputOpcode) {
            return std::nullopt;
        }
        // XInput 2's device events and their raw forms, touches included (KeyPress to Motion,
        // RawKeyPress to RawMotion, TouchBegin to TouchEnd, RawTouchBegin to RawTouchEnd): not its
        // crossings and focus changes (Enter to FocusOut), nor what it tells of the devices.
        const std::uint16_t type = generic.event_type;
        if ((type >= 2 && type <= 6) || (type >= 13 && type <= 20) || (type >= 22 && type <= 24)) {
            // Its type and device, then its time.
            xcb_timestamp_t time = 0;
            std::memcpy(&time, reinterpret_cast<const char*>(&event) + 12, sizeof time);
            return time;
        }
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// ---- the account of the top-level windows

WindowStack::WindowStack(std::function<bool(Id)> own, std::function<bool(Id)> passing)
    : ownTest_(std::move(own)), passingTest_(std::move(passing)) {}

std::vector<WindowStack::Top>::iterator WindowStack::find(Id id) {
    return std::find_if(stack_.begin(), stack_.end(), [&](const Top& top) { return top.id == id; });
}

bool WindowStack::isOwn(Id id) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Top& top) { return top.id == id && top.own; });
}

// The program's windows below the one at `at` that it stands over (none where it is the
// program's or not mapped). Another window between them changes nothing: a click there reaches
// that one, not the program.
QRegion WindowStack::covers(std::size_t at) const {
    const Top& top = stack_[at];
    if (!top.mapped || top.own || top.passing) {
        return {};
    }
    QRegion ours;
    for (std::size_t below = 0; below < at; ++below) {
        if (stack_[below].mapped && stack_[below].own) {
            ours += stack_[below].where;
        }
    }
    return ours & top.where;
}

// Each window of another program keeps, of what it stands over now, the parts it stood over
// before with their time; the rest it stands over from now.
void WindowStack::restate(Millis now) {
    for (std::size_t at = 0; at < stack_.size(); ++at) {
        const QRegion cover = covers(at);
        std::vector<std::pair<QRegion, Millis>> over;
        QRegion kept;
        for (const auto& [part, since] : stack_[at].over) {
            const QRegion still = part & cover;
            if (!still.isEmpty()) {
                over.emplace_back(still, since);
                kept += still;
            }
        }
        if (const QRegion fresh = cover - kept; !fresh.isEmpty()) {
            over.emplace_back(fresh, now);
        }
        stack_[at].over = std::move(over);
    }
}

QRegion WindowStack::left(Id id, const std::vector<std::pair<QRegion, Millis>>& before, When now) {
    const auto at = find(id);
    QRegion still;
    if (at != stack_.end()) {
        for (const auto& part : at->over) {
            still += part.first;
        }
    }
    QRegion left;
    for (const auto& [part, since] : before) {
        if (now.earliest - since >= aimable) {
            left += part - still;
        }
    }
    return left;
}

template <typename Change>
QRegion WindowStack::change(Id id, When now, Change&& change) {
    const auto at = find(id);
    // What the program's windows do leaves nothing of another's: a raise of its window over
    // another, its menu or dialog gone.
    const bool other = at != stack_.end() && !at->own;
    const auto before = at != stack_.end() ? at->over : std::vector<std::pair<QRegion, Millis>>();
    change();
    restate(now.latest);
    return other ? left(id, before, now) : QRegion();
}

QRegion WindowStack::created(Id id, const QRect& where, When now) {
    return change(id, now, [&] {
        if (auto at = find(id); at != stack_.end()) {
            stack_.erase(at);
        }
        stack_.push_back({id, where, false, ownTest_(id), passingTest_ && passingTest_(id), {}});
    });
}

QRegion WindowStack::reshaped(Id id, const QRegion& where, When now) {
    return change(id, now, [&] {
        if (auto at = find(id); at != stack_.end()) {
            at->where = where;
        }
    });
}

QRegion WindowStack::mapped(Id id, When now) {
    return change(id, now, [&] {
        if (auto at = find(id); at != stack_.end()) {
            at->mapped = true;
        }
    });
}

QRegion WindowStack::unmapped(Id id, When now) {
    return change(id, now, [&] {
        if (auto at = find(id); at != stack_.end()) {
            at->mapped = false;
        }
    });
}

QRegion WindowStack::gone(Id id, When now) {
    return change(id, now, [&] {
        if (auto at = find(id); at != stack_.end()) {
            stack_.erase(at);
        }
    });
}

QRegion WindowStack::restack(const std::vector<Seen>& bottomToTop, When now) {
    std::vector<Top> before = std::move(stack_);
    stack_.clear();
    for (const Seen& seen : bottomToTop) {
        const auto was = std::find_if(before.begin(), before.end(), [&](const Top& top) { return top.id == seen.id; });
        if (was != before.end()) {
            stack_.push_back({seen.id, seen.where, seen.mapped, was->own, was->passing, was->over});
        } else {
            stack_.push_back({seen.id, seen.where, seen.mapped, ownTest_(seen.id), passingTest_ && passingTest_(seen.id), {}});
        }
    }
    restate(now.latest);
    QRegion left;
    for (const Top& top : before) {
        if (!top.own) {
            left += this->left(top.id, top.over, now);
        }
    }
    return left;
}

QRegion WindowStack::circulated(Id id, bool toTop, When now) {
    return change(id, now, [&] {
        auto at = find(id);
        if (at == stack_.end()) {
            return;
        }
        Top top = std::move(*at);
        stack_.erase(at);
        stack_.insert(toTop ? stack_.end() : stack_.begin(), std::move(top));
    });
}

void WindowStack::holdsClient(Id id, Millis now) {
    if (auto at = find(id); at != stack_.end() && at->passing) {
        at->passing = false;
        restate(now);
    }
}

std::optional<WindowStack::Millis> WindowStack::standToldAt() const {
    std::optional<Millis> latest;
    for (const Top& top : stack_) {
        for (const auto& part : top.over) {
            latest = std::max(latest.value_or(part.second), part.second);
        }
    }
    return latest ? std::optional(*latest + aimable) : std::nullopt;
}

bool WindowStack::isPassing(Id id) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Top& top) { return top.id == id && top.passing; });
}

std::vector<QRect> inQtCoordinates(const QRegion& native, const std::vector<ScreenPixels>& screens) {
    std::vector<QRect> areas;
    QRegion left = native;
    for (const ScreenPixels& screen : screens) {
        const QPointF origin = screen.native.topLeft();
        for (const QRect& part : native & screen.native) {
            const QPointF from = origin + (QPointF(part.topLeft()) - origin) / screen.ratio;
            areas.push_back(QRectF(from, QSizeF(part.size()) / screen.ratio).toAlignedRect());
        }
        left -= screen.native;
    }
    // Off every screen Qt knows (none told yet): as X has it.
    for (const QRect& part : left) {
        areas.push_back(part);
    }
    return areas;
}

void WindowStack::markOwn(Id id, Millis now) {
    if (auto at = find(id); at != stack_.end() && !at->own) {
        at->own = true;
        at->over.clear();
        restate(now);
    }
}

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
    watching = new X11Desktop(x11->connection(), x11->display() ? DefaultScreen(x11->display()) : 0,
                              x11->display() ? DisplayString(x11->display()) : nullptr);
    application.installNativeEventFilter(watching);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { watching->stop(); });
#else
    (void)application;
#endif
}

} // namespace tesk::app
