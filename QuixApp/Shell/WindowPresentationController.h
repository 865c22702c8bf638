#pragma once

// The workspace window's own title-bar behaviour: a double-click on empty
// chrome zooms the window to the screen's visible frame and back, with the
// frame to return to kept in user defaults under
// "mainWindowZoomRestoreFrame" so that it outlives the process.

#include "Platform/UI/Geometry.h"

#include <optional>

namespace quix::app {
class UserDefaults;
class Window;
} // namespace quix::app

namespace quix::app::shell {

class WindowPresentationController {
public:
    static constexpr const char* restoreFrameKey = "mainWindowZoomRestoreFrame";

    // Reads the remembered restore frame from `defaults` (when given); a
    // stored frame without area, or text that is no rectangle, is ignored.
    explicit WindowPresentationController(UserDefaults* defaults);

    [[nodiscard]] std::optional<Rect> restoreFrame() const { return restoreFrame_; }

    // Zooms or un-zooms `window` on its screen; nothing without a screen.
    void toggleZoom(Window& window);

private:
    void setRestoreFrame(std::optional<Rect> frame);

    UserDefaults* defaults_ { nullptr };
    std::optional<Rect> restoreFrame_;
};

} // namespace quix::app::shell
