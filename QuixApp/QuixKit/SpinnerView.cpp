#include "QuixKit/SpinnerView.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/Transaction.h"

#include <limits>
#include <numbers>

namespace quix::app {

QuixSpinnerView::QuixSpinnerView(const Rect& frame)
    : View(frame)
    , ring_(std::make_shared<ShapeLayer>())
{
    setWantsLayer(true);
    ring_->setFillColor(std::nullopt);
    ring_->setLineCap(LineCap::Round);
    // 68 % of the circle is drawn; the gap turns with it.
    ring_->setStrokeStart(0.1);
    ring_->setStrokeEnd(0.78);
    layer()->addSublayer(ring_);
    AccessibilityProperties& properties = accessibility();
    properties.isElement = true;
    properties.role = AccessibilityRole::ProgressIndicator;
    properties.label = "In progress";
    // The path and colour come with the first layout, the turning with a
    // window.
}

void QuixSpinnerView::setTurning(bool turning, double lineWidth)
{
    if (turning == turning_ && lineWidth == lineWidth_)
        return;
    turning_ = turning;
    lineWidth_ = lineWidth;
    updateRing();
    updateRotation();
}

void QuixSpinnerView::setFixedSize(std::optional<Size> size)
{
    fixedSize_ = size;
    invalidateIntrinsicContentSize();
}

Size QuixSpinnerView::intrinsicContentSize() const
{
    if (fixedSize_)
        return *fixedSize_;
    return { noIntrinsicMetric, noIntrinsicMetric };
}

View* QuixSpinnerView::hitTest(Point)
{
    return nullptr;
}

void QuixSpinnerView::layout()
{
    View::layout();
    updateRing();
}

void QuixSpinnerView::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    updateRotation();
}

void QuixSpinnerView::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    updateColor();
}

void QuixSpinnerView::updateRing()
{
    // A resize never animates the ring's path.
    Transaction::Settings settings;
    settings.disableActions = true;
    Transaction::perform(settings, [&] {
        const Rect bounds = this->bounds();
        ring_->setFrame(bounds);
        ring_->setLineWidth(lineWidth_);
        // Inset by half the stroke so that the stroke stays inside the view.
        const double inset = lineWidth_ / 2;
        ring_->setPath(Path::ellipse({ inset, inset, bounds.size.width - lineWidth_, bounds.size.height - lineWidth_ }));
    });
    updateColor();
}

void QuixSpinnerView::updateColor()
{
    // Resolved here, under the view's own appearance, since the layer keeps
    // fixed components.
    const ColorComponents c = QuixKit::secondaryInk().resolved(effectiveAppearance());
    const Color ink = Color::srgb(c.red, c.green, c.blue, c.alpha);
    Transaction::Settings settings;
    settings.disableActions = true;
    Transaction::perform(settings, [&] { ring_->setStrokeColor(ink); });
}

void QuixSpinnerView::updateRotation()
{
    if (turning_ && window() != nullptr) {
        // A running turn is kept, so it never jumps back.
        if (ring_->animation(turnKey) != nullptr)
            return;
        BasicAnimation turn("transform.rotation.z");
        turn.fromValue = 0.0;
        turn.toValue = 2 * std::numbers::pi;
        turn.duration = 0.9;
        turn.repeatCount = std::numeric_limits<double>::infinity();
        turn.removedOnCompletion = false;
        ring_->addAnimation(turn, turnKey);
    } else {
        ring_->removeAnimation(turnKey);
    }
}

namespace QuixKit {

std::shared_ptr<QuixSpinnerView> spinner(SpinnerSize size)
{
    double side = 16;
    double lineWidth = 1.8;
    switch (size) {
    case SpinnerSize::large:
        side = 32;
        lineWidth = 2.6;
        break;
    case SpinnerSize::regular:
        break;
    case SpinnerSize::small:
        side = 10;
        lineWidth = 1.4;
        break;
    }
    auto view = std::make_shared<QuixSpinnerView>(Rect { 0, 0, side, side });
    view->setFixedSize(Size { side, side });
    view->setTurning(true, lineWidth);
    return view;
}

} // namespace QuixKit

} // namespace quix::app
