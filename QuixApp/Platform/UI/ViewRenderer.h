#pragma once

// Painting a view tree into a graphics context: each view's layer look
// (shadow, background, corners, border, opacity, transform), its content
// and its subviews, clipped to a dirty rectangle. For the toolkit's own
// sources: renderToImage and the window's surface.

#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Geometry.h"

#include <optional>

namespace quix::app {

class GraphicsContext;
class Layer;
class View;

class ViewRenderer {
public:
    // Paints `view` (its bounds are the context's user space) and its
    // subtree where they meet `dirty`. `appearance` overrides the views'
    // own when `forced`.
    static void render(View& view, GraphicsContext& context, const Rect& dirty,
        std::optional<Appearance> appearance = std::nullopt, bool forced = false);

    // Before painting: views that set their layer's properties instead of
    // drawing do it now, so that what they change is part of the frame's
    // damage.
    static void prepare(View& view);

    // The affine map from a subview's bounds coordinates to its superview's,
    // with its backing layer's transform about the anchor.
    [[nodiscard]] static AffineTransform subviewTransform(const View& subview);
    // Where the subtree of `view` may draw, in its bounds coordinates:
    // bounds, shadows, sublayers and subviews (cached until damage passes
    // through the view).
    [[nodiscard]] static Rect subtreeExtent(const View& view);

private:
    // `ownAlphaApplied`: the view's own alpha is already in the picture it
    // is painted into.
    static void renderView(View& view, GraphicsContext& context, const Rect& dirty, double opacity,
        std::optional<Appearance> forced, bool ownAlphaApplied = false);
};

} // namespace quix::app
