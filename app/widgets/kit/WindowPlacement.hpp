#pragma once

// Where a window of the program opens: whole on the screen that holds the document window, however
// small that screen is (down to 960 × 540: 1920 × 1080 at 200 %), its content scrolling where the
// window is smaller than it would like.

class QWidget;

namespace tesk::app {

// The smallest screen every window fits on whole, with its frame.
inline constexpr int smallestScreenWidth = 960;
inline constexpr int smallestScreenHeight = 540;
// The room left for a frame the program cannot measure (before a window shows, or where the
// compositor draws it and tells the program nothing, as on Wayland): a title bar and thin edges.
inline constexpr int usualFrameWidth = 8;
inline constexpr int usualFrameHeight = 36;

// Makes `window` lie whole on the screen that holds `beside` (the primary screen without it): no
// larger than the screen's free area leaves room for, and moved into that area. A window the
// program has not placed yet opens centred over `beside` (or the screen); one already whole on a
// screen keeps its place. Before the window is shown.
void placeWholeOnScreen(QWidget& window, const QWidget* beside = nullptr);

// Shows the window, placed as above the first time, raised and active.
void showWholeBeside(QWidget& window, const QWidget* beside);

} // namespace tesk::app
