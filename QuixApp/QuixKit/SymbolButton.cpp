#include "QuixKit/SymbolButton.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <cmath>

namespace quix::app::QuixKit {

SymbolButton::SymbolButton(Symbol symbol, Color color, Size side, std::string accessibilityLabel,
    std::function<void()> action)
    : ButtonBase(Rect(0, 0, side.width, side.height))
    , symbol_(std::move(symbol))
    , color_(std::move(color))
    , side_(side)
{
    pressScales = false;
    disabledOpacity = 0.5;
    onPress = std::move(action);
    accessibility().label = std::move(accessibilityLabel);
}

void SymbolButton::setSymbol(Symbol symbol)
{
    if (symbol == symbol_)
        return;
    symbol_ = std::move(symbol);
    content().setNeedsDisplay();
}

void SymbolButton::setColor(Color color)
{
    color_ = std::move(color);
    content().setNeedsDisplay();
}

double SymbolButton::cornerRadius(Size) const
{
    // The whole bounds take clicks.
    return 0;
}

void SymbolButton::styleLayers()
{
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

std::optional<Rect> SymbolButton::symbolRect(const Symbol& symbol, const Rect& rect, double scale)
{
    const std::optional<SymbolImage> image = SymbolImage::named(symbol.name, { symbol.size, symbol.weight });
    if (!image)
        return std::nullopt;
    const Rect glyph = image->alignmentRect();
    const Size whole = image->size();
    // Halves away from zero.
    const double x = std::round((rect.midX() - glyph.width() / 2) * scale) / scale - glyph.minX();
    const double y = std::round((rect.midY() - glyph.height() / 2) * scale) / scale - (whole.height - glyph.maxY());
    return Rect(x, y, whole.width, whole.height);
}

void SymbolButton::drawContent(const Rect& rect, GraphicsContext& context)
{
    const std::optional<SymbolImage> image = SymbolImage::named(symbol_.name, { symbol_.size, symbol_.weight });
    const std::optional<Rect> where = symbolRect(symbol_, rect, backingScaleFactor());
    if (!image || !where)
        return;
    const ColorComponents c = color_.resolved(effectiveAppearance());
    image->draw(context, *where, Color::srgb(c.red, c.green, c.blue, c.alpha));
}

} // namespace quix::app::QuixKit
