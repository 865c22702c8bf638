#pragma once

// One line of text with a soft band of light sweeping over it from left to
// right, without end: the text of a search under way, the status of a
// request still running. The text is drawn once into two layers (in its ink,
// and in black as the mask of the band), so while it sweeps only the band's
// gradient stops move and nothing is redrawn.
//
// It sweeps while it is in a window and wider than 0. A layout at a new
// width restarts the sweep for that width; one at the same width leaves the
// running sweep alone. Clicks and hovering pass through it. It does not ask
// about reduced motion: its callers decide whether to show it.
//
// Main thread only.

#include "QuixKit/Line.h"

#include "Platform/UI/Font.h"
#include "Platform/UI/View.h"

#include <memory>
#include <string>

namespace quix::app {
class GradientLayer;
class Layer;
}

namespace quix::app::QuixKit {

class ShimmerText final : public View {
public:
    // The key of the band's animation on the gradient layer.
    static inline const std::string sweepKey = "shimmer";
    static constexpr double sweepDuration = 1.9;

    ShimmerText(std::string text, double size, FontWeight weight, Color ink, Color glow);

    [[nodiscard]] const std::string& text() const { return text_; }
    // The line both layers draw.
    [[nodiscard]] Line line() const;
    // The width the running sweep was made for; −1 before the first.
    [[nodiscard]] double sweptWidth() const { return sweptWidth_; }

    [[nodiscard]] Layer& words() const { return *words_; }
    [[nodiscard]] Layer& mask() const { return *mask_; }
    [[nodiscard]] GradientLayer& gradient() const { return *gradient_; }

    // The band's width for a view `width` wide: 45% of it, at least 24.
    [[nodiscard]] static double bandWidth(double width);

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;
    void layout() override;

    // Starts the sweep for the current width with a band `band` wide,
    // unless one for this width runs already.
    void startSweep(double band);

private:
    void drawLine(GraphicsContext& context, const std::optional<Color>& override);

    std::string text_;
    double size_;
    FontWeight weight_;
    double sweptWidth_ { -1 };
    Color ink_;
    Color glow_;
    std::shared_ptr<Layer> words_;
    std::shared_ptr<Layer> mask_;
    std::shared_ptr<GradientLayer> gradient_;
};

} // namespace quix::app::QuixKit
