#pragma once

// A vector path: subpaths of lines and cubic curves, in any coordinate
// system (the path does not know which way y grows).
//
// Rounded rectangles come with two corner curves. A circular corner is a
// quarter circle of the radius. A continuous corner starts bending earlier,
// about 1.53 radii from the corner, and reaches the same depth with no jump
// in curvature where it meets the straight edge, so a large radius reads as
// a soft square rather than a stadium; it is the curve the application's layers and
// boxes call continuous.

#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Geometry.h"

#include <vector>

namespace quix::app {

enum class FillRule {
    Winding,   // non-zero winding number
    EvenOdd,
};

enum class CornerCurve {
    Circular,
    Continuous,
};

class Path {
public:
    struct Element {
        enum class Kind { MoveTo, LineTo, CurveTo, Close };
        Kind kind { Kind::MoveTo };
        // MoveTo and LineTo use points[0]; CurveTo uses the control points
        // [0] and [1] and the end point [2].
        Point points[3];
    };

    Path() = default;

    [[nodiscard]] static Path rect(const Rect& rect);
    // The radius is cut to what the rectangle can hold: half its shorter
    // side for circular corners; for continuous ones, so that the corner's
    // reach of about 1.53 radii fits in half the shorter side.
    [[nodiscard]] static Path roundedRect(const Rect& rect, double radius, CornerCurve curve = CornerCurve::Circular);
    // The ellipse inscribed in the rectangle.
    [[nodiscard]] static Path ellipse(const Rect& rect);

    void moveTo(Point point);
    // A line or curve without a current point starts a subpath there.
    void lineTo(Point point);
    void curveTo(Point end, Point control1, Point control2);
    void close();
    void addPath(const Path& other);
    void addRect(const Rect& rect);

    [[nodiscard]] bool isEmpty() const { return elements_.empty(); }
    [[nodiscard]] const std::vector<Element>& elements() const { return elements_; }
    // The smallest rectangle holding every point of the path, control
    // points included; an empty rectangle for an empty path.
    [[nodiscard]] Rect controlPointBounds() const;

    [[nodiscard]] Path transformed(const AffineTransform& transform) const;

    // Whether the point is inside the area the path fills under `rule`. Open
    // subpaths count as closed by a straight line, as when filling.
    [[nodiscard]] bool contains(Point point, FillRule rule = FillRule::Winding) const;

private:
    void addContinuousRoundedRect(const Rect& rect, double radius);

    std::vector<Element> elements_;
    bool hasCurrentPoint_ { false };
};

} // namespace quix::app
