#include "QuixKit/ResizeHandle.h"

#include "QuixKit/Buttons.h"
#include "QuixKit/Metrics.h"
#include "QuixKit/Motion.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TimingFunction.h"
#include "Platform/UI/Transaction.h"

#include <cmath>
#include <utility>

namespace quix::app::QuixKit {

ResizeHandle::ResizeHandle(Orientation orientation, std::string accessibilityLabel, std::string accessibilityHelp,
    Report changed, Report ended)
    : View(Rect {})
    , changed(std::move(changed))
    , ended(std::move(ended))
    , orientation_(orientation)
    , line_(std::make_shared<Layer>())
    , grip_(std::make_shared<Layer>())
{
    setWantsLayer(true);
    grip_->setCornerCurve(CornerCurve::Continuous);
    if (Layer* own = layer()) {
        own->addSublayer(line_);
        own->addSublayer(grip_);
    }
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.label = std::move(accessibilityLabel);
    a11y.help = std::move(accessibilityHelp);
    a11y.identifier = identifier;
}

void ResizeHandle::setDragging(bool dragging)
{
    dragging_ = dragging;
    updateColors(true);
}

Size ResizeHandle::intrinsicContentSize() const
{
    if (orientation_ == Orientation::vertical)
        return { thickness, noIntrinsicMetric };
    return { noIntrinsicMetric, thickness };
}

void ResizeHandle::layout()
{
    View::layout();
    const double w = bounds().width();
    const double h = bounds().height();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        if (orientation_ == Orientation::horizontal) {
            line_->setFrame({ 0, (h - 1) / 2, w, 1 });
            grip_->setFrame({ (w - gripLength) / 2, (h - gripThickness) / 2, gripLength, gripThickness });
        } else {
            line_->setFrame({ (w - 1) / 2, 0, 1, h });
            grip_->setFrame({ (w - gripThickness) / 2, (h - gripLength) / 2, gripThickness, gripLength });
        }
        grip_->setCornerRadius(gripThickness / 2);
    });
    updateColors(false);
}

void ResizeHandle::updateColors(bool animated)
{
    const Transaction::Settings settings = stateChange(animated);
    effectiveAppearance().performAsCurrentDrawingAppearance([&] {
        Transaction::perform(settings, [&] {
            line_->setBackgroundColor(resolvedForLayer(dragging_ ? strongHairline() : hairline()));
            grip_->setBackgroundColor(resolvedForLayer(strongHairline()));
            grip_->setOpacity(hovering_ || dragging_ ? 1.0 : idleGripOpacity);
        });
    });
}

void ResizeHandle::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    updateColors(false);
}

void ResizeHandle::updateTrackingAreas()
{
    View::updateTrackingAreas();
    if (tracking_)
        removeTrackingArea(tracking_.get());
    tracking_ = std::make_shared<TrackingArea>(Rect {},
        TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::cursorUpdate
            | TrackingAreaOptions::activeInActiveApp | TrackingAreaOptions::inVisibleRect,
        this);
    addTrackingArea(tracking_);
}

Cursor ResizeHandle::resizeCursor() const
{
    return orientation_ == Orientation::horizontal ? Cursor::ResizeUpDown : Cursor::ResizeLeftRight;
}

void ResizeHandle::resetCursorRects()
{
    addCursorRect(bounds(), resizeCursor());
}

void ResizeHandle::mouseEntered(const Event& event)
{
    static_cast<void>(event);
    hovering_ = true;
    cursor_ = resizeCursor();
    updateColors(true);
}

void ResizeHandle::mouseExited(const Event& event)
{
    static_cast<void>(event);
    hovering_ = false;
    updateColors(true);
    if (!dragging_)
        cursor_ = Cursor::Arrow;
}

double ResizeHandle::distance(Point location) const
{
    if (orientation_ == Orientation::horizontal)
        return start_->y - location.y;
    return location.x - start_->x;
}

void ResizeHandle::mouseDown(const Event& event)
{
    start_ = event.locationInWindow();
    moved_ = false;
}

void ResizeHandle::mouseDragged(const Event& event)
{
    if (!start_)
        return;
    const Point location = event.locationInWindow();
    const double dx = location.x - start_->x;
    const double dy = location.y - start_->y;
    // Pointer positions are fractional: a travel that is a point on paper
    // (0.6 across, 0.8 down) may come out a hair short of it.
    constexpr double slack = 1e-9;
    if (!moved_ && std::hypot(dx, dy) < movementThreshold - slack)
        return;
    moved_ = true;
    if (auto report = changed)
        report(distance(location));
}

void ResizeHandle::mouseUp(const Event& event)
{
    if (!start_)
        return;
    const double travelled = distance(event.locationInWindow());
    start_.reset();
    if (!moved_)
        return;
    if (auto report = ended)
        report(travelled);
}

} // namespace quix::app::QuixKit
