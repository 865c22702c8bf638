#pragma once

// The kit's on/off switch: a pill track with a round knob that glides to
// the on or off end, with an optional label to its left. A user's press
// toggles it and reports the new state; setting the state from code does
// not report.

#include "QuixKit/ButtonBase.h"

#include <functional>
#include <memory>
#include <string>

namespace quix::app::QuixKit {

class Switch : public ButtonBase {
public:
    enum class ControlSize { mini, small, regular, large };

    Switch(bool isOn, std::string label, ControlSize size = ControlSize::regular,
        std::function<void(bool)> onChange = {});

    [[nodiscard]] bool isOn() const { return isOn_; }
    // Moves the knob (gliding in a window); never calls onChange.
    void setOn(bool on);
    [[nodiscard]] const std::string& label() const { return label_; }
    void setLabel(std::string label);

    std::function<void(bool)> onChange;

    [[nodiscard]] Size trackSize() const;
    [[nodiscard]] Layer& track() const { return *track_; }
    [[nodiscard]] Layer& knob() const { return *knob_; }

    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    [[nodiscard]] Rect focusRingMaskBounds() const override { return track_->frame(); }
    void resetCursorRects() override;

protected:
    void styleLayers() override;
    // The label, left of the track.
    void drawContent(const Rect& rect, GraphicsContext& context) override;

private:
    void toggle();
    void updateKnob(bool animated);

    bool isOn_;
    std::string label_;
    ControlSize size_;
    std::shared_ptr<Layer> track_;
    std::shared_ptr<Layer> knob_;
};

} // namespace quix::app::QuixKit
