// The press arming's account of the X server on a real display (Xvfb, no window manager): a window
// of another client that stood over the program's and went while the program's main thread was
// busy is dated by the X server's time of its going, and the keyboard given to the program's window
// meanwhile by the time of its coming (but no sooner than the window was painted), each judged by
// that client's own stamps around it; and a key made for a dialog that closed, which the X server
// sends to the window under the pointer before the keyboard is given back, presses nothing there.

#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/PressArming.hpp"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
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
    // A small window of its own in the screen's corner, mapped.
    xcb_window_t corner() {
        const xcb_window_t window = makeWindow(root_, width_ - 20, height_ - 20, 20, 20, 0);
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return window;
    }
    // The keyboard given to `window`, as a window manager gives it (no window manager runs).
    void focus(xcb_window_t window) {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    bool viewable(xcb_window_t window) {
        const auto reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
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

// The latest arrival (a screen's or the keyboard's) the program notes once the other client has
// given the keyboard, and that client's stamps around its giving.
struct Noted {
    std::optional<Millis> at;
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    // The stamps on the press clock as the program read the server's times then.
    Millis madeBefore{};
    Millis madeAfter{};
    void watch() {
        watchPressJudging({{}, [this](const char* what, Millis when) {
                               if (std::string_view(what) != "uncovered" && after != 0) {
                                   at = std::max(at.value_or(when), when);
                                   madeBefore = stampMadeAt(before);
                                   madeAfter = stampMadeAt(after);
                               }
                           }});
    }
};

TEST(X11Desktop, TheKeyboardGivenWhileTheMainThreadWasBusyIsDatedByTheServersTimeOfItsComing) {
    ASSERT_EQ(QApplication::platformName(), "xcb");
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    // A consent's button, armed for its review long before: armed anew for keys as the keyboard comes back.
    auto* consent = new QPushButton("Sign", &window);
    auto* arming = new PressArming(*consent);
    arming->armFromNow();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.focus(other.corner());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }, 10000));
    QTest::qWait(100);

    Noted noted;
    noted.watch();
    // The main thread busy 0.8 s; the keyboard comes 0.1 s in, bracketed by the other client's stamps.
    std::thread giving([&, id = static_cast<xcb_window_t>(window.winId())] {
        std::this_thread::sleep_for(Millis(100));
        const std::uint32_t before = other.stamp();
        other.focus(id);
        noted.after = other.stamp();
        noted.before = before;
    });
    std::this_thread::sleep_for(Millis(800));
    giving.join();
    const std::uint32_t resumed = other.stamp();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow() && noted.at.has_value(); }, 10000)) << "the keyboard's coming not noted";
    watchPressJudging({});
    ASSERT_TRUE(noted.at);
    EXPECT_GE(noted.at->count(), noted.madeBefore.count());
    EXPECT_LE(noted.at->count(), noted.madeAfter.count())
        << "noted " << (*noted.at - noted.madeAfter).count() << " ms after the keyboard came; the main thread was let go on "
        << resumed - noted.after << " ms after it";
    EXPECT_TRUE(arming->admits(noted.madeAfter + armingTime() + Millis(1)))
        << "the consent's keys armed from when the program took the keyboard's coming, not from the coming";
}

TEST(X11Desktop, TheKeyboardGivenToAWindowNotYetPaintedIsDatedFromItsPaint) {
    ASSERT_EQ(QApplication::platformName(), "xcb");
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.focus(other.corner());
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    Noted noted;
    noted.watch();
    // Shown, the map sent, and the main thread busy 0.8 s before it paints: the keyboard comes as the
    // window maps, long before the person sees anything of it.
    window.show();
    xcb_flush(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
    std::thread giving([&, id = static_cast<xcb_window_t>(window.winId())] {
        for (int i = 0; i < 500 && !other.viewable(id); ++i) {
            std::this_thread::sleep_for(Millis(1));
        }
        noted.before = other.stamp();
        other.focus(id);
        noted.after = other.stamp();
    });
    std::this_thread::sleep_for(Millis(800));
    giving.join();
    const Millis resumed = pressClockNow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 10000));
    QTest::qWait(100);
    watchPressJudging({});
    ASSERT_TRUE(noted.at) << "no arrival noted";
    EXPECT_GE(noted.at->count(), resumed.count()) << "dated " << (resumed - *noted.at).count() << " ms before the window was painted";
}

// A dialog that has the keyboard closes on Return, and the keyboard is not given back yet (the
// window manager busy or stopped; here none runs, and the X server sends keys to the window under
// the pointer). A second Return made 80 ms after the first reaches the window under the dialog:
// it was made for the dialog, and presses nothing there.
TEST(X11Desktop, ASecondReturnAfterADialogClosedOnTheFirstPressesNothingUnderIt) {
    ASSERT_EQ(QApplication::platformName(), "xcb");
    armEveryArrival(true);
    const std::unique_ptr<void, void (*)(void*)> disarm(reinterpret_cast<void*>(1), [](void*) { armEveryArrival(false); });
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    auto* sign = new QPushButton("Review and sign", &window);
    int signs = 0;
    QObject::connect(sign, &QPushButton::clicked, [&] { ++signs; });
    sign->setDefault(true);
    takeReturnAsInDialogs(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.focus(static_cast<xcb_window_t>(window.winId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }, 10000));
    sign->setFocus();

    QDialog question(&window);
    question.setGeometry(120, 120, 200, 100);
    auto* cancel = new QPushButton("Cancel", &question);
    QObject::connect(cancel, &QPushButton::clicked, &question, &QDialog::reject);
    cancel->setDefault(true);
    question.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&question));
    other.focus(static_cast<xcb_window_t>(question.winId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return question.isActiveWindow(); }, 10000));
    cancel->setFocus();
    // The pointer on the window, beside the dialog; both long on screen.
    QCursor::setPos(window.mapToGlobal(QPoint(380, 280)));
    QTest::qWait(static_cast<int>(armingTime().count()) + 200);

    std::thread typing([] { std::system("xdotool key --delay 80 Return Return"); });
    QTest::qWait(100);
    typing.join();
    QTest::qWait(static_cast<int>(armingTime().count()) + 200);
    EXPECT_FALSE(question.isVisible()) << "the first Return did not answer the dialog";
    EXPECT_EQ(signs, 0) << "the second Return pressed the button under the dialog";
}

} // namespace
} // namespace tesk::app
