#pragma once

// The kit's design constants: the spacing scale of its layouts, the corner
// radii of its boxes, the durations its animations run for, and the one
// rounding rule for positions that must land on device pixels.

#include <cmath>

namespace quix::app::QuixKit {

// Gaps and paddings of the kit's and the application's layouts, in points.
inline constexpr double spaceXS = 4;
inline constexpr double spaceS = 8;
inline constexpr double spaceM = 12;
inline constexpr double spaceL = 16;
inline constexpr double spaceXL = 24;

// Corner radii of the kit's boxes (a card uses radiusM).
inline constexpr double radiusS = 8;
inline constexpr double radiusM = 12;
inline constexpr double radiusL = 16;

// The durations, in seconds, every kit animation runs for.
inline constexpr double durationShort = 0.14;
inline constexpr double durationMedium = 0.22;
inline constexpr double durationLong = 0.32;

// The backing scale assumed where a view has no window and the system no
// screen.
inline constexpr double fallbackBackingScale = 2;

// A position on the device pixel grid at `scale`:
// floor(value × scale + 0.5) ÷ scale.
[[nodiscard]] inline double pixelAligned(double value, double scale)
{
    return std::floor(value * scale + 0.5) / scale;
}

} // namespace quix::app::QuixKit
