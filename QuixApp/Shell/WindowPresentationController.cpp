#include "Shell/WindowPresentationController.h"

#include "Shell/TypingRedirection.h"
#include "Shell/WindowZoom.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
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

void WindowPresentationController::attach(Window* window)
{
    if (!window) {
        detach();
        return;
    }
    if (window == window_)
        return;
    detach();
    window_ = window;
    if (Application* application = Application::current()) {
        keyMonitor_ = application->addLocalEventMonitor([this](const Event& event, Window* from) {
            if (event.type() != EventType::KeyDown)
                return false;
            KeyDown key;
            key.window = from;
            key.press = keyPressFromEvent(event);
            key.keyCode = event.keyCode();
            key.characters = event.characters();
            key.functionKey = event.modifierFlags().contains(ModifierFlags::function);
            return routeKeyDown(key);
        });
    }
}

void WindowPresentationController::detach()
{
    keyMonitor_.cancel();
    window_ = nullptr;
}

bool WindowPresentationController::routeKeyDown(const KeyDown& key)
{
    if (!window_)
        return false;
    const bool inAttached = key.window == window_;
    const bool sheet = hasAttachedSheet && hasAttachedSheet(window_);
    const bool textInput = firstResponderIsTextInput && firstResponderIsTextInput(window_);
    const KeyModifiers flags = key.press.modifiers;

    // Quick open sees the keys of this window and of the tab windows.
    if ((inAttached || (isTabWindow && isTabWindow(key.window))) && quickOpenKey && quickOpenKey(key))
        return true;

    // Option-Left and Option-Right step the focused chat's versions.
    constexpr std::uint16_t leftArrow = 123;
    constexpr std::uint16_t rightArrow = 124;
    if (inAttached && !sheet && flags == KeyModifiers(KeyModifiers::Option)
        && (key.keyCode == leftArrow || key.keyCode == rightArrow) && !textInput
        && !(firstResponderInTabContent && firstResponderInTabContent(window_)) && stepVersion
        && stepVersion(focusedSessionID, key.keyCode == leftArrow ? -1 : +1))
        return true;

    if (inAttached && tabCommandKey && tabCommandKey(key))
        return true;

    // Command-W closes the active tab before it closes the window.
    if (inAttached && !sheet && flags == KeyModifiers(KeyModifiers::Command) && key.press.key == U'w' && closeTab
        && closeTab())
        return true;

    if (inAttached && !sheet && focusComposer
        && passesTypingTest(key.characters, flags, key.functionKey, textInput))
        focusComposer(window_);
    return false;
}

} // namespace quix::app::shell
