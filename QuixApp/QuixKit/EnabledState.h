#pragma once

// A form (a settings page, a sheet, the onboarding view) switches all its
// controls off while it is busy or its owner is disabled, and back on
// without losing that some were off for reasons of their own: a button
// whose field is still invalid stays off when the form comes back.
//
// The form records each control's own state with `setOwn` and applies its
// flag to a whole tree with `apply`. Applying records nothing, so turning a
// form off and on again restores every control to its own state. A control
// the form recorded nothing for takes its `OwnEnabled` answer when it has
// one, else comes back enabled.
//
// The same forms tag their controls for assistive technology with the two
// functions at the end.
//
// Main thread only.

#include "QuixKit/InheritsEnabled.h"

#include <unordered_map>
#include <string>

namespace quix::app {
class Control;
class View;
}

namespace quix::app::QuixKit {

// A control that decides its own enabled state when the form recorded none.
class OwnEnabled {
public:
    [[nodiscard]] virtual bool ownEnabled() const = 0;

protected:
    ~OwnEnabled() = default;
};

class EnabledState {
public:
    // Whether the whole form is enabled now; the form keeps it in step
    // with what it applies.
    bool formEnabled { true };

    // Records a control's own state; the form then sets the control itself.
    void setOwn(const Control& control, bool enabled);
    // The recorded own state of a control, if any.
    [[nodiscard]] const bool* own(const Control& control) const;

    // Disables every control under `root` (the root itself included), or,
    // with `enabled`, gives each its own state back. Controls in `except`
    // (or `except` itself) are left as they are; controls already in their
    // target state are not touched.
    void apply(View& root, bool enabled, const View* except = nullptr) const;

private:
    std::unordered_map<const Control*, bool> own_;
};

// Sets `identifier` on the view and on each of its direct subviews that is
// a text field.
void applyAccessibilityIdentifier(View& view, const std::string& identifier);

// Kit text views read their text as their value, not their label: moves a
// non-empty accessibility label of each such view in the tree into its
// value.
void moveTextLabelsToValues(View& view);

} // namespace quix::app::QuixKit
