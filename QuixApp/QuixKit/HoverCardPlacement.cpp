#include "QuixKit/HoverCardPlacement.h"

#include <algorithm>
#include <cmath>

namespace quix::app::HoverCardPlacement {

namespace {

// Inside the visible area (the top edge wins for a taller panel), on whole
// points, halves away from zero.
Rect kept(double x, double y, Size panel, Rect visible)
{
    x = std::min(std::max(x, visible.minX()), visible.maxX() - panel.width);
    y = std::min(std::max(y, visible.minY()), visible.maxY() - panel.height);
    return Rect(std::round(x), std::round(y), panel.width, panel.height);
}

} // namespace

Rect trailingFrame(Size panel, Rect anchor, Rect visible)
{
    double x = anchor.maxX() + anchorGap - cardMargin;
    if (visible.maxX() < x + panel.width - cardMargin)
        x = anchor.minX() - anchorGap + cardMargin - panel.width;
    const double y = anchor.maxY() + cardMargin - panel.height;
    return kept(x, y, panel, visible);
}

Rect verticalFrame(Size panel, Rect anchor, Rect window, Rect visible)
{
    const double yAbove = anchor.maxY() + anchorGap - cardMargin;
    const double topAbove = yAbove + panel.height - cardMargin;
    const double yBelow = anchor.minY() - anchorGap + cardMargin - panel.height;
    const double bottomBelow = yBelow + cardMargin;
    double y = yAbove;
    if (topAbove <= window.maxY())
        y = yAbove;
    else if (bottomBelow >= window.minY())
        y = yBelow;
    else if (topAbove <= visible.maxY())
        y = yAbove;
    else if (bottomBelow >= visible.minY())
        y = yBelow;
    return kept(anchor.minX() - cardMargin, y, panel, visible);
}

} // namespace quix::app::HoverCardPlacement
