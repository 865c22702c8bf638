#include "Platform/UI/ViewRenderer.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/LayerCompositor.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/View.h"

#include <algorithm>
#include <cmath>

namespace quix::app {

namespace {

// A rectangle through a transform, quickly for the moves and mirrors most
// views' placements are.
Rect mapRect(const AffineTransform& t, const Rect& rect)
{
    if (t.b != 0 || t.c != 0)
        return t.apply(rect);
    const double x0 = t.a * rect.origin.x + t.tx;
    const double x1 = t.a * (rect.origin.x + rect.size.width) + t.tx;
    const double y0 = t.d * rect.origin.y + t.ty;
    const double y1 = t.d * (rect.origin.y + rect.size.height) + t.ty;
    return { std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0) };
}

} // namespace

AffineTransform ViewRenderer::subviewTransform(const View& subview)
{
    const bool superviewFlipped = subview.superview() && subview.superview()->isFlipped();
    const Rect frame = subview.frame().standardized();
    const Rect bounds = subview.bounds().standardized();
    AffineTransform t;
    if (frame.size == bounds.size) {
        // The common case, without a division: a move, and a mirror where the
        // orientations differ.
        if (subview.isFlipped() == superviewFlipped)
            t = { 1, 0, 0, 1, frame.minX() - bounds.minX(), frame.minY() - bounds.minY() };
        else
            t = { 1, 0, 0, -1, frame.minX() - bounds.minX(), frame.maxY() + bounds.minY() };
    } else {
        const CoordinateSpace space { subview.frame(), subview.bounds(), subview.isFlipped() };
        const Point o = convertPointToSuperview({ 0, 0 }, space, superviewFlipped);
        const Point x = convertPointToSuperview({ 1, 0 }, space, superviewFlipped);
        const Point y = convertPointToSuperview({ 0, 1 }, space, superviewFlipped);
        t = { x.x - o.x, x.y - o.y, y.x - o.x, y.y - o.y, o.x, o.y };
    }
    if (const Layer* layer = subview.layer()) {
        // The backing layer's transform turns the view about its anchor.
        const AffineTransform turn = layer->transformAboutAnchor(true);
        if (!turn.isIdentity())
            t = turn.concatenating(t);
    }
    return t;
}

void ViewRenderer::prepare(View& view)
{
    if (view.isHidden())
        return;
    if (view.layer() && view.wantsUpdateLayer() && view.needsDisplay()) {
        view.updateLayer();
        view.dirtyRect_ = {};
    }
    for (const auto& subview : view.subviews())
        prepare(*subview);
}

Rect ViewRenderer::subtreeExtent(const View& view)
{
    if (view.subtreeExtent_)
        return *view.subtreeExtent_;
    Rect extent = view.bounds().standardized();
    if (const Layer* layer = view.layer()) {
        extent = layer->visualExtent(extent);
        const Rect b = layer->bounds();
        for (const auto& sublayer : layer->sublayers()) {
            if (sublayer->backsView() || sublayer->isHidden())
                continue;
            Rect r = sublayer->transformToSuperlayer(true).apply(sublayer->visualExtent(sublayer->bounds()));
            if (layer->isGeometryFlipped())
                r = flippedRect(r.offsetBy(0, -b.minY()), b.height()).offsetBy(0, b.minY());
            extent = extent.united(r);
        }
    }
    for (const auto& subview : view.subviews()) {
        if (!subview->isHidden())
            extent = extent.united(mapRect(subviewTransform(*subview), subtreeExtent(*subview)));
    }
    view.subtreeExtent_ = extent;
    return extent;
}

void ViewRenderer::render(View& view, GraphicsContext& context, const Rect& dirty, std::optional<Appearance> appearance,
    bool forced)
{
    renderView(view, context, dirty, 1, forced ? appearance : std::nullopt);
}

void ViewRenderer::renderView(View& view, GraphicsContext& context, const Rect& dirty, double opacity,
    std::optional<Appearance> forced, bool ownAlphaApplied)
{
    if (view.isHidden())
        return;
    Layer* layer = view.layer();
    std::optional<LayerState> scratch;
    const double own = ownAlphaApplied ? 1 : (layer ? layer->presentation(scratch).opacity : view.alphaValue());
    const double alpha = opacity * own;
    if (alpha <= 0)
        return;
    AppearanceScope appearance(forced.value_or(view.effectiveAppearance()));
    const Rect bounds = view.bounds();
    context.save();
    context.setFlipped(view.isFlipped());
    if (own < 1) {
        // A translucent view fades as one picture: its subtree is painted
        // opaque aside, then laid down with its alpha, so that its own
        // shadow and background do not show through its content.
        const Rect area = subtreeExtent(view).intersection(dirty);
        const AffineTransform t = context.transform();
        const double scale = context.backingScale() * std::sqrt(std::abs(t.a * t.d - t.b * t.c));
        if (!area.isEmpty() && scale > 0) {
            const Image picture = renderImage(area.size, scale,
                view.isFlipped() ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped,
                [&](GraphicsContext& aside) {
                    aside.translate(-area.origin.x, -area.origin.y);
                    renderView(view, aside, area, 1, forced, true);
                });
            context.setAlpha(opacity);
            context.drawImage(picture, area, own);
        }
        context.restore();
        return;
    }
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
        const AffineTransform toSuper = subviewTransform(*subview);
        if (!mapRect(toSuper, subtreeExtent(*subview)).intersects(dirty))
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
            if (!sublayer->backsView())
                LayerCompositor::composite(*sublayer, context, alpha);
        }
        context.restore();
        LayerCompositor::drawBorder(*layer, context);
    }
    context.restore();
}

} // namespace quix::app
