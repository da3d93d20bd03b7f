// The press arming's account of the X server on a real display (Xvfb, no window manager): a window
// of another client that stood over the program's and went while the program's main thread was
// busy is dated by the X server's time of its going, judged by that client's own stamps around it.

#include "app/widgets/kit/PressArming.hpp"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace tesk::app {
namespace {

using Millis = std::chrono::milliseconds;

// Another client on the same display, with a window of its own whose property changes give the X
// server's time.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        // Inside a window of its own, not on the root: the program takes the property changes of
        // every window made on the root (which a window manager changes as it takes them).
        stampWindow_ = makeWindow(makeWindow(root_, -1, -1, 1, 1, 0), 0, 0, 1, 1, XCB_EVENT_MASK_PROPERTY_CHANGE);
        const char name[] = "_TESK_TEST_TIME";
        const auto reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        atom_ = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool ok() const { return !xcb_connection_has_error(connection_) && atom_ != XCB_ATOM_NONE; }

    // A window over the whole screen, the program's window under it.
    xcb_window_t cover() {
        const xcb_window_t window = makeWindow(root_, 0, 0, width_, height_, 0);
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return window;
    }
    void unmap(xcb_window_t window) {
        xcb_unmap_window(connection_, window);
        xcb_flush(connection_);
    }

    // The X server's time now: that of a property change of its own window.
    std::uint32_t stamp() {
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, stampWindow_, atom_, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                return reinterpret_cast<const xcb_property_notify_event_t*>(event)->time;
            }
        }
        return 0;
    }

private:
    xcb_window_t makeWindow(xcb_window_t parent, int x, int y, int width, int height, std::uint32_t events) {
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {1, events};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        return window;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    int width_ = 0;
    int height_ = 0;
    xcb_window_t stampWindow_ = XCB_WINDOW_NONE;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
};

TEST(X11Desktop, AWindowGoneWhileTheMainThreadWasBusyIsDatedByTheServersTimeOfItsGoing) {
    ASSERT_EQ(QApplication::platformName(), "xcb");
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OtherClient other;
    ASSERT_TRUE(other.ok());

    // Nothing else is stamped on the program's connection meanwhile: no window manager, no input.
    struct Told {
        Millis at;
        Millis before;
        Millis after;
    };
    std::optional<Told> told;
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    watchPressJudging({{}, [&](const char* what, Millis at) {
                           if (std::string_view(what) == "uncovered" && !told) {
                               // On the press clock as the program reads the server's times now.
                               told = Told{at, stampMadeAt(before), stampMadeAt(after)};
                           }
                       }});
    const xcb_window_t cover = other.cover();
    QTest::qWait(600); // stood long enough to be aimed at
    ASSERT_FALSE(told) << "uncovered before it went";

    // The main thread busy 0.8 s; the window goes 0.1 s in, bracketed by the other client's stamps.
    std::thread going([&] {
        std::this_thread::sleep_for(Millis(100));
        before = other.stamp();
        other.unmap(cover);
        after = other.stamp();
    });
    std::this_thread::sleep_for(Millis(800));
    going.join();
    const std::uint32_t resumed = other.stamp();
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.has_value(); }, 10000)) << "no uncovering noted";
    watchPressJudging({});
    ASSERT_TRUE(told);
    EXPECT_GE(told->at.count(), told->before.count()) << "the server went " << after - before << " ms between the stamps";
    EXPECT_LE(told->at.count(), told->after.count())
        << "noted " << (told->at - told->after).count() << " ms after the going; the main thread was let go on "
        << resumed - after << " ms after it";
}

} // namespace
} // namespace tesk::app
