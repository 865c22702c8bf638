#include "QuixKit/BackToBottomPill.h"

#include "QuixKit/Buttons.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <cmath>
#include <optional>

namespace quix::app::QuixKit {

namespace {

constexpr const char* label = "Jump to the latest message";
constexpr SymbolConfiguration arrow { 13, FontWeight::Bold };

} // namespace

BackToBottomPill::BackToBottomPill(std::function<void()> action)
    : ButtonBase(Rect(0, 0, size, size))
{
    pressScales = false;
    circularCorners = true;
    onPress = std::move(action);
    setToolTip(label);
    AccessibilityProperties& a11y = accessibility();
    a11y.label = label;
    a11y.identifier = "backToBottom";
}

const Color& BackToBottomPill::fillColor()
{
    static const Color color = dynamicColor(0xFFFFFF, 0x2E2925, 1, 1);
    return color;
}

const Color& BackToBottomPill::inkColor()
{
    static const Color color = dynamicColor(0x1D1B17, 0xECEAE4, 1, 1);
    return color;
}

const Color& BackToBottomPill::hoverInkColor()
{
    static const Color color = dynamicColor(0x984709, 0xF0A052, 1, 1);
    return color;
}

const Color& BackToBottomPill::borderColor()
{
    static const Color color = dynamicColor(0x000000, 0xFFFFFF, 0.14, 0.16);
    return color;
}

const Color& BackToBottomPill::hoverBorderColor()
{
    static const Color color = dynamicColor(0x6E6A61, 0xA9A59B, 1, 1);
    return color;
}

void BackToBottomPill::styleLayers()
{
    fill().setBackgroundColor(resolvedForLayer(fillColor()));
    shadowLayer().setShadowColor(Color::black());
    shadowLayer().setShadowOpacity(0.22);
    shadowLayer().setShadowRadius(12 * shadowRadiusScale);
    shadowLayer().setShadowOffset({ 0, 4 });
    if (isHovering()) {
        const Color shown = resolvedForLayer(hoverBorderColor());
        stroke().setBorderColor(shown.withAlphaComponent(shown.resolved().alpha * 0.45));
        return;
    }
    stroke().setBorderColor(resolvedForLayer(borderColor()));
}

void BackToBottomPill::drawContent(const Rect& rect, GraphicsContext& context)
{
    const std::optional<SymbolImage> image = SymbolImage::named("arrow.down", arrow);
    if (!image)
        return;
    const double scale = backingScaleFactor();
    const Size whole = image->size();
    // Centred by the glyph's own width, on a device pixel; the image is
    // drawn whole from there.
    const double x = std::floor((rect.midX() - image->alignmentRect().width() / 2) * scale + 0.5) / scale;
    const double y = rect.midY() - whole.height / 2 - (whole.height < rect.height() ? 0.25 : 0);
    const ColorComponents c = (isHovering() ? hoverInkColor() : inkColor()).resolved(effectiveAppearance());
    image->draw(context, Rect(x, y, whole.width, whole.height), Color::srgb(c.red, c.green, c.blue, c.alpha));
}

} // namespace quix::app::QuixKit
