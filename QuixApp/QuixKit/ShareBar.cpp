#include "QuixKit/ShareBar.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>

namespace quix::app::QuixKit {

ShareBar::ShareBar(Color tone, double fraction)
    : View(Rect {})
    , tone_(std::move(tone))
    , fraction_(fraction)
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
    accessibility().isElement = false;
}

void ShareBar::setFraction(double fraction)
{
    fraction_ = fraction;
    setNeedsLayout(true);
}

void ShareBar::setTone(Color tone)
{
    tone_ = std::move(tone);
    setNeedsLayout(true);
}

void ShareBar::layout()
{
    View::layout();
    const Rect b = bounds();
    const Appearance appearance = effectiveAppearance();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        track_->setFrame(b);
        track_->setCornerRadius(b.height() / 2);
        track_->setBackgroundColor(activeFill().fixed(appearance));
        bar_->setFrame({ 0, 0, std::clamp(fraction_, 0.0, 1.0) * b.width(), b.height() });
        bar_->setCornerRadius(b.height() / 2);
        bar_->setBackgroundColor(tone_.fixed(appearance));
    });
}

void ShareBar::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsLayout(true);
}

} // namespace quix::app::QuixKit
