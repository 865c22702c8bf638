#include "Platform/UI/Button.h"

#include "Platform/UI/Event.h"

namespace quix::app {

void Button::setState(ControlState state)
{
    if (state == ControlState::Mixed && !allowsMixedState_)
        state = ControlState::On;
    if (state == state_)
        return;
    state_ = state;
    updateAppearance();
}

void Button::highlight(bool highlighted)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    updateAppearance();
}

void Button::setTitle(std::string title)
{
    title_ = std::move(title);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Button::setEnabled(bool enabled)
{
    if (!enabled) {
        tracking_ = false;
        highlight(false);
    }
    Control::setEnabled(enabled);
}

ControlState Button::nextState() const
{
    switch (type_) {
    case Type::MomentaryPushIn:
        return state_;
    case Type::Radio:
        return ControlState::On;
    default:
        break;
    }
    // On → off → (mixed →) on.
    if (state_ == ControlState::On)
        return ControlState::Off;
    if (state_ == ControlState::Off && allowsMixedState_)
        return ControlState::Mixed;
    return ControlState::On;
}

void Button::updateAppearance()
{
    setNeedsDisplay();
}

void Button::act()
{
    setState(nextState());
    sendAction();
}

void Button::performClick()
{
    if (!isEnabled())
        return;
    highlight(true);
    highlight(false);
    act();
}

bool Button::performKeyEquivalent(const Event& event)
{
    if (!isEnabled() || keyEquivalent_.empty() || event.type() != EventType::KeyDown)
        return false;
    constexpr std::uint64_t relevant
        = ModifierFlags::command | ModifierFlags::option | ModifierFlags::control | ModifierFlags::shift;
    if ((event.modifierFlags().rawValue & relevant) != (keyEquivalentModifiers_ & relevant))
        return false;
    if (event.charactersIgnoringModifiers() != keyEquivalent_ && event.characters() != keyEquivalent_)
        return false;
    performClick();
    return true;
}

bool Button::isInside(const Event& event) const
{
    const Point local = convert(event.locationInWindow(), nullptr);
    return bounds().standardized().contains(local);
}

void Button::mouseDown(const Event& event)
{
    if (!isEnabled())
        return;
    tracking_ = true;
    highlight(true);
    (void)event;
}

void Button::mouseDragged(const Event& event)
{
    if (!tracking_)
        return;
    highlight(isInside(event));
}

void Button::mouseUp(const Event& event)
{
    if (!tracking_)
        return;
    tracking_ = false;
    const bool inside = isInside(event);
    highlight(false);
    if (inside && isEnabled())
        act();
}

} // namespace quix::app
