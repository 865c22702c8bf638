#include "Shell/WindowActivityGuard.h"

#include "Shell/ShellHost.h"

#include "Platform/UI/Alert.h"

namespace quix::app::shell {

WindowActivityGuardCoordinator::WindowActivityGuardCoordinator(std::shared_ptr<ShellHost> model)
    : model_(std::move(model))
{
}

WindowActivityGuardCoordinator::~WindowActivityGuardCoordinator()
{
    detach();
}

void WindowActivityGuardCoordinator::attach(Window* window)
{
    if (!window || window->delegate() == this)
        return;
    window_ = window;
    previous_ = window->delegate();
    window->setDelegate(this);
}

void WindowActivityGuardCoordinator::detach()
{
    if (window_ && window_->delegate() == this)
        window_->setDelegate(previous_);
    window_ = nullptr;
    previous_ = nullptr;
}

bool WindowActivityGuardCoordinator::windowShouldClose(Window& window)
{
    int mainCapable = 0;
    for (Window* candidate : Window::windows())
        if (candidate->canBecomeMainWindow() && candidate->isVisible())
            ++mainCapable;
    if (model_->hasActiveWork() && mainCapable <= 1) {
        explain(window);
        return false;
    }
    if (previous_)
        return previous_->windowShouldClose(window);
    return true;
}

void WindowActivityGuardCoordinator::explain(Window& window)
{
    if (explaining_)
        return;
    explaining_ = true;
    Alert alert;
    alert.messageText = explanationMessage;
    alert.informativeText = explanationDetail;
    alert.addButton("Keep Window Open");
    alert.beginSheetModal(&window, [weak = std::weak_ptr<WindowActivityGuardCoordinator*>(self_)](int) {
        if (auto self = weak.lock())
            (*self)->explaining_ = false;
    });
}

void WindowActivityGuardCoordinator::windowWillClose(Window& window)
{
    if (previous_)
        previous_->windowWillClose(window);
}

void WindowActivityGuardCoordinator::windowDidBecomeKey(Window& window)
{
    if (previous_)
        previous_->windowDidBecomeKey(window);
}

void WindowActivityGuardCoordinator::windowDidResignKey(Window& window)
{
    if (previous_)
        previous_->windowDidResignKey(window);
}

void WindowActivityGuardCoordinator::windowDidMiniaturize(Window& window)
{
    if (previous_)
        previous_->windowDidMiniaturize(window);
}

void WindowActivityGuardCoordinator::windowDidDeminiaturize(Window& window)
{
    if (previous_)
        previous_->windowDidDeminiaturize(window);
}

void WindowActivityGuardCoordinator::windowDidResize(Window& window)
{
    if (previous_)
        previous_->windowDidResize(window);
}

void WindowActivityGuardCoordinator::windowDidMove(Window& window)
{
    if (previous_)
        previous_->windowDidMove(window);
}

} // namespace quix::app::shell
