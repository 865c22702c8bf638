#include "Platform/UI/Control.h"

namespace quix::app {

void Control::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    setNeedsDisplay();
}

bool Control::sendAction()
{
    if (!enabled_ || !action_)
        return false;
    // A copy: the action may replace itself.
    const Action action = action_;
    action(*this);
    return true;
}

} // namespace quix::app
