#include "Platform/UI/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace quix::app {

double TimingFunction::evaluate(double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    if (t == 0 || t == 1)
        return t;
    // Coefficients of the polynomial form of each coordinate.
    const double cx = 3 * c1x_;
    const double bx = 3 * (c2x_ - c1x_) - cx;
    const double ax = 1 - cx - bx;
    const double cy = 3 * c1y_;
    const double by = 3 * (c2y_ - c1y_) - cy;
    const double ay = 1 - cy - by;
    const auto x = [&](double s) { return ((ax * s + bx) * s + cx) * s; };
    const auto dx = [&](double s) { return (3 * ax * s + 2 * bx) * s + cx; };
    const auto y = [&](double s) { return ((ay * s + by) * s + cy) * s; };
    // Newton's method first, bisection when the slope is too flat.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = x(s) - t;
        if (std::abs(error) < 1e-9)
            return y(s);
        const double slope = dx(s);
        if (std::abs(slope) < 1e-6)
            break;
        s -= error / slope;
    }
    double low = 0;
    double high = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        const double value = x(s);
        if (std::abs(value - t) < 1e-9)
            break;
        if (value < t)
            low = s;
        else
            high = s;
        s = (low + high) / 2;
    }
    return y(s);
}

} // namespace quix::app
