#pragma once

// What the press arming learns from the X server beside Qt, on Qt's own connection: the parts of
// the program's windows that another program's window left in sight (the structure of every window
// on the root, which the X server tells whether or not a compositing manager runs, dated by the
// server's record of when it sent each change, where it keeps one), when the keyboard came to the
// program's windows (by the same record), and the
// desktop's double-click interval (XSETTINGS, read from the owner of the _XSETTINGS_S<screen>
// selection of Qt's screen and followed as it changes). Nothing on another platform.

#include <QByteArray>
#include <QRect>
#include <QRegion>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QApplication;

namespace tesk::app {

// The integer setting `name` of an _XSETTINGS_SETTINGS property's value; none where the property
// holds no such integer or is cut short.
std::optional<qint32> xsettingsInteger(const QByteArray& settings, std::string_view name);

// The top-level windows as the X server tells of them (the root window's children, a window
// manager's frames and override-redirect windows alike, bottom to top, where each stands on the
// screen), and which of the program's parts each window of another program stands over, since
// when. Each change returns the part of the program's windows that a window of another program
// left in sight by it (went, moved or sank below), where it had stood long enough for a person to
// aim at it. What the program's own windows do leaves nothing: their ids (and the frames the window
// manager put around them) are known.
class WindowStack {
public:
    using Id = std::uint32_t;
    using Millis = std::chrono::milliseconds;
    // A window of another program must have stood over a part this long for a click there to
    // have been aimed at it: a person takes a good 150 ms to see a window and move to it (a simple
    // reaction alone takes about 200 ms), while a window manager's passing windows (xfwm4 maps its
    // switcher and moves it to the middle a few milliseconds later) stand far shorter. The one
    // number of the rule: a window that stood shorter by the X server's stamps leaves nothing.
    static constexpr Millis aimable{150};

    // When a change was made, as the X server's stamps around it tell: after the last event the
    // server stamped before it and by the first after it, in its order (both the same where one
    // instant is known). A window stood from the latest its coming may have been to the earliest
    // its going may have been: read late, a going is not taken for a longer stand.
    struct When {
        Millis earliest;
        Millis latest;
        When(Millis at) : earliest(at), latest(at) {} // NOLINT(google-explicit-constructor): one instant
        When(Millis earliest, Millis latest) : earliest(std::min(earliest, latest)), latest(latest) {}
    };

    // `own`: whether a window is the program's; `passing`: whether it is one of the window
    // manager's passing windows (its window switcher, the outline or highlight it draws over the
    // window chosen), which come and go with the keys a person types to it and are no place to
    // click at. Each asked once, as the window comes.
    explicit WindowStack(std::function<bool(Id)> own, std::function<bool(Id)> passing = {});

    // A window on the root as the X server tells it: where it shows on the screen (its shape).
    struct Seen {
        Id id;
        QRegion where;
        bool mapped;
    };
    // The windows on the root as they stand now, bottom to top (those gone are left out): how
    // the program learns of windows moved, sized and restacked. Qt takes a configure event of the
    // root's substructure only when no other one follows it in the queue, of whichever window: the
    // account is read anew in its place.
    QRegion restack(const std::vector<Seen>& bottomToTop, When now);
    // A window made, above the others, not mapped.
    QRegion created(Id id, const QRect& where, When now);
    QRegion mapped(Id id, When now);
    // Where it shows now (moved, sized or shaped): a window shaped to a frame's outline (a window
    // manager's wireframe) stands over nothing inside it.
    QRegion reshaped(Id id, const QRegion& where, When now);
    QRegion unmapped(Id id, When now);
    // Destroyed, or made the child of another window: no longer on the root.
    QRegion gone(Id id, When now);
    QRegion circulated(Id id, bool toTop, When now);
    // A window found to be the program's (a frame put around one of its windows).
    void markOwn(Id id, Millis now);
    // One of the window manager's windows found to hold a window of another program (its frame):
    // no passing window, it stands over what it covers from `now`.
    void holdsClient(Id id, Millis now);
    bool isPassing(Id id) const;
    bool isOwn(Id id) const;
    // Until when the stand of what stands over the program's windows now is not yet told: the
    // latest a part came under a window of another program, and `aimable` more (none where none
    // stands over them). A going is dated no earlier than the last stamp before it: the program
    // asks the X server for stamps till then.
    std::optional<Millis> standToldAt() const;

private:
    struct Top {
        Id id;
        QRegion where;
        bool mapped;
        bool own;
        bool passing;
        // The parts of the program's windows it stands over, each since when.
        std::vector<std::pair<QRegion, Millis>> over;
    };
    std::vector<Top>::iterator find(Id id);
    QRegion covers(std::size_t at) const;
    void restate(Millis now);
    // What `id` left in sight, having stood over it `before`, now restated.
    QRegion left(Id id, const std::vector<std::pair<QRegion, Millis>>& before, When now);
    template <typename Change>
    QRegion change(Id id, When now, Change&& change);

    std::function<bool(Id)> ownTest_;
    std::function<bool(Id)> passingTest_;
    std::vector<Top> stack_;
};

// A screen as Qt places it: its X pixels (`native`, from its top left corner) shown at `ratio`
// device pixels to Qt's one.
struct ScreenPixels {
    QRect native;
    qreal ratio = 1.0;
};
// Parts of the screens in the X server's pixels, in Qt's coordinates: each part on a screen scaled
// by that screen's ratio from its top left corner, which Qt keeps where X has it.
std::vector<QRect> inQtCoordinates(const QRegion& native, const std::vector<ScreenPixels>& screens);

// The X server's time of an event (its bytes as the server sent them; `inputOpcode`: XInput's
// major opcode, for its events), where the event carries the time it was made: an input's (a key, a
// button, the pointer's motion) or a property's change. None for an event without a time, one a
// client sent or whose time a client chose (the selections'), and a crossing or focus change:
// made as a window comes or goes, it carries the time of the last input or change the server
// dated, which may lie well before it.
std::optional<std::uint32_t> serverTimeOf(const void* event, std::optional<std::uint8_t> inputOpcode);

// Reads the X server's events for the press arming when the program runs on X.
void watchX11Desktop(QApplication& application);

} // namespace tesk::app
