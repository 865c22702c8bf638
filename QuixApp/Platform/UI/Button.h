#pragma once

// A button: a control with a state (off, on, mixed), a highlight while
// pressed, and the press-tracking loop: it highlights while the pointer is
// down inside it, and acts when the pointer comes up inside. The window
// sends the drags and the up to the view that got the down, so the loop is
// event by event rather than a nested loop.

#include "Platform/UI/Control.h"

#include <cstdint>
#include <string>

namespace quix::app {

class Button : public Control {
public:
    using Control::Control;

    enum class Type {
        MomentaryPushIn,   // highlights while pressed, keeps no state
        PushOnPushOff,     // toggles between off and on
        Toggle,            // the same, drawn as a switch of state
        Switch,            // a check box
        Radio,             // turns on, never off by a click
    };

    [[nodiscard]] Type buttonType() const { return type_; }
    void setButtonType(Type type) { type_ = type; }

    [[nodiscard]] ControlState state() const { return state_; }
    void setState(ControlState state);
    [[nodiscard]] bool allowsMixedState() const { return allowsMixedState_; }
    void setAllowsMixedState(bool allows) { allowsMixedState_ = allows; }

    [[nodiscard]] bool isHighlighted() const { return highlighted_; }
    void highlight(bool highlighted);

    [[nodiscard]] const std::string& title() const { return title_; }
    void setTitle(std::string title);

    // The key that clicks the button, with its modifier mask ("\r" for
    // the default button, "\x1b" for Cancel).
    [[nodiscard]] const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    [[nodiscard]] std::uint64_t keyEquivalentModifierMask() const { return keyEquivalentModifiers_; }
    void setKeyEquivalentModifierMask(std::uint64_t mask) { keyEquivalentModifiers_ = mask; }
    // Clicks the button when the key event matches its equivalent; true
    // when it did.
    bool performKeyEquivalent(const Event& event);

    // As a click: highlights, advances the state, runs the action. Does
    // nothing while disabled.
    void performClick();

    void setEnabled(bool enabled) override;

    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    [[nodiscard]] bool acceptsFirstResponder() const override { return isEnabled(); }

protected:
    // The next state after a click.
    [[nodiscard]] ControlState nextState() const;
    // Called when highlight or state changed, to refresh the look; the
    // default redraws.
    virtual void updateAppearance();

private:
    [[nodiscard]] bool isInside(const Event& event) const;
    void act();

    Type type_ { Type::MomentaryPushIn };
    ControlState state_ { ControlState::Off };
    bool allowsMixedState_ { false };
    bool highlighted_ { false };
    bool tracking_ { false };
    std::string title_;
    std::string keyEquivalent_;
    std::uint64_t keyEquivalentModifiers_ { 0 };
};

} // namespace quix::app
