#include "Shell/WindowZoom.h"

#include "Shell/WindowConstants.h"

#include <algorithm>
#include <cmath>

namespace quix::app::shell {

bool nearlyEqual(const Rect& a, const Rect& b)
{
    constexpr double tolerance = 2;
    return std::abs(a.minX() - b.minX()) < tolerance && std::abs(a.minY() - b.minY()) < tolerance
        && std::abs(a.width() - b.width()) < tolerance && std::abs(a.height() - b.height()) < tolerance;
}

Rect clampedInto(const Rect& rect, const Rect& visible)
{
    const double width = std::min(rect.width(), visible.width());
    const double height = std::min(rect.height(), visible.height());
    const double x = std::min(std::max(rect.minX(), visible.minX()), visible.maxX() - width);
    const double y = std::min(std::max(rect.minY(), visible.minY()), visible.maxY() - height);
    return { x, y, width, height };
}

ZoomStep toggledZoom(const Rect& windowFrame, const Rect& visibleFrame, std::optional<Rect> restoreFrame)
{
    if (nearlyEqual(windowFrame, visibleFrame)) {
        if (restoreFrame)
            return { clampedInto(*restoreFrame, visibleFrame), std::nullopt };
        const Rect centred(visibleFrame.midX() - defaultWindowWidth / 2, visibleFrame.midY() - defaultWindowHeight / 2,
            defaultWindowWidth, defaultWindowHeight);
        return { clampedInto(centred, visibleFrame), std::nullopt };
    }
    return { visibleFrame, windowFrame };
}

} // namespace quix::app::shell
