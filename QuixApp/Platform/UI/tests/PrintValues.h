#pragma once

// Readable failure messages for the toolkit's values.

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

#include <ostream>

namespace quix::app {

inline void PrintTo(const Point& p, std::ostream* out)
{
    *out << "(" << p.x << ", " << p.y << ")";
}

inline void PrintTo(const Rect& r, std::ostream* out)
{
    *out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << " × " << r.size.height << ")";
}

inline void PrintTo(const ColorComponents& c, std::ostream* out)
{
    *out << "rgba(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
}

inline void PrintTo(const Pixel& p, std::ostream* out)
{
    *out << "rgba8(" << int(p.red) << ", " << int(p.green) << ", " << int(p.blue) << ", " << int(p.alpha) << ")";
}

} // namespace quix::app
