#pragma once

// Where a hover card's panel goes on the screen. The panel is the drawn
// card plus a transparent margin of 14 points on every side (room for the
// card's shadow); the drawn card keeps 6 points from its anchor.
//
// Trailing: beside the anchor's right edge, or its left edge when the card
// would pass the visible area, top edges level. Vertical: above or below the
// anchor, left edges level; above when the card stays inside the anchor's
// window there, else below when it does there, else the same two tests
// against the visible area, else above. Either way the panel is then kept
// inside the visible area (its top edge wins when it is taller) and put on
// whole points.
//
// Screen coordinates, y up.

#include "Platform/UI/Geometry.h"

namespace quix::app::HoverCardPlacement {

inline constexpr double cardMargin = 14;
inline constexpr double anchorGap = 6;

// The panel frame of a card whose panel is `panel` large, next to `anchor`
// inside `visible`.
[[nodiscard]] Rect trailingFrame(Size panel, Rect anchor, Rect visible);
// The same above or below the anchor; `window` is the frame of the
// anchor's window.
[[nodiscard]] Rect verticalFrame(Size panel, Rect anchor, Rect window, Rect visible);

} // namespace quix::app::HoverCardPlacement
