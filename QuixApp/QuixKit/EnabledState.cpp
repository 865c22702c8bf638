#include "QuixKit/EnabledState.h"

#include "QuixKit/Controls.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

void EnabledState::setOwn(const Control& control, bool enabled)
{
    own_[&control] = enabled;
}

const bool* EnabledState::own(const Control& control) const
{
    const auto found = own_.find(&control);
    return found == own_.end() ? nullptr : &found->second;
}

void EnabledState::apply(View& root, bool enabled, const View* except) const
{
    for (Control* control : controls(root)) {
        if (except != nullptr && (control == except || control->isDescendantOf(*except)))
            continue;
        if (!enabled) {
            if (control->isEnabled())
                control->setEnabled(false);
            continue;
        }
        bool target = true;
        if (const bool* recorded = own(*control))
            target = *recorded;
        else if (const auto* decides = dynamic_cast<const OwnEnabled*>(control))
            target = decides->ownEnabled();
        if (control->isEnabled() != target)
            control->setEnabled(target);
    }
}

void applyAccessibilityIdentifier(View& view, const std::string& identifier)
{
    view.accessibility().identifier = identifier;
    for (const std::shared_ptr<View>& subview : view.subviews()) {
        if (dynamic_cast<app::TextField*>(subview.get()) != nullptr)
            subview->accessibility().identifier = identifier;
    }
}

void moveTextLabelsToValues(View& view)
{
    const bool kitText = dynamic_cast<TextLine*>(&view) != nullptr || dynamic_cast<WrappedText*>(&view) != nullptr;
    if (kitText) {
        if (const AccessibilityProperties* existing = view.accessibilityIfSet(); existing && !existing->label.empty()) {
            AccessibilityProperties& a11y = view.accessibility();
            a11y.value = a11y.label;
            a11y.label.clear();
        }
    }
    for (const std::shared_ptr<View>& subview : view.subviews())
        moveTextLabelsToValues(*subview);
}

} // namespace quix::app::QuixKit
