#pragma once

// The kit's check box: a box glyph with an optional label to its right.
// The whole control, label included, takes clicks. A user's press toggles
// it and reports the new state; setting the state from code does not.

#include "QuixKit/ButtonBase.h"

#include <functional>
#include <string>

namespace quix::app::QuixKit {

class Checkbox : public ButtonBase {
public:
    Checkbox(bool isOn, std::string label, std::function<void(bool)> onChange = {});

    [[nodiscard]] bool isOn() const { return isOn_; }
    // Redraws; never calls onChange.
    void setOn(bool on);
    [[nodiscard]] const std::string& label() const { return label_; }
    void setLabel(std::string label);

    std::function<void(bool)> onChange;

    [[nodiscard]] Path shapePath(const Rect& rect) const override { return Path::rect(rect); }
    [[nodiscard]] Size intrinsicContentSize() const override;

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    bool isOn_;
    std::string label_;
};

} // namespace quix::app::QuixKit
