#include "QuixKit/ShimmerText.h"

#include "QuixKit/Metrics.h"
#include "QuixKit/SymbolView.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/GradientLayer.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::app::QuixKit {

namespace {

Color resolvedUnder(const Color& color, const Appearance& appearance)
{
    const ColorComponents c = color.resolved(appearance);
    return Color::srgb(c.red, c.green, c.blue, c.alpha);
}

} // namespace

ShimmerText::ShimmerText(std::string text, double size, FontWeight weight, Color ink, Color glow)
    : View(Rect {})
    , text_(std::move(text))
    , size_(size)
    , weight_(weight)
    , ink_(std::move(ink))
    , glow_(std::move(glow))
    , words_(std::make_shared<Layer>())
    , mask_(std::make_shared<Layer>())
    , gradient_(std::make_shared<GradientLayer>())
{
    setWantsLayer(true);
    if (Layer* own = layer()) {
        own->addSublayer(words_);
        own->addSublayer(gradient_);
    }
    // The layers live in this view's layer tree and go with it, so their
    // drawers may hold the view itself.
    words_->setDrawer([this](Layer&, GraphicsContext& context) { drawLine(context, std::nullopt); });
    mask_->setDrawer([this](Layer&, GraphicsContext& context) { drawLine(context, Color::black()); });
    gradient_->setMask(mask_);
    gradient_->setStartPoint({ 0, 0.5 });
    gradient_->setEndPoint({ 1, 0.5 });
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    a11y.label = text_;
}

Line ShimmerText::line() const
{
    return Line { text_, Font::systemFont(size_, weight_), ink_ };
}

double ShimmerText::bandWidth(double width)
{
    return std::max(width * 0.45, 24.0);
}

void ShimmerText::drawLine(GraphicsContext& context, const std::optional<Color>& override)
{
    effectiveAppearance().performAsCurrentDrawingAppearance(
        [&] { line().draw(context, bounds(), TruncationType::End, override); });
}

View* ShimmerText::hitTest(Point)
{
    return nullptr;
}

Size ShimmerText::intrinsicContentSize() const
{
    const Line shown = line();
    const double scale = backingScale(*this);
    return { std::ceil(shown.width() * scale) / scale, Line::lineHeight(shown.font) };
}

void ShimmerText::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    setNeedsLayout(true);
}

void ShimmerText::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsLayout(true);
}

void ShimmerText::layout()
{
    View::layout();
    const Rect b = bounds();
    const double width = b.width();
    const double band = bandWidth(width);
    const Appearance appearance = effectiveAppearance();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        for (Layer* drawn : { words_.get(), mask_.get() }) {
            drawn->setFrame(b);
            drawn->setContentsScale(backingScale(*this));
            drawn->setNeedsDisplay();
        }
        gradient_->setFrame(b);
        mask_->setFrame(b);
        gradient_->setColors(
            { Color::clear(), resolvedUnder(glow_.withAlphaComponent(0.9), appearance), Color::clear() });
        gradient_->setLocations({ 0, band * 0.5 / std::max(width, 1.0), band / std::max(width, 1.0) });
        gradient_->setHidden(false);
    });
    startSweep(band);
}

void ShimmerText::startSweep(double band)
{
    const double width = bounds().width();
    if (gradient_->animation(sweepKey) != nullptr && sweptWidth_ == width)
        return;
    gradient_->removeAnimation(sweepKey);
    if (window() == nullptr || width <= 0)
        return;
    sweptWidth_ = width;
    const double x = band / width;
    BasicAnimation sweep("locations");
    sweep.fromValue = std::vector<double> { -x, -x / 2, 0 };
    sweep.toValue = std::vector<double> { 1, 1 + x / 2, 1 + x };
    sweep.duration = sweepDuration;
    sweep.repeatCount = std::numeric_limits<double>::infinity();
    gradient_->addAnimation(sweep, sweepKey);
}

} // namespace quix::app::QuixKit
