#pragma once

// The chrome of the application's windows, drawn by us: the title-bar strip
// of the workspace window with the sidebar and canvas backgrounds around the
// close, minimise and zoom buttons, the main menu's button, and the drag
// area.
//
// Every titled window gets the chrome style: full-size content, no desktop
// title bar. The buttons sit in the strip's left inset (windowButtonsInset
// wide), so anything else drawn in a title bar starts to their right.

#include "Platform/UI/Geometry.h"

namespace quix::app {
class GraphicsContext;
class Window;
} // namespace quix::app

namespace quix::app::shell {

// Gives a titled window the chrome style; sheets and untitled windows are
// left as they are.
void applyChrome(Window& window, bool isSheet = false);

enum class ChromeHit { None, Close, Minimize, Zoom, Menu, DragArea };

// What lies at `point` (window coordinates, y up) of a window of `size`.
// Buttons answer a little beyond their circle (3 points all round).
[[nodiscard]] ChromeHit chromeHitTest(Size size, Point point);

// The button's circle in window coordinates (y up).
[[nodiscard]] Rect chromeButtonFrame(Size size, ChromeHit button);

// Draws the chrome strip of a window of `size`: the canvas fill, the sidebar
// fill up to `sidebarWidth`, the hairline at the sidebar's edge, and the
// buttons. `active` draws the buttons in colour (a window in the background
// shows them grey).
void drawWindowChrome(GraphicsContext& context, Size size, double sidebarWidth, bool active);

// The workspace window's backgrounds below the chrome until its views take
// over: the sidebar, its hairline and the canvas.
void drawWorkspaceBackground(GraphicsContext& context, Size size, double sidebarWidth);

} // namespace quix::app::shell
