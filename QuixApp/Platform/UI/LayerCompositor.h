#pragma once

// Software compositing of layers with QPainter: the steps the view
// renderer and the window's surface share. Shadows are blurred by us (a
// few box-blur passes approximate the Gaussian) and kept in a cache keyed by
// shape, radius, colour and scale, so a steady frame never blurs again.

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

#include <cstddef>
#include <cstdint>

namespace quix::app {

class GraphicsContext;
class Layer;
struct LayerState;

class LayerCompositor {
public:
    // The shadow and background under the layer's content, in its bounds'
    // coordinates (the context's user space).
    static void drawLayerBackdrop(Layer& layer, GraphicsContext& context);
    // Narrows the clip to the rounded bounds when the layer masks.
    static void clipToLayer(Layer& layer, GraphicsContext& context);
    // The contents image or what the layer draws (cached until it needs
    // display again).
    static void drawLayerContent(Layer& layer, GraphicsContext& context);
    static void drawBorder(Layer& layer, GraphicsContext& context);
    // Draws the layer and its sublayers; the context's user space is the
    // superlayer's coordinates.
    static void composite(Layer& layer, GraphicsContext& context, double opacity);

private:
    // The layer and its sublayers in the context's current space, which is
    // the layer's own; `alpha` is what the context's alpha is now.
    static void paintInPlace(Layer& layer, const LayerState& state, GraphicsContext& context, double alpha);
};

// Draws the layer (its bounds, unflipped unless it is geometry-flipped)
// with its sublayers into an image at `scale`: for tests and snapshots.
[[nodiscard]] Image renderLayerToImage(Layer& layer, double scale);

// The blurred shadow shapes, shared by every surface on the main thread.
class ShadowCache {
public:
    // How many shapes were blurred since the start: tests see a steady
    // frame add none.
    [[nodiscard]] static std::uint64_t blurCount();
    [[nodiscard]] static std::size_t size();
    static void clear();
};

// Blurs the image in place with three box passes approximating a Gaussian of
// standard deviation `sigma` pixels.
void boxBlur(Image& image, double sigma);

} // namespace quix::app
