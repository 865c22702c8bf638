#include "QuixKit/ButtonBase.h"

#include "QuixKit/Metrics.h"
#include "QuixKit/Motion.h"
#include "QuixKit/SelectableRow.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/TimingFunction.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>

namespace quix::app::QuixKit {

namespace {

// How far the shadow mask reaches beyond the shape: far enough for any
// kit shadow's blur.
constexpr double shadowMaskReach = 40;
constexpr double pressedScale = 0.97;

} // namespace

ButtonBase::ButtonBase(const Rect& frame)
    : app::Button(frame)
    , face_(std::make_shared<Layer>())
    , fill_(std::make_shared<Layer>())
    , content_(std::make_shared<Layer>())
    , stroke_(std::make_shared<Layer>())
    , shade_(std::make_shared<Layer>())
    , shadowLayer_(std::make_shared<Layer>())
    , shadowMask_(std::make_shared<ShapeLayer>())
{
    setButtonType(Type::MomentaryPushIn);
    setFocusRingType(FocusRingType::Exterior);
    setAction([this](Control&) { pressed(); });

    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::Button;
    a11y.press = [this] {
        if (!effectivelyEnabled())
            return false;
        performClick();
        return true;
    };

    setWantsLayer(true);
    face_->setAnchorPoint({ 0.5, 0.5 });
    face_->addSublayer(shadowLayer_);
    face_->addSublayer(fill_);
    face_->addSublayer(shade_);
    shadowMask_->setFillRule(FillRule::EvenOdd);
    shadowLayer_->setMask(shadowMask_);
    face_->addSublayer(stroke_);
    face_->addSublayer(content_);
    fill_->setCornerCurve(CornerCurve::Continuous);
    shade_->setCornerCurve(CornerCurve::Continuous);
    stroke_->setCornerCurve(CornerCurve::Continuous);
    content_->setDrawer([this](Layer& layer, GraphicsContext& context) {
        drawContent(layer.bounds(), context);
    });
    if (Layer* own = layer()) {
        own->setMasksToBounds(false);
        own->addSublayer(face_);
    }
    // The face's layers take their sizes in layout; a button made at its
    // final size gets no change of size that would ask for one.
    setNeedsLayout(true);
}

void ButtonBase::setHovering(bool hovering)
{
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    if (onHover)
        onHover(hovering);
    updateAppearance(true);
}

void ButtonBase::pressed()
{
    if (pressBinding && !pressBinding->isCurrent())
        return;
    if (onPress) {
        // Copied: the action may replace or release `onPress`.
        const auto action = onPress;
        action();
    }
}

void ButtonBase::mouseDown(const Event& event)
{
    pressBindingBeforePress_ = pressBinding;
    trackingBeforePress_ = trackingMouse_;
    if (!pressBinding) {
        if (const auto binding = actionBinding.lock())
            pressBinding = binding->token();
    }
    trackingMouse_ = true;
    app::Button::mouseDown(event);
    // The press ends at mouse up; one that never started ends here.
    if (!isHighlighted())
        restoreAfterPress();
}

void ButtonBase::mouseUp(const Event& event)
{
    const bool inPress = pressBindingBeforePress_.has_value();
    // The press action may release the button's last owner (a list that
    // rebuilds its rows); it lives until the press is undone.
    const std::shared_ptr<View> keepAlive = weak_from_this().lock();
    app::Button::mouseUp(event);
    if (inPress)
        restoreAfterPress();
}

void ButtonBase::restoreAfterPress()
{
    if (!pressBindingBeforePress_)
        return;
    pressBinding = *pressBindingBeforePress_;
    pressBindingBeforePress_.reset();
    trackingMouse_ = trackingBeforePress_;
}

void ButtonBase::performClick()
{
    const std::optional<ActionBinding::Token> before = pressBinding;
    if (!pressBinding) {
        if (const auto binding = actionBinding.lock())
            pressBinding = binding->token();
    }
    app::Button::performClick();
    pressBinding = before;
}

void ButtonBase::setEnabled(bool enabled)
{
    const bool changed = enabled != isEnabled();
    app::Button::setEnabled(enabled);
    accessibility().isEnabled = effectivelyEnabled();
    if (changed)
        updateAppearance(true);
}

bool ButtonBase::effectivelyEnabled() const
{
    return isEnabled() && !SelectableRow::disabledByEnclosingRow(*this);
}

bool ButtonBase::acceptsFirstResponder() const
{
    return app::Button::acceptsFirstResponder() && !SelectableRow::disabledByEnclosingRow(*this);
}

bool ButtonBase::canBecomeKeyView() const
{
    return app::Button::canBecomeKeyView() && !SelectableRow::disabledByEnclosingRow(*this);
}

void ButtonBase::updateAppearance(bool animated)
{
    accessibility().isEnabled = effectivelyEnabled();
    const bool pressed = isPressed();
    const bool pressedChanged = pressed != shownPressed_;
    shownPressed_ = pressed;

    const ContentState contentState { hovering_, pressed, isEnabled(), effectivelyEnabled(), state() };
    if (!shownContentState_ || *shownContentState_ != contentState) {
        shownContentState_ = contentState;
        content_->setNeedsDisplay();
    }

    const Transaction::Settings settings = stateChange(animated && window() != nullptr);
    effectiveAppearance().performAsCurrentDrawingAppearance([&] {
        Transaction::perform(settings, [&] {
            styleLayers();
            face_->setOpacity(effectivelyEnabled() ? 1.0 : disabledOpacity);
            const double scale = pressed && pressScales ? pressedScale : 1.0;
            if (pressedChanged || !animated)
                face_->setTransform(AffineTransform::scale(scale, scale));
        });
    });
}

double ButtonBase::cornerRadius(Size size) const
{
    return std::min(size.width, size.height) / 2;
}

Path ButtonBase::shapePath(const Rect& rect) const
{
    return Path::roundedRect(rect, cornerRadius(rect.size),
        circularCorners ? CornerCurve::Circular : CornerCurve::Continuous);
}

void ButtonBase::layout()
{
    app::Button::layout();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        // The press scale survives resizing.
        const AffineTransform kept = face_->transform();
        face_->setTransform(AffineTransform::identity());
        const Rect b = bounds();
        face_->setBounds({ 0, 0, b.width(), b.height() });
        face_->setPosition({ b.midX(), b.midY() });
        face_->setTransform(kept);

        const Rect faceBounds = face_->bounds();
        fill_->setFrame(faceBounds);
        shade_->setFrame(faceBounds);
        content_->setFrame(faceBounds);
        const double halfStroke = strokeWidth / 2;
        stroke_->setFrame(faceBounds.insetBy(-halfStroke, -halfStroke));

        const double r = cornerRadius(faceBounds.size);
        shadowLayer_->setFrame(faceBounds);
        shadowLayer_->setShadowPath(Path::roundedRect(faceBounds, r));

        // With the even-odd rule the shadow shows only outside the shape,
        // never through a translucent fill.
        shadowMask_->setFrame(faceBounds);
        Path mask = Path::rect(faceBounds.insetBy(-shadowMaskReach, -shadowMaskReach));
        const Rect inner = faceBounds.insetBy(0.5, 0.5);
        mask.addPath(Path::roundedRect(inner, cornerRadius(inner.size)));
        shadowMask_->setPath(mask);

        fill_->setCornerRadius(r);
        shade_->setCornerRadius(r);
        stroke_->setCornerRadius(r + halfStroke);
        stroke_->setBorderWidth(strokeWidth);

        const CornerCurve curve = circularCorners ? CornerCurve::Circular : CornerCurve::Continuous;
        fill_->setCornerCurve(curve);
        shade_->setCornerCurve(curve);
        const bool strokeCircular
            = circularCorners || r >= std::min(faceBounds.width(), faceBounds.height()) / 2;
        stroke_->setCornerCurve(strokeCircular ? CornerCurve::Circular : CornerCurve::Continuous);

        redrawContent();
    });
}

