#pragma once

// The sizes every window of the application shares, in points.

#include <algorithm>
#include <cmath>

namespace quix::app::shell {

inline constexpr double chromeHeight = 36;
inline constexpr double defaultSidebarWidth = 300;
inline constexpr double minimumSidebarWidth = 200;
inline constexpr double maximumSidebarWidth = 420;
// Room left for the close, minimise and zoom buttons by anything drawn in a
// title bar.
inline constexpr double windowButtonsInset = 78;
inline constexpr double defaultWindowWidth = 1240;
inline constexpr double defaultWindowHeight = 800;

inline constexpr const char* sidebarWidthKey = "sidebarWidth";

// A stored sidebar width made usable: clamped to the allowed range, and the
// default when it is not a finite number.
[[nodiscard]] inline double clampedSidebarWidth(double width)
{
    if (!std::isfinite(width))
        return defaultSidebarWidth;
    return std::clamp(width, minimumSidebarWidth, maximumSidebarWidth);
}

} // namespace quix::app::shell
