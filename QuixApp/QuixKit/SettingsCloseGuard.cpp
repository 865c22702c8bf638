#include "QuixKit/SettingsCloseGuard.h"

#include "Platform/Foundation/MainQueue.h"

namespace quix::app {

SettingsCloseGuard::SettingsCloseGuard(std::shared_ptr<ConnectionSettingsControlling> controller)
    : controller_(std::move(controller))
{
}

SettingsCloseGuard::~SettingsCloseGuard()
{
    detach();
}

void SettingsCloseGuard::attach(Window* window)
{
    if (!window || window->delegate() == this)
        return;
    detach();
    window_ = window;
    previous_ = window->delegate();
    window->setDelegate(this);
}

void SettingsCloseGuard::detach()
{
    if (window_ && window_->delegate() == this)
        window_->setDelegate(previous_);
    window_ = nullptr;
    previous_ = nullptr;
}

bool SettingsCloseGuard::previousAllowsClose(Window& window) const
{
    return previous_ ? previous_->windowShouldClose(window) : true;
}

bool SettingsCloseGuard::windowShouldClose(Window& window)
{
    if (approved_ == &window) {
        approved_ = nullptr;
        return previousAllowsClose(window);
    }
    if (!controller_->isSaving() && !controller_->isDeciding() && !controller_->hasUnsavedSections())
        return previousAllowsClose(window);
    // The window stays for now; the controller asks, and a yes closes it.
    if (MainQueue* queue = MainQueue::current())
        queue->async([weak = weak_from_this(), target = &window] {
            if (auto guard = weak.lock())
                guard->confirmAndClose(target);
        });
    return false;
}

void SettingsCloseGuard::confirmAndClose(Window* window)
{
    // Only the window the guard still watches: another one may be gone.
    if (window != window_)
        return;
    controller_->confirmClose([weak = weak_from_this(), window](bool mayClose) {
        auto guard = weak.lock();
        if (!guard || !mayClose || window != guard->window_ || !window->isVisible())
            return;
        guard->approved_ = window;
        window->performClose();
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

} // namespace quix::app
