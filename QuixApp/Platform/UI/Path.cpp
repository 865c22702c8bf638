#include "Platform/UI/Path.h"

#include "Platform/UI/QtConversions.h"

#include <algorithm>
#include <cmath>

namespace quix::app {

namespace {

// Kappa: the control-point distance, in radii, of the cubic closest to a
// quarter circle.
constexpr double circleKappa = 0.5522847498307936;

// The continuous corner, in radii measured from the corner along each edge:
// the curve leaves the straight edge at `edgeStart`, runs through two joins
// at (joinNear, joinFar) and its mirror, with the control points below. The
// three cubics make curvature grow smoothly from zero at the edge.
constexpr double edgeStart = 1.52866483;
constexpr double edgeControl1 = 1.08849323;
constexpr double edgeControl2 = 0.86840689;
constexpr double joinFar = 0.63149399;
constexpr double joinNear = 0.07491100;
constexpr double middleControlFar = 0.37282392;
constexpr double middleControlNear = 0.16905899;

} // namespace

Path Path::rect(const Rect& rect)
{
    Path path;
    path.addRect(rect);
    return path;
}

Path Path::roundedRect(const Rect& rect, double radius, CornerCurve curve)
{
    const Rect r = rect.standardized();
    const double limit = std::min(r.size.width, r.size.height) / 2;
    if (radius <= 0 || limit <= 0)
        return Path::rect(r);
    Path path;
    if (curve == CornerCurve::Continuous) {
        path.addContinuousRoundedRect(r, std::min(radius, limit / edgeStart));
        return path;
    }
    const double rr = std::min(radius, limit);
    const double k = rr * circleKappa;
    const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    path.moveTo({ x0 + rr, y0 });
    path.lineTo({ x1 - rr, y0 });
    path.curveTo({ x1, y0 + rr }, { x1 - rr + k, y0 }, { x1, y0 + rr - k });
    path.lineTo({ x1, y1 - rr });
    path.curveTo({ x1 - rr, y1 }, { x1, y1 - rr + k }, { x1 - rr + k, y1 });
    path.lineTo({ x0 + rr, y1 });
    path.curveTo({ x0, y1 - rr }, { x0 + rr - k, y1 }, { x0, y1 - rr + k });
    path.lineTo({ x0, y0 + rr });
    path.curveTo({ x0 + rr, y0 }, { x0, y0 + rr - k }, { x0 + rr - k, y0 });
    path.close();
    return path;
}

void Path::addContinuousRoundedRect(const Rect& r, double radius)
{
    // Each corner is drawn in a frame whose u axis runs along the edge we
    // arrive on, towards the corner, and whose v axis runs along the edge we
    // leave on; (u, v) in radii from the corner map to a point of the plane.
    struct Corner {
        Point at;
        Point arriving;  // unit step from the corner back along the edge we arrive on
        Point leaving;   // unit step from the corner along the edge we leave on
    };
    const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    const Corner corners[] = {
        { { x1, y0 }, { -1, 0 }, { 0, 1 } },
        { { x1, y1 }, { 0, -1 }, { -1, 0 } },
        { { x0, y1 }, { 1, 0 }, { 0, -1 } },
        { { x0, y0 }, { 0, 1 }, { 1, 0 } },
    };
    auto at = [radius](const Corner& c, double along, double across) {
        return Point { c.at.x + (c.arriving.x * along + c.leaving.x * across) * radius,
            c.at.y + (c.arriving.y * along + c.leaving.y * across) * radius };
    };
    moveTo(at(corners[3], 0, edgeStart));
    for (const Corner& c : corners) {
        lineTo(at(c, edgeStart, 0));
        curveTo(at(c, joinFar, joinNear), at(c, edgeControl1, 0), at(c, edgeControl2, 0));
        curveTo(at(c, joinNear, joinFar), at(c, middleControlFar, middleControlNear), at(c, middleControlNear, middleControlFar));
        curveTo(at(c, 0, edgeStart), at(c, 0, edgeControl2), at(c, 0, edgeControl1));
    }
    close();
}

Path Path::ellipse(const Rect& rect)
{
    const Rect r = rect.standardized();
    const double rx = r.size.width / 2, ry = r.size.height / 2;
    const double kx = rx * circleKappa, ky = ry * circleKappa;
    const double cx = r.midX(), cy = r.midY();
    Path path;
    path.moveTo({ cx + rx, cy });
    path.curveTo({ cx, cy + ry }, { cx + rx, cy + ky }, { cx + kx, cy + ry });
    path.curveTo({ cx - rx, cy }, { cx - kx, cy + ry }, { cx - rx, cy + ky });
    path.curveTo({ cx, cy - ry }, { cx - rx, cy - ky }, { cx - kx, cy - ry });
    path.curveTo({ cx + rx, cy }, { cx + kx, cy - ry }, { cx + rx, cy - ky });
    path.close();
    return path;
}

void Path::moveTo(Point point)
{
    elements_.push_back({ Element::Kind::MoveTo, { point, {}, {} } });
    hasCurrentPoint_ = true;
}

void Path::lineTo(Point point)
{
    if (!hasCurrentPoint_) {
        moveTo(point);
        return;
    }
    elements_.push_back({ Element::Kind::LineTo, { point, {}, {} } });
}

void Path::curveTo(Point end, Point control1, Point control2)
{
    if (!hasCurrentPoint_)
        moveTo(control1);
    elements_.push_back({ Element::Kind::CurveTo, { control1, control2, end } });
}

void Path::close()
{
    if (!hasCurrentPoint_)
        return;
    elements_.push_back({ Element::Kind::Close, {} });
}

void Path::addPath(const Path& other)
{
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    hasCurrentPoint_ = hasCurrentPoint_ || other.hasCurrentPoint_;
}

void Path::addRect(const Rect& rect)
{
    const Rect r = rect.standardized();
    moveTo({ r.minX(), r.minY() });
    lineTo({ r.maxX(), r.minY() });
    lineTo({ r.maxX(), r.maxY() });
    lineTo({ r.minX(), r.maxY() });
    close();
}

Rect Path::controlPointBounds() const
{
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element& element : elements_) {
        const int count = element.kind == Element::Kind::CurveTo ? 3 : element.kind == Element::Kind::Close ? 0 : 1;
        for (int i = 0; i < count; ++i) {
            const Point p = element.points[i];
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    }
    return { x0, y0, x1 - x0, y1 - y0 };
}

Path Path::transformed(const AffineTransform& transform) const
{
    Path result = *this;
    for (Element& element : result.elements_) {
        for (Point& p : element.points)
            p = transform.apply(p);
    }
    return result;
}

bool Path::contains(Point point, FillRule rule) const
{
    return toQt(*this, rule).contains(toQt(point));
}

QPainterPath toQt(const Path& path, FillRule rule)
{
    QPainterPath result;
    result.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    for (const Path::Element& element : path.elements()) {
        switch (element.kind) {
        case Path::Element::Kind::MoveTo:
            result.moveTo(toQt(element.points[0]));
            break;
        case Path::Element::Kind::LineTo:
            result.lineTo(toQt(element.points[0]));
            break;
        case Path::Element::Kind::CurveTo:
            result.cubicTo(toQt(element.points[0]), toQt(element.points[1]), toQt(element.points[2]));
            break;
        case Path::Element::Kind::Close:
            result.closeSubpath();
            break;
        }
    }
    return result;
}

} // namespace quix::app
