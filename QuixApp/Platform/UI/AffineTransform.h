#pragma once

// A 2-D affine transform in the row-vector convention of the drawing
// systems the application's views are drawn with:
//   x' = a·x + c·y + tx,   y' = b·x + d·y + ty.
// `concatenating(t)` applies this transform first, then `t`; the
// `translatedBy`, `scaledBy` and `rotatedBy` forms prepend their step, so the
// step acts in the coordinates the transform already sets up (as a drawing
// context's translate after a scale moves by scaled amounts).

#include "Platform/UI/Geometry.h"

#include <optional>

namespace quix::app {

struct AffineTransform {
    double a { 1 };
    double b { 0 };
    double c { 0 };
    double d { 1 };
    double tx { 0 };
    double ty { 0 };

    [[nodiscard]] static AffineTransform identity() { return {}; }
    [[nodiscard]] static AffineTransform translation(double x, double y) { return { 1, 0, 0, 1, x, y }; }
    [[nodiscard]] static AffineTransform scale(double sx, double sy) { return { sx, 0, 0, sy, 0, 0 }; }
    // Counter-clockwise in an unflipped system, by `radians`.
    [[nodiscard]] static AffineTransform rotation(double radians);

    [[nodiscard]] bool isIdentity() const { return *this == AffineTransform {}; }

    // This transform, then `next`.
    [[nodiscard]] AffineTransform concatenating(const AffineTransform& next) const;
    [[nodiscard]] AffineTransform translatedBy(double x, double y) const;
    [[nodiscard]] AffineTransform scaledBy(double sx, double sy) const;
    [[nodiscard]] AffineTransform rotatedBy(double radians) const;
    // Nothing when the transform is singular (it flattens the plane).
    [[nodiscard]] std::optional<AffineTransform> inverted() const;

    [[nodiscard]] Point apply(Point point) const;
    [[nodiscard]] Size apply(Size size) const;
    // The smallest axis-aligned rectangle holding the transformed corners.
    [[nodiscard]] Rect apply(const Rect& rect) const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace quix::app
