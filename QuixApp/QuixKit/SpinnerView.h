#pragma once

// The kit's activity indicator: an open ring that turns endlessly while work
// is in progress. The ring is one shape layer turned by one repeating
// rotation animation, so a turning spinner costs no drawing and no timer.
// It turns only while `turning` is on and it is in a window; leaving the
// window drops the rotation, and coming back starts it again from 0.

#include "Platform/UI/ShapeLayer.h"
#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <string>

namespace quix::app {

class QuixSpinnerView : public View {
public:
    // The key of the ring's rotation animation.
    static inline const std::string turnKey = "turn";

    explicit QuixSpinnerView(const Rect& frame = {});

    [[nodiscard]] ShapeLayer& ring() const { return *ring_; }
    [[nodiscard]] double lineWidth() const { return lineWidth_; }
    [[nodiscard]] bool turning() const { return turning_; }

    // Stores both and redraws the ring and its rotation; the current values
    // again do nothing at all.
    void setTurning(bool turning, double lineWidth);

    // The size the spinner asks its container for; none leaves the frame to
    // the container.
    [[nodiscard]] const std::optional<Size>& fixedSize() const { return fixedSize_; }
    void setFixedSize(std::optional<Size> size);

    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    // Never hit: clicks go to the views below.
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    void layout() override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;

private:
    void updateRing();
    void updateColor();
    void updateRotation();

    std::shared_ptr<ShapeLayer> ring_;
    double lineWidth_ { 1.6 };
    bool turning_ { true };
    std::optional<Size> fixedSize_;
};

namespace QuixKit {

// The three sizes spinners are made in, with their ring widths: 32 points
// (2.6), 16 points (1.8) and 10 points (1.4).
enum class SpinnerSize { large, regular, small };

// A turning spinner of that size, asking for a square of it.
[[nodiscard]] std::shared_ptr<QuixSpinnerView> spinner(SpinnerSize size);

} // namespace QuixKit

} // namespace quix::app
