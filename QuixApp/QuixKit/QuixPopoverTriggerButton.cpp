#include "QuixKit/QuixPopoverTriggerButton.h"

#include "Platform/UI/Layer.h"

namespace quix::app {

QuixPopoverTriggerButton::QuixPopoverTriggerButton(const Rect& frame)
    : Button(frame)
{
    setTitle({});
    setButtonType(Type::MomentaryPushIn);
    setFocusRingType(FocusRingType::Exterior);
    // The layer is never filled; its corner radius is what shapes the focus
    // ring into a capsule.
    setWantsLayer(true);
    setAction([this](Control&) { pressed(); });
}

void QuixPopoverTriggerButton::draw(const Rect&, GraphicsContext&)
{
}

void QuixPopoverTriggerButton::layout()
{
    Button::layout();
    layer()->setCornerRadius(bounds().height() / 2);
}

void QuixPopoverTriggerButton::pressed()
{
    if (onPress) {
        auto press = onPress;
        press(*this);
    }
}

void QuixPopoverTriggerButton::updateTrackingAreas()
{
    Button::updateTrackingAreas();
    if (tracking_)
        removeTrackingArea(tracking_.get());
    tracking_ = std::make_shared<TrackingArea>(Rect {},
        TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeInActiveApp
            | TrackingAreaOptions::inVisibleRect,
        this);
    addTrackingArea(tracking_);
}

void QuixPopoverTriggerButton::mouseEntered(const Event&)
{
    reportHover(true);
}

void QuixPopoverTriggerButton::mouseExited(const Event&)
{
    reportHover(false);
}

void QuixPopoverTriggerButton::viewDidMoveToWindow()
{
    Button::viewDidMoveToWindow();
    if (!window())
        reportHover(false);
}

void QuixPopoverTriggerButton::resetCursorRects()
{
    addCursorRect(bounds(), Cursor::PointingHand);
}

void QuixPopoverTriggerButton::reportHover(bool hovered)
{
    if (onHover) {
        auto hover = onHover;
        hover(hovered);
    }
}

} // namespace quix::app
