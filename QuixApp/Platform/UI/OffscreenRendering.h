#pragma once

// Drawing into an image instead of a window: the same GraphicsContext a
// window's surface gives, over a transparent bitmap of size × scale pixels.
// Tests render with it and read pixels back; the toolkit uses it for
// cached contents.

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Image.h"

#include <functional>
#include <optional>

namespace quix::app {

// Runs `draw` with a context over a transparent image of `size` points at
// `scale` and returns the image. The context is current (and the
// appearance, when given, is the current drawing appearance) for the whole
// call. A part of a pixel counts as a whole one; a size with no area (or a
// scale that is not positive) gives the empty image and draws nothing.
[[nodiscard]] Image renderImage(Size size, double scale, GraphicsContext::Orientation orientation,
    const std::function<void(GraphicsContext&)>& draw, std::optional<Appearance> appearance = std::nullopt);

} // namespace quix::app
