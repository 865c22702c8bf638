#include "QuixKit/IconBadge.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/SymbolImage.h"

namespace quix::app::QuixKit {

const Color& badgeInk(QuixTone tone)
{
    return toneInk(tone, secondaryInk());
}

IconBadge::IconBadge(std::string symbol, QuixTone tone, double size, bool filled)
    : View(Rect(0, 0, size, size))
    , symbol_(std::move(symbol))
    , tone_(tone)
    , size_(size)
    , filled_(filled)
{
    setWantsLayer(true);
    layer()->setCornerCurve(CornerCurve::Continuous);
    accessibility().isElement = false;
}

View* IconBadge::hitTest(Point)
{
    return nullptr;
}

void IconBadge::layout()
{
    View::layout();
    layer()->setCornerRadius(size_ * 0.3);
    // A layer keeps fixed components: resolve under this view's appearance.
    const Color& base = filled_ ? accent() : badgeInk(tone_);
    const ColorComponents c = base.resolved(effectiveAppearance());
    layer()->setBackgroundColor(Color::srgb(c.red, c.green, c.blue, filled_ ? c.alpha : c.alpha * 0.13));
}

void IconBadge::draw(const Rect&, GraphicsContext& context)
{
    const SymbolConfiguration configuration { size_ * 0.46, filled_ ? FontWeight::Bold : FontWeight::Semibold };
    const std::optional<SymbolImage> image = SymbolImage::named(symbol_, configuration);
    if (!image)
        return;
    const Size side = image->size();
    const Rect bounds = this->bounds();
    const Rect rect { bounds.origin.x + (bounds.size.width - side.width) / 2,
        bounds.origin.y + (bounds.size.height - side.height) / 2, side.width, side.height };
    const Color& ink = filled_ ? onAccentInk() : badgeInk(tone_);
    const ColorComponents c = ink.resolved(effectiveAppearance());
    image->draw(context, rect, Color::srgb(c.red, c.green, c.blue, c.alpha));
}

void IconBadge::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsLayout(true);
    setNeedsDisplay();
}

} // namespace quix::app::QuixKit
