#pragma once

// A circular progress ring: a track circle and an arc that starts at
// 12 o'clock and runs clockwise to the fraction, its changes easing in.
// A context ring is tinted by how full it is (warning from 80 %, danger
// from 95 %) and, from 18 points up, marks its centre with a stack glyph.
//
// Main thread only.

#include "Platform/UI/Color.h"
#include "Platform/UI/ShapeLayer.h"
#include "Platform/UI/View.h"

#include <memory>
#include <optional>

namespace quix::app::QuixKit {

class Ring final : public View {
public:
    Ring(Color tone, bool contextTint, double fraction, double size, double lineWidth);

    [[nodiscard]] double fraction() const { return fraction_; }
    // Shown clamped to 0…1.
    void setFraction(double fraction);
    [[nodiscard]] bool contextTint() const { return contextTint_; }
    [[nodiscard]] double lineWidth() const { return lineWidth_; }

    [[nodiscard]] ShapeLayer& track() const { return *track_; }
    [[nodiscard]] ShapeLayer& arc() const { return *arc_; }
    // The arc's colour now: the tone, or the context tint.
    [[nodiscard]] const Color& arcColor() const;

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override { return { size_, size_ }; }
    void layout() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void viewDidChangeEffectiveAppearance() override;

private:
    Color tone_;
    bool contextTint_;
    double fraction_;
    double size_;
    double lineWidth_;
    std::shared_ptr<ShapeLayer> track_;
    std::shared_ptr<ShapeLayer> arc_;
};

// The ring of a chat's context use: accent, tinted by fullness, 2 points
// wide below 18 points and 2.5 from there; an absent or non-finite
// fraction shows an empty ring.
[[nodiscard]] std::shared_ptr<Ring> contextRing(std::optional<double> fraction, double size);

} // namespace quix::app::QuixKit
