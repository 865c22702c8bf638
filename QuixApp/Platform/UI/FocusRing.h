#pragma once

// The keyboard focus ring: drawn by the window over its content, around
// the first responder view while the window is key, when the view asks for
// one (a non-empty View::focusRingMaskBounds, a focusRingType other than
// None). The ring hugs the mask bounds, rounded as the view's layer is, and
// lies outside them.

#include "Platform/UI/Color.h"
#include "Platform/UI/Path.h"

#include <optional>

namespace quix::app {

class GraphicsContext;
class View;

inline constexpr double focusRingWidth = 3;

// The accent-tinted ring colour, per appearance.
[[nodiscard]] Color keyboardFocusIndicatorColor();

// The ring's outline in the window's coordinates (y up), stroked with
// focusRingWidth; nothing when the view asks for none or is not in a window
// or is hidden.
[[nodiscard]] std::optional<Path> focusRingPath(const View& view);

// Strokes the ring of `view` into `context`, whose user space is the
// window's points, y up.
void drawFocusRing(GraphicsContext& context, const View& view);

} // namespace quix::app
