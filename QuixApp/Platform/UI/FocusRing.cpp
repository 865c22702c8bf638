#include "Platform/UI/FocusRing.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

namespace quix::app {

Color keyboardFocusIndicatorColor()
{
    return Color::dynamic("keyboardFocusIndicatorColor", Color::srgb(0.0, 0.40, 0.85, 0.5),
        Color::srgb(0.10, 0.50, 1.0, 0.6), Color::srgb(0.0, 0.25, 0.70, 1.0), Color::srgb(0.35, 0.65, 1.0, 1.0));
}

std::optional<Path> focusRingPath(const View& view)
{
    if (view.focusRingType() == View::FocusRingType::None || !view.window() || view.isHiddenOrHasHiddenAncestor())
        return std::nullopt;
    const Rect mask = view.focusRingMaskBounds();
    if (mask.isEmpty())
        return std::nullopt;
    const Rect inWindow = view.convertTo(mask, nullptr);
    // The stroke's centre line half a ring out, so that the ring lies
    // wholly outside the mask.
    const double outset = focusRingWidth / 2;
    const Rect ring(inWindow.minX() - outset, inWindow.minY() - outset, inWindow.width() + 2 * outset,
        inWindow.height() + 2 * outset);
    const double radius = view.layer() ? view.layer()->cornerRadius() : 0;
    if (radius > 0)
        return Path::roundedRect(ring, radius + outset);
    return Path::rect(ring);
}

void drawFocusRing(GraphicsContext& context, const View& view)
{
    const auto path = focusRingPath(view);
    if (!path)
        return;
    context.save();
    context.setStrokeColor(keyboardFocusIndicatorColor());
    context.setLineWidth(focusRingWidth);
    context.stroke(*path);
    context.restore();
}

} // namespace quix::app
