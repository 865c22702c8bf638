#pragma once

// The round floating button the transcript shows when the reader has
// scrolled away from the newest message. Pressing it runs its owner's action
// (scrolling back to the latest message). Hovered, its arrow takes the
// accent ink and its outline darkens.

#include "QuixKit/ButtonBase.h"

#include "Platform/UI/Color.h"

#include <functional>

namespace quix::app::QuixKit {

class BackToBottomPill : public ButtonBase {
public:
    // The button is this many points on each side.
    static constexpr double size = 34;

    explicit BackToBottomPill(std::function<void()> action);

    // Its colours, each following the drawing appearance.
    [[nodiscard]] static const Color& fillColor();
    [[nodiscard]] static const Color& inkColor();
    [[nodiscard]] static const Color& hoverInkColor();
    [[nodiscard]] static const Color& borderColor();
    // Shown at 45% of its alpha.
    [[nodiscard]] static const Color& hoverBorderColor();

    [[nodiscard]] Size intrinsicContentSize() const override { return { size, size }; }

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;
};

} // namespace quix::app::QuixKit
