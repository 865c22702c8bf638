#include "QuixKit/EnabledState.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include <vector>

namespace quix::app {

namespace {

// The tree's controls, the root first, then depth first.
// FIXME: use the kit's one walk of a tree's controls once it is in this
// tree; this one keeps the same order.
void collectControls(View& view, std::vector<Control*>& into)
{
    if (auto* control = dynamic_cast<Control*>(&view))
        into.push_back(control);
    for (const auto& subview : view.subviews())
        collectControls(*subview, into);
}

bool isInside(const View& view, const View& ancestor)
{
    for (const View* v = &view; v; v = v->superview())
        if (v == &ancestor)
            return true;
    return false;
}

} // namespace

void EnabledState::setOwn(Control& control, bool enabled)
{
    own_[&control] = Own { control.weak_from_this(), enabled };
}

const EnabledState::Own* EnabledState::recorded(const Control& control) const
{
    const auto found = own_.find(&control);
    // A record of a control that is gone says nothing of one made in its place.
    if (found == own_.end() || found->second.control.lock().get() != &control)
        return nullptr;
    return &found->second;
}

void EnabledState::apply(View& root, bool enabled, const View* except) const
{
    std::vector<Control*> controls;
    collectControls(root, controls);
    for (Control* control : controls) {
        if (except && isInside(*control, *except))
            continue;
        if (!enabled) {
            if (control->isEnabled())
                control->setEnabled(false);
            continue;
        }
        bool target = true;
        if (const Own* own = recorded(*control))
            target = own->enabled;
        else if (const auto* decides = dynamic_cast<const OwnEnabled*>(control))
            target = decides->ownEnabled();
        if (control->isEnabled() != target)
            control->setEnabled(target);
    }
}

void applyAccessibilityIdentifier(View& view, const std::string& identifier)
{
    view.accessibility().identifier = identifier;
    for (const auto& subview : view.subviews())
        if (dynamic_cast<TextField*>(subview.get()))
            subview->accessibility().identifier = identifier;
}

} // namespace quix::app
