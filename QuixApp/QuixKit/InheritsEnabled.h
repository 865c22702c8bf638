#pragma once

// The enabled state an owner passes down to a view it hosts: the hosted view
// stores it and, when it changed, enables or disables its own controls
// together with its own reasons for doing so.

namespace quix::app {

class InheritsEnabled {
public:
    [[nodiscard]] virtual bool inheritedEnabled() const = 0;
    virtual void setInheritedEnabled(bool enabled) = 0;

protected:
    ~InheritsEnabled() = default;
};

} // namespace quix::app