void ButtonBase::redrawContent()
{
    const double scale = backingScaleFactor();
    const Appearance appearance = effectiveAppearance();
    if (content_->contentsScale() == scale && contentAppearance_ == appearance)
        return;
    content_->setContentsScale(scale);
    contentAppearance_ = appearance;
    content_->setNeedsDisplay();
}

View* ButtonBase::hitTest(Point pointInSuperview)
{
    View* hit = app::Button::hitTest(pointInSuperview);
    if (hit != this || !hitsShapeOnly)
        return hit;
    const Point local = superview() ? convert(pointInSuperview, superview()) : pointInSuperview;
    return shapePath(bounds()).contains(local, FillRule::Winding) ? this : nullptr;
}

void ButtonBase::updateTrackingAreas()
{
    app::Button::updateTrackingAreas();
    if (tracking_)
        removeTrackingArea(tracking_.get());
    tracking_ = std::make_shared<TrackingArea>(Rect {},
        TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeInActiveApp
            | TrackingAreaOptions::inVisibleRect,
        this);
    addTrackingArea(tracking_);
}

void ButtonBase::resetCursorRects()
{
    if (showsPointer && effectivelyEnabled())
        addCursorRect(bounds(), Cursor::PointingHand);
}

void ButtonBase::mouseEntered(const Event&)
{
    setHovering(true);
}

void ButtonBase::mouseExited(const Event&)
{
    setHovering(false);
}

void ButtonBase::viewDidMoveToWindow()
{
    app::Button::viewDidMoveToWindow();
    redrawContent();
    updateAppearance(false);
    if (window() == nullptr && hovering_)
        setHovering(false);
}

void ButtonBase::viewDidChangeEffectiveAppearance()
{
    app::Button::viewDidChangeEffectiveAppearance();
    redrawContent();
    updateAppearance(false);
}

void ButtonBase::viewDidChangeBackingProperties()
{
    app::Button::viewDidChangeBackingProperties();
    redrawContent();
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
}

void ButtonBase::draw(const Rect&, GraphicsContext&)
{
    // The face is composited from layers.
}

void ButtonBase::drawContent(const Rect&, GraphicsContext&)
{
}

void ButtonBase::styleLayers()
{
}

} // namespace quix::app::QuixKit
