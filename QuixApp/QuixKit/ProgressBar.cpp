#include "QuixKit/ProgressBar.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quix::app::QuixKit {

namespace {

constexpr double barHeight = 4;
constexpr double intrinsicHeight = 18;

} // namespace

ProgressBar::ProgressBar(double value, double total)
    : View(Rect {})
    , value_(value)
    , total_(total)
    , track_(std::make_shared<Layer>())
    , bar_(std::make_shared<Layer>())
{
    setWantsLayer(true);
    track_->setCornerCurve(CornerCurve::Continuous);
    bar_->setCornerCurve(CornerCurve::Continuous);
    if (Layer* own = layer()) {
        own->addSublayer(track_);
        own->addSublayer(bar_);
    }
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::ProgressIndicator;
    updateAccessibility();
}

void ProgressBar::setValue(double value)
{
    value_ = value;
    setNeedsLayout(true);
    updateAccessibility();
}

void ProgressBar::setTotal(double total)
{
    total_ = total;
    setNeedsLayout(true);
    updateAccessibility();
}

double ProgressBar::fraction() const
{
    if (!(total_ > 0) || !std::isfinite(value_) || !std::isfinite(total_))
        return 0;
    return std::clamp(value_ / total_, 0.0, 1.0);
}

void ProgressBar::updateAccessibility()
{
    // A fraction of 0…1, as assistive technology reads it.
    std::ostringstream text;
    text << fraction();
    accessibility().value = text.str();
}

Size ProgressBar::intrinsicContentSize() const
{
    return { noIntrinsicMetric, intrinsicHeight };
}

void ProgressBar::layout()
{
    View::layout();
    const Rect b = bounds();
    const double y = (b.height() - barHeight) / 2;
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        track_->setFrame({ 0, y, b.width(), barHeight });
        track_->setCornerRadius(barHeight / 2);
        bar_->setFrame({ 0, y, b.width() * fraction(), barHeight });
        bar_->setCornerRadius(barHeight / 2);
    });
    updateLayer();
}

void ProgressBar::updateLayer()
{
    const Appearance appearance = effectiveAppearance();
    track_->setBackgroundColor(quietFill().fixed(appearance));
    bar_->setBackgroundColor(accentInk().fixed(appearance));
}

} // namespace quix::app::QuixKit
