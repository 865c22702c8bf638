#include "QuixKit/SymbolView.h"

#include "QuixKit/Metrics.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/Window.h"

#include <optional>
#include <utility>

namespace quix::app::QuixKit {

Size Symbol::size() const
{
    const std::optional<SymbolImage> image = SymbolImage::named(name, { pointSize, weight });
    return image ? image->size() : Size { pointSize, pointSize };
}

void Symbol::draw(GraphicsContext& context, const Color& color, const Rect& rect, double scale) const
{
    const std::optional<SymbolImage> image = SymbolImage::named(name, { pointSize, weight });
    if (!image)
        return;
    const Size s = image->size();
    const double x = pixelAligned(rect.origin.x + (rect.size.width - s.width) / 2, scale);
    const double y = rect.origin.y + (rect.size.height - s.height) / 2;
    image->draw(context, { x, y, s.width, s.height }, color);
}

double backingScale(const View& view)
{
    if (const Window* window = view.window())
        return window->backingScaleFactor();
    return fallbackBackingScale;
}

SymbolView::SymbolView(Symbol symbol, Color color)
    : View(Rect {})
    , symbol(std::move(symbol))
    , color(std::move(color))
{
}

Size SymbolView::intrinsicContentSize() const
{
    return symbol.size();
}

void SymbolView::draw(const Rect& dirty, GraphicsContext& context)
{
    static_cast<void>(dirty);
    symbol.draw(context, color, bounds(), backingScale(*this));
}

View* SymbolView::hitTest(Point pointInSuperview)
{
    static_cast<void>(pointInSuperview);
    return nullptr;
}

} // namespace quix::app::QuixKit
