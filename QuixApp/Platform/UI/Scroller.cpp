#include "Platform/UI/Scroller.h"

#include "Platform/UI/Color.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"

#include <algorithm>

namespace quix::app {

namespace {

// The knob never shrinks below what a pointer can still find.
constexpr double minimumKnobLength = 18;
constexpr double knobInset = 2;

} // namespace

Scroller::Scroller(Orientation orientation)
    : orientation_(orientation)
{
}

Scroller::~Scroller() = default;

void Scroller::setKnob(double value, double proportion)
{
    value = std::clamp(value, 0.0, 1.0);
    proportion = std::clamp(proportion, 0.0, 1.0);
    if (value == value_ && proportion == proportion_)
        return;
    value_ = value;
    proportion_ = proportion;
    setNeedsDisplay();
}

void Scroller::setScrollerStyle(ScrollerStyle style)
{
    if (style == style_)
        return;
    style_ = style;
    setNeedsDisplay();
}

double Scroller::scrollerWidth(ScrollerStyle style)
{
    return style == ScrollerStyle::Overlay ? 11 : 15;
}

Rect Scroller::knobRect() const
{
    const Rect track = bounds().insetBy(knobInset, knobInset);
    const bool vertical = orientation_ == Orientation::Vertical;
    const double trackLength = vertical ? track.height() : track.width();
    const double length = std::min(trackLength, std::max(minimumKnobLength, trackLength * proportion_));
    const double offset = (trackLength - length) * value_;
    if (vertical)
        return { track.minX(), track.minY() + offset, track.width(), length };
    return { track.minX() + offset, track.minY(), length, track.height() };
}

void Scroller::draw(const Rect&, GraphicsContext& context)
{
    if (style_ == ScrollerStyle::Legacy) {
        context.setFillColor(Color::white(0.5, 0.08));
        context.fillRect(bounds());
    }
    if (proportion_ >= 1)
        return;
    const Rect knob = knobRect();
    const double thickness = orientation_ == Orientation::Vertical ? knob.width() : knob.height();
    context.setFillColor(Color::white(0, 0.45));
    context.fill(Path::roundedRect(knob, thickness / 2));
}

} // namespace quix::app
