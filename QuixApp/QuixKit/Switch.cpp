#include "QuixKit/Switch.h"

#include "QuixKit/Buttons.h"
#include "QuixKit/Metrics.h"
#include "QuixKit/Motion.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/TimingFunction.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

namespace {

// The knob keeps this inset from the track's ends and edges.
constexpr double knobInset = 2;
// The track fades instead of the face when the switch is disabled.
constexpr double disabledTrackOpacity = 0.225;
constexpr double labelPointSize = 13;

// The label as measured and drawn: the system font in ink, no tracking.
TextLine labelLine(const std::string& label)
{
    TextAttributes attributes;
    attributes.font = Font::systemFont(labelPointSize);
    attributes.foregroundColor = ink();
    return TextLine(AttributedString(label, attributes));
}

} // namespace

Switch::Switch(bool isOn, std::string label, ControlSize size, std::function<void(bool)> onChange)
    : ButtonBase(Rect {})
    , onChange(std::move(onChange))
    , isOn_(isOn)
    , label_(std::move(label))
    , size_(size)
    , track_(std::make_shared<Layer>())
    , knob_(std::make_shared<Layer>())
{
    pressScales = false;
    disabledOpacity = 1.0;
    track_->setCornerCurve(CornerCurve::Continuous);
    track_->setBorderWidth(1);
    knob_->setBackgroundColor(Color::white(1));
    knob_->setShadowColor(Color::black());
    knob_->setShadowOpacity(0.18);
    knob_->setShadowRadius(1 * shadowRadiusScale);
    knob_->setShadowOffset({ 0, 0.5 });
    face().addSublayer(track_);
    track_->addSublayer(knob_);
    onPress = [this] { toggle(); };
    AccessibilityProperties& a11y = accessibility();
    a11y.role = AccessibilityRole::CheckBox;
    a11y.label = label_;
    a11y.value = isOn_ ? "1" : "0";
}

void Switch::toggle()
{
    setOn(!isOn_);
    if (onChange)
        onChange(isOn_);
}

void Switch::setOn(bool on)
{
    if (on == isOn_)
        return;
    isOn_ = on;
    accessibility().value = isOn_ ? "1" : "0";
    updateKnob(window() != nullptr);
}

void Switch::setLabel(std::string label)
{
    label_ = std::move(label);
    invalidateIntrinsicContentSize();
    content().setNeedsDisplay();
}

Size Switch::trackSize() const
{
    switch (size_) {
    case ControlSize::mini:
        return { 26, 15 };
    case ControlSize::small:
        return { 32, 18 };
    case ControlSize::regular:
    case ControlSize::large:
        break;
    }
    return { 38, 22 };
}

Size Switch::intrinsicContentSize() const
{
    const Size t = trackSize();
    if (label_.empty())
        return t;
    const double scale = backingScaleFactor();
    const double labelWidth = std::ceil(labelLine(label_).width() * scale) / scale;
    return { t.width + labelWidth + 8, std::max(Font::systemFont(labelPointSize).lineHeight(), t.height) };
}

void Switch::drawContent(const Rect& rect, GraphicsContext& context)
{
    if (label_.empty())
        return;
    // Left-aligned and centred on a device pixel, never truncated: the
    // measured width leaves room for all of it.
    const double scale = backingScaleFactor();
    const Font font = Font::systemFont(labelPointSize);
    const double lineTop = std::round(scale * (rect.height() - font.lineHeight()) / 2) / scale;
    // A line is drawn from its baseline, the ascender below the line's top.
    labelLine(label_).draw(context, { 0, lineTop + font.ascender() });
}

void Switch::layout()
{
    ButtonBase::layout();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        const Size t = trackSize();
        const Rect b = bounds();
        track_->setFrame({ b.width() - t.width, std::floor((b.height() - t.height) / 2), t.width, t.height });
        track_->setCornerRadius(t.height / 2);
        const double side = t.height - 2 * knobInset;
        knob_->setBounds({ 0, 0, side, side });
        knob_->setCornerRadius(side / 2);
    });
    updateKnob(false);
}

void Switch::updateKnob(bool animated)
{
    const Transaction::Settings settings = stateChange(animated);
    effectiveAppearance().performAsCurrentDrawingAppearance([&] {
        Transaction::perform(settings, [&] {
            const Rect t = track_->bounds();
            const double k = t.height() - 2 * knobInset;
            const double x = isOn_ ? t.width() - knobInset - k / 2 : k / 2 + knobInset;
            knob_->setPosition({ x, t.height() / 2 });
            styleLayers();
        });
    });
}

void Switch::styleLayers()
{
    track_->setOpacity(effectivelyEnabled() ? 1.0 : disabledTrackOpacity);
    track_->setBackgroundColor(resolvedForLayer(isOn_ ? accentInk() : activeFill()));
    track_->setBorderColor(isOn_ ? Color::clear() : resolvedForLayer(strongHairline()));
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

View* Switch::hitTest(Point pointInSuperview)
{
    if (isHidden())
        return nullptr;
    const Point local = superview() ? convert(pointInSuperview, superview()) : pointInSuperview;
    const Rect t = track_->frame();
    // Clicks on the label fall through.
    return Path::roundedRect(t, t.height() / 2).contains(local, FillRule::Winding) ? this : nullptr;
}

void Switch::resetCursorRects()
{
    if (showsPointer && effectivelyEnabled())
        addCursorRect(track_->frame(), Cursor::PointingHand);
}

} // namespace quix::app::QuixKit
