#include "QuixKit/Ring.h"

#include "QuixKit/Metrics.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/TimingFunction.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

namespace {

constexpr double warningFraction = 0.8;
constexpr double dangerFraction = 0.95;
constexpr double glyphMinimumSize = 18;
constexpr const char* glyphName = "square.stack.3d.up";
constexpr SymbolConfiguration glyphConfiguration { 9, FontWeight::Medium };

Color layerColor(const Color& color, const Appearance& appearance)
{
    const ColorComponents c = color.resolved(appearance);
    return Color::srgb(c.red, c.green, c.blue, c.alpha);
}

// A whole circle from 12 o'clock, clockwise in flipped coordinates, as four
// quarter curves, so that a stroke end is a share of the way round.
Path circleFromTop(Point centre, double radius)
{
    // The control distance of a quarter circle made of one cubic curve.
    const double k = 0.5522847498307936 * radius;
    const double x = centre.x;
    const double y = centre.y;
    Path path;
    path.moveTo({ x, y - radius });
    path.curveTo({ x + radius, y }, { x + k, y - radius }, { x + radius, y - k });
    path.curveTo({ x, y + radius }, { x + radius, y + k }, { x + k, y + radius });
    path.curveTo({ x - radius, y }, { x - k, y + radius }, { x - radius, y + k });
    path.curveTo({ x, y - radius }, { x - radius, y - k }, { x - k, y - radius });
    return path;
}

} // namespace

Ring::Ring(Color tone, bool contextTint, double fraction, double size, double lineWidth)
    : View(Rect { 0, 0, size, size })
    , tone_(std::move(tone))
    , contextTint_(contextTint)
    , fraction_(fraction)
    , size_(size)
    , lineWidth_(lineWidth)
    , track_(std::make_shared<ShapeLayer>())
    , arc_(std::make_shared<ShapeLayer>())
{
    setWantsLayer(true);
    for (ShapeLayer* shape : { track_.get(), arc_.get() }) {
        shape->setFillColor(std::nullopt);
        shape->setLineWidth(lineWidth_);
    }
    arc_->setLineCap(LineCap::Round);
    if (Layer* own = layer()) {
        // The stroke may reach past the bounds.
        own->setMasksToBounds(false);
        own->addSublayer(track_);
        own->addSublayer(arc_);
    }
    accessibility().isElement = false;
}

void Ring::setFraction(double fraction)
{
    fraction_ = fraction;
    setNeedsLayout(true);
    setNeedsDisplay();
}

const Color& Ring::arcColor() const
{
    if (!contextTint_)
        return tone_;
    const double shown = std::clamp(fraction_, 0.0, 1.0);
    if (shown >= dangerFraction)
        return danger();
    if (shown >= warningFraction)
        return warning();
    return accentInk();
}

void Ring::layout()
{
    View::layout();
    const Rect b = bounds();
    const Appearance appearance = effectiveAppearance();
    Transaction::Settings easing;
    easing.duration = durationMedium;
    easing.timingFunction = TimingFunction::easeOut();
    Transaction::perform(easing, [&] {
        track_->setFrame(b);
        arc_->setFrame(b);
        track_->setPath(Path::ellipse({ 0, 0, b.width(), b.height() }));
        arc_->setPath(circleFromTop({ b.width() / 2, b.height() / 2 }, b.width() / 2));
        arc_->setStrokeEnd(std::clamp(fraction_, 0.0, 1.0));
        arc_->setStrokeColor(layerColor(arcColor(), appearance));
        track_->setStrokeColor(layerColor(contextTint_ ? strongHairline() : activeFill(), appearance));
    });
}

void Ring::draw(const Rect&, GraphicsContext& context)
{
    if (!contextTint_ || size_ < glyphMinimumSize)
        return;
    const std::optional<SymbolImage> glyph = SymbolImage::named(glyphName, glyphConfiguration);
    if (!glyph)
        return;
    const Rect b = bounds();
    const Size s = glyph->size();
    glyph->draw(context, { b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height }, arcColor());
}

void Ring::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsLayout(true);
}

std::shared_ptr<Ring> contextRing(std::optional<double> fraction, double size)
{
    const double shown = fraction && std::isfinite(*fraction) ? *fraction : 0;
    return std::make_shared<Ring>(accentInk(), true, shown, size, size < glyphMinimumSize ? 2 : 2.5);
}

} // namespace quix::app::QuixKit
