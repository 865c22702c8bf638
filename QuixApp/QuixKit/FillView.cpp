#include "QuixKit/FillView.h"

#include "Platform/UI/Layer.h"

namespace quix::app {

FillView::FillView(Color color)
    : View(Rect {})
    , color_(std::move(color))
{
    setWantsLayer(true);
}

void FillView::updateLayer()
{
    const ColorComponents c = color_.resolved(effectiveAppearance());
    layer()->setBackgroundColor(Color::srgb(c.red, c.green, c.blue, c.alpha));
}

void FillView::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsDisplay();
}

View* HairlineView::hitTest(Point)
{
    return nullptr;
}

} // namespace quix::app
