#pragma once

// Conversions between the toolkit's values and Qt's, for the toolkit's own
// sources only: nothing above the platform layer includes this file.

#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Path.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

namespace quix::app {

inline QPointF toQt(Point point)
{
    return { point.x, point.y };
}

inline QRectF toQt(const Rect& rect)
{
    const Rect r = rect.standardized();
    return { r.origin.x, r.origin.y, r.size.width, r.size.height };
}

inline QTransform toQt(const AffineTransform& t)
{
    return { t.a, t.b, t.c, t.d, t.tx, t.ty };
}

inline QColor toQt(const ColorComponents& components)
{
    return QColor::fromRgbF(static_cast<float>(components.red), static_cast<float>(components.green),
        static_cast<float>(components.blue), static_cast<float>(components.alpha));
}

QPainterPath toQt(const Path& path, FillRule rule);

} // namespace quix::app
