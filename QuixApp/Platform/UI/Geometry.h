#pragma once

// The toolkit's geometry: points, sizes and rectangles in double-precision
// points, and the conversions between a view's own coordinates and its
// superview's.
//
// A coordinate system is unflipped (y grows upwards from the bottom-left
// corner) unless its view says it is flipped (y grows downwards from the
// top-left corner). A frame is always in the superview's system; a bounds
// rectangle in the view's own. Converting between the two therefore depends
// on both orientations: when they agree, a point's distance from the bounds'
// bottom (or top) edge is kept; when they differ, it is measured from the
// opposite edge of the frame.

#include <algorithm>

namespace quix::app {

struct Point {
    double x { 0 };
    double y { 0 };

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width { 0 };
    double height { 0 };

    friend bool operator==(const Size&, const Size&) = default;
};

// Insets from each edge, named as seen on screen: `top` is the upper edge in
// both flipped and unflipped systems.
struct EdgeInsets {
    double top { 0 };
    double left { 0 };
    double bottom { 0 };
    double right { 0 };

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point origin, Size size)
        : origin(origin)
        , size(size)
    {
    }
    Rect(double x, double y, double width, double height)
        : origin { x, y }
        , size { width, height }
    {
    }

    // Edges and centre of the rectangle as stored; a negative size counts
    // from the other side, as the standardized rectangle does.
    [[nodiscard]] double minX() const { return std::min(origin.x, origin.x + size.width); }
    [[nodiscard]] double maxX() const { return std::max(origin.x, origin.x + size.width); }
    [[nodiscard]] double minY() const { return std::min(origin.y, origin.y + size.height); }
    [[nodiscard]] double maxY() const { return std::max(origin.y, origin.y + size.height); }
    [[nodiscard]] double midX() const { return origin.x + size.width / 2; }
    [[nodiscard]] double midY() const { return origin.y + size.height / 2; }
    [[nodiscard]] double width() const { return maxX() - minX(); }
    [[nodiscard]] double height() const { return maxY() - minY(); }

    // True when the rectangle has no area.
    [[nodiscard]] bool isEmpty() const { return size.width == 0 || size.height == 0; }

    // The same rectangle with a non-negative size.
    [[nodiscard]] Rect standardized() const { return { minX(), minY(), width(), height() }; }

    // Half-open: the minimum edges belong to the rectangle, the maximum ones
    // do not, so two abutting rectangles never both contain a point.
    [[nodiscard]] bool contains(Point point) const;
    [[nodiscard]] bool intersects(const Rect& other) const;

    // The shared area; an empty rectangle at the origin when there is none.
    [[nodiscard]] Rect intersection(const Rect& other) const;
    // The smallest rectangle holding both; an empty one counts for nothing.
    [[nodiscard]] Rect united(const Rect& other) const;
    // Moved inwards by dx and dy on each side (outwards when negative).
    [[nodiscard]] Rect insetBy(double dx, double dy) const;
    [[nodiscard]] Rect offsetBy(double dx, double dy) const;
    // Inset by the given amounts; `top` is the upper edge, so in an unflipped
    // system it shrinks the rectangle from its maximum y.
    [[nodiscard]] Rect inset(const EdgeInsets& insets, bool isFlipped) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// How one view's coordinate system sits in its superview's.
struct CoordinateSpace {
    Rect frame;        // in the superview's system
    Rect bounds;       // in the view's own system
    bool isFlipped { false };
};

// Converts between a view's system and its superview's. A bounds size that
// differs from the frame size scales; a zero bounds extent counts as no
// scaling along that axis.
[[nodiscard]] Point convertPointToSuperview(Point point, const CoordinateSpace& view, bool superviewIsFlipped);
[[nodiscard]] Point convertPointFromSuperview(Point point, const CoordinateSpace& view, bool superviewIsFlipped);
[[nodiscard]] Rect convertRectToSuperview(const Rect& rect, const CoordinateSpace& view, bool superviewIsFlipped);
[[nodiscard]] Rect convertRectFromSuperview(const Rect& rect, const CoordinateSpace& view, bool superviewIsFlipped);

// Mirrors a point or rectangle top to bottom inside a space of the given
// height: between y-up and y-down coordinates of the same area.
[[nodiscard]] Point flippedPoint(Point point, double height);
[[nodiscard]] Rect flippedRect(const Rect& rect, double height);

// Rounds a coordinate to the nearest device pixel at `scale`:
// floor(value × scale + 0.5) ÷ scale, so halves go up in both directions.
[[nodiscard]] double backingAligned(double value, double scale);

// How backingAlignedRect rounds each edge.
enum class BackingAlignment {
    Nearest,   // every edge to its nearest pixel line
    Outward,   // minimum edges down, maximum edges up: covers the rectangle
    Inward,    // minimum edges up, maximum edges down: inside the rectangle
};

// The rectangle with its edges on device pixel lines at `scale`. Edges are
// rounded, not the origin and the size, so a rectangle never grows or
// shrinks by more than one pixel per edge. An edge within a thousandth of a
// pixel of a pixel line counts as on it, so that Outward and Inward do not
// jump a whole pixel over the rounding error of an earlier computation.
[[nodiscard]] Rect backingAlignedRect(const Rect& rect, double scale, BackingAlignment alignment = BackingAlignment::Nearest);

} // namespace quix::app
