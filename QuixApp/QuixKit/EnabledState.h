#pragma once

// Turning a whole form's controls off and on again without losing which of
// them were off for reasons of their own. The form records each control's
// own state as its conditions change; applying the form's flag disables
// every control, or gives each back its own state (a control that decides
// for itself answers through OwnEnabled; any other comes back enabled).
// Applying records nothing, so off and on again restores every control.
//
// Main thread only.

#include <map>
#include <memory>
#include <string>

namespace quix::app {

class Control;
class View;

// A control that decides its own enabled state when the form has recorded
// none for it.
class OwnEnabled {
public:
    [[nodiscard]] virtual bool ownEnabled() const = 0;

protected:
    ~OwnEnabled() = default;
};

class EnabledState {
public:
    // Records the control's own state; the form sets the control itself.
    void setOwn(Control& control, bool enabled);
    // Applies the form's flag to every control of the tree (the root first
    // when it is one, then depth first), leaving out `except` and what lies
    // inside it. Only controls whose state differs are touched.
    void apply(View& root, bool enabled, const View* except = nullptr) const;

    // Whether the whole form is enabled; forms that change controls one at
    // a time keep their flag here.
    bool formEnabled { true };

private:
    struct Own {
        std::weak_ptr<View> control;
        bool enabled;
    };
    [[nodiscard]] const Own* recorded(const Control& control) const;

    std::map<const Control*, Own> own_;
};

// Tags the view for assistive technology, and each of its direct subviews
// that is a text field (the text a reader lands on) with the same.
void applyAccessibilityIdentifier(View& view, const std::string& identifier);

} // namespace quix::app
