#include "Shell/WindowPresentationController.h"

#include "Shell/WindowZoom.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/RectString.h"
#include "Platform/UI/Window.h"

namespace quix::app::shell {

WindowPresentationController::WindowPresentationController(UserDefaults* defaults)
    : defaults_(defaults)
{
    if (!defaults_)
        return;
    const auto stored = defaults_->string(restoreFrameKey);
    if (!stored)
        return;
    const auto frame = rectFromString(*stored);
    if (frame && frame->width() > 0 && frame->height() > 0)
        restoreFrame_ = frame;
}

void WindowPresentationController::setRestoreFrame(std::optional<Rect> frame)
{
    if (frame == restoreFrame_)
        return;
    restoreFrame_ = frame;
    if (!defaults_)
        return;
    if (frame)
        defaults_->set(restoreFrameKey, JSON(stringFromRect(*frame)));
    else
        defaults_->removeObject(restoreFrameKey);
}

void WindowPresentationController::toggleZoom(Window& window)
{
    const auto visible = window.screenVisibleFrame();
    if (!visible)
        return;
    const ZoomStep step = toggledZoom(window.frame(), *visible, restoreFrame_);
    setRestoreFrame(step.restoreFrame);
    window.setFrame(step.frame);
}

} // namespace quix::app::shell
