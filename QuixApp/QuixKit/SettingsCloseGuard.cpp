#include "QuixKit/SettingsCloseGuard.h"

#include <utility>

namespace quix::app::QuixKit {

SettingsCloseGuard::SettingsCloseGuard(std::shared_ptr<SettingsCloseController> controller)
    : controller_(std::move(controller))
{
}

SettingsCloseGuard::~SettingsCloseGuard()
{
    detach();
}

void SettingsCloseGuard::attach(Window* window)
{
    if (window == nullptr || window->delegate() == this)
        return;
    detach();
    window_ = window;
    previous_ = window->delegate();
    window->setDelegate(this);
}

void SettingsCloseGuard::detach()
{
    if (window_ != nullptr && window_->delegate() == this)
        window_->setDelegate(previous_);
    window_ = nullptr;
    previous_ = nullptr;
}

bool SettingsCloseGuard::previousAllowsClose(Window& window) const
{
    return previous_ == nullptr || previous_->windowShouldClose(window);
}

bool SettingsCloseGuard::windowShouldClose(Window& window)
{
    if (approved_ == &window) {
        approved_ = nullptr;
        return previousAllowsClose(window);
    }
    if (!controller_->isSaving() && !controller_->isDeciding() && controller_->unsavedSections().empty())
        return previousAllowsClose(window);
    confirmAndClose(window);
    return false;
}

void SettingsCloseGuard::confirmAndClose(Window& window)
{
    // The answer may come long after: it finds the guard through a weak
    // reference, and the window only while the guard still serves it.
    std::weak_ptr<SettingsCloseGuard> weakGuard = weak_from_this();
    Window* asked = &window;
    controller_->confirmClose([weakGuard, asked](bool mayClose) {
        const auto guard = weakGuard.lock();
        if (!guard || guard->window_ != asked || !mayClose || !asked->isVisible())
            return;
        guard->approved_ = asked;
        asked->performClose();
    });
}

void SettingsCloseGuard::windowWillClose(Window& window)
{
    if (previous_)
        previous_->windowWillClose(window);
}

void SettingsCloseGuard::windowDidBecomeKey(Window& window)
{
    if (previous_)
        previous_->windowDidBecomeKey(window);
}

void SettingsCloseGuard::windowDidResignKey(Window& window)
{
    if (previous_)
        previous_->windowDidResignKey(window);
}

void SettingsCloseGuard::windowDidMiniaturize(Window& window)
{
    if (previous_)
        previous_->windowDidMiniaturize(window);
}

void SettingsCloseGuard::windowDidDeminiaturize(Window& window)
{
    if (previous_)
        previous_->windowDidDeminiaturize(window);
}

void SettingsCloseGuard::windowDidResize(Window& window)
{
    if (previous_)
        previous_->windowDidResize(window);
}

void SettingsCloseGuard::windowDidMove(Window& window)
{
    if (previous_)
        previous_->windowDidMove(window);
}

} // namespace quix::app::QuixKit
