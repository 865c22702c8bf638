#include "Platform/UI/ViewRenderer.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/LayerCompositor.h"
#include "Platform/UI/View.h"

namespace quix::app {

namespace {

// The affine map from a subview's bounds coordinates to its superview's.
AffineTransform subviewTransform(const View& subview, bool superviewFlipped)
{
    const CoordinateSpace space { subview.frame(), subview.bounds(), subview.isFlipped() };
    const Point o = convertPointToSuperview({ 0, 0 }, space, superviewFlipped);
    const Point x = convertPointToSuperview({ 1, 0 }, space, superviewFlipped);
    const Point y = convertPointToSuperview({ 0, 1 }, space, superviewFlipped);
    return { x.x - o.x, x.y - o.y, y.x - o.x, y.y - o.y, o.x, o.y };
}

} // namespace

void ViewRenderer::render(View& view, GraphicsContext& context, const Rect& dirty, std::optional<Appearance> appearance,
    bool forced)
{
    renderView(view, context, dirty, 1, forced ? appearance : std::nullopt);
}

void ViewRenderer::renderView(View& view, GraphicsContext& context, const Rect& dirty, double opacity,
    std::optional<Appearance> forced)
{
    if (view.isHidden())
        return;
    Layer* layer = view.layer();
    const double alpha = opacity * (layer ? layer->presentation().opacity : view.alphaValue());
    if (alpha <= 0)
        return;
    AppearanceScope appearance(forced.value_or(view.effectiveAppearance()));
    const Rect bounds = view.bounds();
    context.save();
    context.setFlipped(view.isFlipped());
    context.setAlpha(alpha);
    if (layer) {
        if (view.wantsUpdateLayer() && view.needsDisplay())
            view.updateLayer();
        LayerCompositor::drawLayerBackdrop(*layer, context);
        LayerCompositor::clipToLayer(*layer, context);
        LayerCompositor::drawLayerContent(*layer, context);
        if (!view.wantsUpdateLayer()) {
            const Rect area = dirty.intersection(bounds.standardized());
            context.save();
            context.clipToRect(area);
            view.draw(area, context);
            context.restore();
        }
    } else {
        context.save();
        context.clipToRect(dirty.intersection(bounds.standardized()));
        view.draw(dirty.intersection(bounds.standardized()), context);
        context.restore();
    }
    view.dirtyRect_ = {};
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden())
            continue;
        AffineTransform toSuper = subviewTransform(*subview, view.isFlipped());
        if (const Layer* sublayer = subview->layer()) {
            // The backing layer's transform turns the view about its anchor.
            const LayerState state = sublayer->presentation();
            if (!state.transform.isIdentity()) {
                const Rect b = subview->bounds();
                const double ax = b.origin.x + state.anchorPoint.x * b.size.width;
                const double ay = b.origin.y + state.anchorPoint.y * b.size.height;
                toSuper = AffineTransform::translation(-ax, -ay)
                              .concatenating(state.transform)
                              .concatenating(AffineTransform::translation(ax, ay))
                              .concatenating(toSuper);
            }
        }
        const Rect extent = subview->layer() ? subview->layer()->visualExtent(subview->bounds()) : subview->bounds();
        if (!toSuper.apply(extent).intersects(dirty))
            continue;
        const auto inverse = toSuper.inverted();
        if (!inverse)
            continue;
        context.save();
        context.concat(toSuper);
        renderView(*subview, context, inverse->apply(dirty), alpha, forced);
        context.restore();
    }
    if (layer) {
        // Sublayers added directly (not backing subviews) are composited
        // over the subviews, in the layer's space: a flipped view's layer
        // lays them out from the top, as the view does.
        context.save();
        if (layer->isGeometryFlipped()) {
            const Rect b = layer->presentation().bounds;
            context.concat(AffineTransform { 1, 0, 0, -1, 0, b.minY() + b.maxY() });
            context.setFlipped(false);
        }
        for (const auto& sublayer : layer->sublayers()) {
            bool backsSubview = false;
            for (const auto& subview : view.subviews())
                backsSubview = backsSubview || subview->layer() == sublayer.get();
            if (!backsSubview)
                LayerCompositor::composite(*sublayer, context, alpha);
        }
        context.restore();
        LayerCompositor::drawBorder(*layer, context);
    }
    context.restore();
}

} // namespace quix::app
