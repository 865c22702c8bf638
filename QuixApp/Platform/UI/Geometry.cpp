#include "Platform/UI/Geometry.h"

#include <cmath>

namespace quix::app {

bool Rect::contains(Point point) const
{
    return !isEmpty() && point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
}

bool Rect::intersects(const Rect& other) const
{
    return !intersection(other).isEmpty();
}

Rect Rect::intersection(const Rect& other) const
{
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    if (isEmpty() || other.isEmpty() || x1 <= x0 || y1 <= y0)
        return {};
    return { x0, y0, x1 - x0, y1 - y0 };
}

Rect Rect::united(const Rect& other) const
{
    if (isEmpty())
        return other.standardized();
    if (other.isEmpty())
        return standardized();
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    return { x0, y0, std::max(maxX(), other.maxX()) - x0, std::max(maxY(), other.maxY()) - y0 };
}

Rect Rect::insetBy(double dx, double dy) const
{
    const Rect r = standardized();
    return { r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy };
}

Rect Rect::offsetBy(double dx, double dy) const
{
    return { origin.x + dx, origin.y + dy, size.width, size.height };
}

Rect Rect::inset(const EdgeInsets& insets, bool isFlipped) const
{
    const Rect r = standardized();
    const double lowEdge = isFlipped ? insets.top : insets.bottom;
    return { r.origin.x + insets.left, r.origin.y + lowEdge,
        r.size.width - insets.left - insets.right, r.size.height - insets.top - insets.bottom };
}

namespace {

struct Scale {
    double x;
    double y;
};

Scale boundsScale(const CoordinateSpace& view)
{
    const Rect frame = view.frame.standardized();
    const Rect bounds = view.bounds.standardized();
    return { bounds.size.width == 0 ? 1.0 : frame.size.width / bounds.size.width,
        bounds.size.height == 0 ? 1.0 : frame.size.height / bounds.size.height };
}

} // namespace

Point convertPointToSuperview(Point point, const CoordinateSpace& view, bool superviewIsFlipped)
{
    const Rect frame = view.frame.standardized();
    const Rect bounds = view.bounds.standardized();
    const Scale scale = boundsScale(view);
    const double dx = (point.x - bounds.minX()) * scale.x;
    const double dy = (point.y - bounds.minY()) * scale.y;
    const double y = view.isFlipped == superviewIsFlipped ? frame.minY() + dy : frame.maxY() - dy;
    return { frame.minX() + dx, y };
}

Point convertPointFromSuperview(Point point, const CoordinateSpace& view, bool superviewIsFlipped)
{
    const Rect frame = view.frame.standardized();
    const Rect bounds = view.bounds.standardized();
    const Scale scale = boundsScale(view);
    const double dy = view.isFlipped == superviewIsFlipped ? point.y - frame.minY() : frame.maxY() - point.y;
    return { bounds.minX() + (point.x - frame.minX()) / scale.x, bounds.minY() + dy / scale.y };
}

Rect convertRectToSuperview(const Rect& rect, const CoordinateSpace& view, bool superviewIsFlipped)
{
    const Rect r = rect.standardized();
    const Point a = convertPointToSuperview(r.origin, view, superviewIsFlipped);
    const Point b = convertPointToSuperview({ r.maxX(), r.maxY() }, view, superviewIsFlipped);
    return Rect(a.x, a.y, b.x - a.x, b.y - a.y).standardized();
}

Rect convertRectFromSuperview(const Rect& rect, const CoordinateSpace& view, bool superviewIsFlipped)
{
    const Rect r = rect.standardized();
    const Point a = convertPointFromSuperview(r.origin, view, superviewIsFlipped);
    const Point b = convertPointFromSuperview({ r.maxX(), r.maxY() }, view, superviewIsFlipped);
    return Rect(a.x, a.y, b.x - a.x, b.y - a.y).standardized();
}

Point flippedPoint(Point point, double height)
{
    return { point.x, height - point.y };
}

Rect flippedRect(const Rect& rect, double height)
{
    const Rect r = rect.standardized();
    return { r.minX(), height - r.maxY(), r.size.width, r.size.height };
}

double backingAligned(double value, double scale)
{
    return std::floor(value * scale + 0.5) / scale;
}

namespace {

constexpr double pixelTolerance = 0.001;

double alignDown(double value, double scale)
{
    return std::floor(value * scale + pixelTolerance) / scale;
}

double alignUp(double value, double scale)
{
    return std::ceil(value * scale - pixelTolerance) / scale;
}

} // namespace

Rect backingAlignedRect(const Rect& rect, double scale, BackingAlignment alignment)
{
    const Rect r = rect.standardized();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    switch (alignment) {
    case BackingAlignment::Nearest:
        x0 = backingAligned(r.minX(), scale);
        y0 = backingAligned(r.minY(), scale);
        x1 = backingAligned(r.maxX(), scale);
        y1 = backingAligned(r.maxY(), scale);
        break;
    case BackingAlignment::Outward:
        x0 = alignDown(r.minX(), scale);
        y0 = alignDown(r.minY(), scale);
        x1 = alignUp(r.maxX(), scale);
        y1 = alignUp(r.maxY(), scale);
        break;
    case BackingAlignment::Inward:
        x0 = alignUp(r.minX(), scale);
        y0 = alignUp(r.minY(), scale);
        x1 = std::max(x0, alignDown(r.maxX(), scale));
        y1 = std::max(y0, alignDown(r.maxY(), scale));
        break;
    }
    return { x0, y0, x1 - x0, y1 - y0 };
}

} // namespace quix::app
