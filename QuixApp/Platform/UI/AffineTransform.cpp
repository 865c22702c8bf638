#include "Platform/UI/AffineTransform.h"

#include <algorithm>
#include <cmath>

namespace quix::app {

AffineTransform AffineTransform::rotation(double radians)
{
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    return { cosine, sine, -sine, cosine, 0, 0 };
}

AffineTransform AffineTransform::concatenating(const AffineTransform& next) const
{
    return {
        a * next.a + b * next.c,
        a * next.b + b * next.d,
        c * next.a + d * next.c,
        c * next.b + d * next.d,
        tx * next.a + ty * next.c + next.tx,
        tx * next.b + ty * next.d + next.ty,
    };
}

AffineTransform AffineTransform::translatedBy(double x, double y) const
{
    return translation(x, y).concatenating(*this);
}

AffineTransform AffineTransform::scaledBy(double sx, double sy) const
{
    return scale(sx, sy).concatenating(*this);
}

AffineTransform AffineTransform::rotatedBy(double radians) const
{
    return rotation(radians).concatenating(*this);
}

std::optional<AffineTransform> AffineTransform::inverted() const
{
    const double determinant = a * d - b * c;
    if (determinant == 0 || !std::isfinite(determinant))
        return std::nullopt;
    return AffineTransform {
        d / determinant,
        -b / determinant,
        -c / determinant,
        a / determinant,
        (c * ty - d * tx) / determinant,
        (b * tx - a * ty) / determinant,
    };
}

Point AffineTransform::apply(Point point) const
{
    return { a * point.x + c * point.y + tx, b * point.x + d * point.y + ty };
}

Size AffineTransform::apply(Size size) const
{
    return { a * size.width + c * size.height, b * size.width + d * size.height };
}

Rect AffineTransform::apply(const Rect& rect) const
{
    const Rect r = rect.standardized();
    const Point corners[] = { apply(Point { r.minX(), r.minY() }), apply(Point { r.maxX(), r.minY() }),
        apply(Point { r.minX(), r.maxY() }), apply(Point { r.maxX(), r.maxY() }) };
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return { x0, y0, x1 - x0, y1 - y0 };
}

} // namespace quix::app
