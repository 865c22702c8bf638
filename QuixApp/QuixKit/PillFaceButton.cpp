#include "QuixKit/PillFaceButton.h"

#include "QuixKit/Buttons.h"
#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quix::app::QuixKit {

PillFaceButton::PillFaceButton(std::string label, std::optional<std::string> icon, std::string chevron, bool compact,
    bool hoverFill, double fontSize, double paddingH, double paddingV)
    : ButtonBase(Rect {})
    , label_(std::move(label))
    , icon_(std::move(icon))
    , chevron_(std::move(chevron))
    , compact_(compact)
    , fontSize_(fontSize)
    , paddingH_(paddingH)
    , paddingV_(paddingV)
    , hoverFill_(hoverFill)
{
    pressScales = false;
    updateAppearance(false);
}

void PillFaceButton::setLabel(std::string label)
{
    if (label == label_)
        return;
    label_ = std::move(label);
    invalidateIntrinsicContentSize();
    content().setNeedsDisplay();
}

void PillFaceButton::setMaxLabelWidth(std::optional<double> width)
{
    if (width == maxLabelWidth_)
        return;
    maxLabelWidth_ = width;
    invalidateIntrinsicContentSize();
    content().setNeedsDisplay();
}

std::optional<Symbol> PillFaceButton::iconSymbol() const
{
    if (!icon_)
        return std::nullopt;
    return Symbol { *icon_, iconPointSize, FontWeight::Semibold };
}

const Color& PillFaceButton::iconColor() const
{
    return secondaryInk();
}

Font PillFaceButton::labelFont() const
{
    return Font::systemFont(fontSize_, FontWeight::Medium);
}

Symbol PillFaceButton::chevronSymbol() const
{
    return Symbol { chevron_, chevronPointSize, FontWeight::Semibold };
}

double PillFaceButton::labelWidth() const
{
    const double scale = backingScale(*this);
    const double width = std::ceil(Line { label(), labelFont(), ink() }.width() * scale) / scale;
    return maxLabelWidth_ ? std::min(width, *maxLabelWidth_) : width;
}

Size PillFaceButton::intrinsicContentSize() const
{
    const Size chevron = chevronSymbol().size();
    double width = labelWidth() + gap + chevron.width;
    double height = std::max(Line::lineHeight(labelFont()), chevron.height);
    if (const std::optional<Symbol> symbol = iconSymbol()) {
        const Size s = symbol->size();
        width += s.width + gap;
        height = std::max(height, s.height);
    }
    return { width + 2 * paddingH_, height + 2 * paddingV_ };
}

void PillFaceButton::drawContent(const Rect& rect, GraphicsContext& context)
{
    const double scale = backingScale(*this);
    const double bandTop = paddingV_;
    const double bandHeight = rect.height() - 2 * paddingV_;
    double x = paddingH_;
    if (const std::optional<Symbol> symbol = iconSymbol()) {
        const double w = symbol->size().width;
        symbol->draw(context, iconColor(), { x, bandTop, w, bandHeight }, scale);
        x += w + gap;
    }
    const Line line { label(), labelFont(), ink() };
    const double lineHeight = Line::lineHeight(line.font);
    const double y = bandTop + std::round(scale * (bandHeight - lineHeight) * 0.5) / scale;
    const double width = labelWidth();
    line.draw(context, { x, y, width, lineHeight }, TruncationType::Middle);
    const Symbol chevron = chevronSymbol();
    chevron.draw(context, tertiaryInk(), { x + width + gap, bandTop, chevron.size().width, bandHeight }, scale);
}

void PillFaceButton::styleLayers()
{
    const bool hovered = hoverFill_ && isHovering() && effectivelyEnabled();
    fill().setBackgroundColor(resolvedForLayer(hovered ? quietFill() : cardFill()));
    stroke().setBorderColor(resolvedForLayer(strongHairline()));
}

} // namespace quix::app::QuixKit
