#pragma once

// A rounded square holding one symbol, tinted in a tone or filled with the
// accent colour, that marks the kind of a row or a header. It only shows:
// it takes no clicks and is no accessibility element of its own.

#include "QuixKit/Tone.h"

#include "Platform/UI/View.h"

#include <string>

namespace quix::app {

class Color;

namespace QuixKit {

// The ink of a tone in badges: the neutral tone takes the secondary ink.
[[nodiscard]] const Color& badgeInk(QuixTone tone);

class IconBadge final : public View {
public:
    IconBadge(std::string symbol, QuixTone tone, double size, bool filled);

    [[nodiscard]] const std::string& symbol() const { return symbol_; }
    [[nodiscard]] QuixTone tone() const { return tone_; }
    [[nodiscard]] double size() const { return size_; }
    [[nodiscard]] bool filled() const { return filled_; }

    [[nodiscard]] Size intrinsicContentSize() const override { return { size_, size_ }; }
    [[nodiscard]] bool isFlipped() const override { return true; }
    // Never hit: clicks reach the view behind.
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    void layout() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void viewDidChangeEffectiveAppearance() override;

private:
    std::string symbol_;
    QuixTone tone_;
    double size_;
    bool filled_;
};

} // namespace QuixKit
} // namespace quix::app
