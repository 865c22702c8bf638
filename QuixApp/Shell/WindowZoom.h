#pragma once

// Zooming a window with our own title bar: a double-click on empty chrome
// makes the window fill the screen's visible frame and remembers where it
// was; the next one puts it back (kept inside the visible frame, which may
// have shrunk meanwhile). A window that already fills the visible frame with
// nothing remembered goes to the default size, centred.

#include "Platform/UI/Geometry.h"

#include <optional>

namespace quix::app::shell {

// True when the two frames differ by less than 2 points in each of x, y,
// width and height.
[[nodiscard]] bool nearlyEqual(const Rect& a, const Rect& b);

// `rect` moved (and shrunk where needed) to lie inside `visible`.
[[nodiscard]] Rect clampedInto(const Rect& rect, const Rect& visible);

struct ZoomStep {
    Rect frame;                       // the window's new frame
    std::optional<Rect> restoreFrame; // what to remember afterwards
};

[[nodiscard]] ZoomStep toggledZoom(const Rect& windowFrame, const Rect& visibleFrame, std::optional<Rect> restoreFrame);

} // namespace quix::app::shell
