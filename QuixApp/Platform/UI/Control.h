#pragma once

// Controls: views that act on a click. A Control is enabled or not and runs
// its action (a plain function, not a target and selector) when it acts.

#include "Platform/UI/View.h"

#include <functional>

namespace quix::app {

enum class ControlState { Off = 0, On = 1, Mixed = -1 };

class Control : public View {
public:
    using View::View;

    [[nodiscard]] bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);

    // Runs with the control that acted.
    using Action = std::function<void(Control& sender)>;
    void setAction(Action action) { action_ = std::move(action); }
    [[nodiscard]] bool hasAction() const { return static_cast<bool>(action_); }
    // Runs the action (when enabled); true when there was one to run.
    bool sendAction();

    [[nodiscard]] int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

private:
    bool enabled_ { true };
    Action action_;
    int tag_ { 0 };
};

} // namespace quix::app
