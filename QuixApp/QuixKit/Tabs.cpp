#include "QuixKit/Tabs.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quix::app::QuixKit {

namespace {

constexpr double titlePointSize = 12;
// The tab is this much taller than its title's line, half above.
constexpr double titleVerticalRoom = 10;
// The glide's spring: a response of 0.3 s with a damping ratio of 0.88.
constexpr double glideResponse = 0.3;
constexpr double glideDampingRatio = 0.88;

Font titleFont()
{
    return Font::systemFont(titlePointSize, FontWeight::Medium);
}

Color layerColor(const Color& color, const Appearance& appearance)
{
    const ColorComponents c = color.resolved(appearance);
    return Color::srgb(c.red, c.green, c.blue, c.alpha);
}

Rect frameOf(const LayerState& state)
{
    return { state.position.x - state.bounds.width() * state.anchorPoint.x,
        state.position.y - state.bounds.height() * state.anchorPoint.y, state.bounds.width(), state.bounds.height() };
}

SpringAnimation glide(const char* keyPath, AnimationValue from, AnimationValue to)
{
    SpringAnimation spring(keyPath);
    spring.mass = 1;
    spring.stiffness = std::pow(2 * std::numbers::pi / glideResponse, 2);
    spring.damping = 4 * std::numbers::pi * glideDampingRatio / glideResponse;
    spring.duration = spring.settlingDuration();
    spring.fromValue = std::move(from);
    spring.toValue = std::move(to);
    return spring;
}

} // namespace

// Holds the well and the highlight under the tabs; clicks go to the tabs or
// the control.
class TabsBase::Backdrop final : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] View* hitTest(Point) override { return nullptr; }
};

Tab::Tab(std::string title, bool keyboardFocusable, double horizontalPadding)
    : ButtonBase(Rect {})
    , horizontalPadding_(horizontalPadding)
    , keyboardFocusable_(keyboardFocusable)
{
    app::Button::setTitle(title);
    accessibility().label = std::move(title);
    pressScales = false;
    updateAppearance(false);
}

void Tab::setTitle(std::string title)
{
    if (title == this->title())
        return;
    app::Button::setTitle(std::move(title));
    invalidateMeasurement();
    content().setNeedsDisplay();
}

void Tab::setChosen(bool chosen)
{
    if (chosen == chosen_)
        return;
    chosen_ = chosen;
    content().setNeedsDisplay();
}

void Tab::invalidateMeasurement()
{
    measuredSize_.reset();
    invalidateIntrinsicContentSize();
    if (View* control = superview()) {
        control->invalidateIntrinsicContentSize();
        control->setNeedsLayout(true);
    }
}

TextLine Tab::titleLine() const
{
    TextAttributes attributes;
    attributes.font = titleFont();
    attributes.foregroundColor = chosen_ ? ink() : secondaryInk();
    return TextLine(AttributedString(title(), attributes));
}

Size Tab::intrinsicContentSize() const
{
    const double scale = backingScaleFactor();
    if (measuredSize_ && measuredSize_->first == scale)
        return measuredSize_->second;
    ++textMeasurements_;
    const Size size { std::ceil(titleLine().width() * scale) / scale + 2 * horizontalPadding_,
        titleFont().lineHeight() + titleVerticalRoom };
    measuredSize_ = { scale, size };
    return size;
}

bool Tab::acceptsFirstResponder() const
{
    if (keyboardFocusable_)
        return effectivelyEnabled();
    return ButtonBase::acceptsFirstResponder();
}

bool Tab::canBecomeKeyView() const
{
    if (keyboardFocusable_)
        return effectivelyEnabled() && !isHiddenOrHasHiddenAncestor();
    return ButtonBase::canBecomeKeyView();
}

void Tab::drawContent(const Rect&, GraphicsContext& context)
{
    // Never truncated: the tab is as wide as its title.
    titleLine().draw(context, { horizontalPadding_, titleVerticalRoom / 2 + titleFont().ascender() });
}

void Tab::styleLayers()
{
    // The selection shows through the control's highlight and the title's
    // colour only.
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

TabsBase::TabsBase(bool keyboardFocusable, double horizontalPadding, std::optional<std::string> accessibilityName)
    : View(Rect {})
    , well_(std::make_shared<Layer>())
    , highlight_(std::make_shared<Layer>())
    , backdrop_(std::make_shared<Backdrop>(Rect {}))
    , horizontalPadding_(horizontalPadding)
    , keyboardFocusable_(keyboardFocusable)
{
    setWantsLayer(true);
    well_->setCornerCurve(CornerCurve::Continuous);
    highlight_->setCornerCurve(CornerCurve::Continuous);
    highlight_->setShadowOpacity(1);
    highlight_->setShadowRadius(3 * shadowRadiusScale);
    highlight_->setShadowOffset({ 0, 1 });
    highlight_->setHidden(true);
    // The platform draws a view's own sublayers over its subviews: the well
    // and the highlight live in a backdrop view below every tab.
    backdrop_->setWantsLayer(true);
    if (Layer* layer = backdrop_->layer()) {
        layer->addSublayer(well_);
        layer->addSublayer(highlight_);
    }
    addSubview(backdrop_);
    setAccessibilityName(std::move(accessibilityName));
}

void TabsBase::setAccessibilityName(std::optional<std::string> name)
{
    accessibilityName_ = std::move(name);
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = accessibilityName_.has_value();
    a11y.role = accessibilityName_ ? AccessibilityRole::Group : AccessibilityRole::Unknown;
    a11y.label = accessibilityName_.value_or("");
}

std::shared_ptr<Tab> TabsBase::addTab(const std::string& title)
{
    auto tab = std::make_shared<Tab>(title, keyboardFocusable_, horizontalPadding_);
    addSubview(tab);
    return tab;
}

void TabsBase::setButtons(std::vector<std::shared_ptr<Tab>> buttons, const std::vector<std::shared_ptr<Tab>>& dropped)
{
    for (const auto& tab : dropped)
        tab->removeFromSuperview();
    buttons_ = std::move(buttons);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    showSelection(selectedIndex(), false);
}

void TabsBase::showSelection(std::optional<std::size_t> index, bool animated)
{
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setChosen(index == i);
    if (!index || *index >= buttons_.size()) {
        highlight_->setHidden(true);
        return;
    }
    highlight_->setHidden(false);
    const Rect target = buttons_[*index]->frame();
    if (animated && !highlight_->frame().isEmpty()) {
        const Rect start = highlight_->hasAnimations() ? frameOf(highlight_->presentation()) : highlight_->frame();
        setHighlightFrame(target);
        // Under their key paths: a newer glide replaces an older one.
        highlight_->addAnimation(glide(positionKey, Point { start.midX(), start.midY() },
                                     Point { target.midX(), target.midY() }),
            positionKey);
        highlight_->addAnimation(glide(sizeKey, start.size, target.size), sizeKey);
        return;
    }
    setHighlightFrame(target);
}

void TabsBase::setHighlightFrame(const Rect& rect)
{
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        highlight_->setFrame(rect);
        highlight_->setCornerRadius(rect.height() / 2);
    });
}

Size TabsBase::intrinsicContentSize() const
{
    double width = 0;
    double height = 0;
    for (const auto& tab : buttons_) {
        const Size size = tab->intrinsicContentSize();
        width += size.width;
        height = std::max(height, size.height);
    }
    const double gaps = buttons_.size() < 2 ? 0 : static_cast<double>(buttons_.size() - 1);
    return { width + spacing * gaps + 2 * inset, height + 2 * inset };
}

void TabsBase::layout()
{
    View::layout();
    double x = inset;
    for (const auto& tab : buttons_) {
        const Size size = tab->intrinsicContentSize();
        tab->setFrame({ x, inset, size.width, size.height });
        x += size.width + spacing;
    }
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        const Rect b = bounds();
        backdrop_->setFrame(b);
        well_->setFrame({ 0, 0, b.width(), b.height() });
        well_->setCornerRadius(b.height() / 2);
    });
    showSelection(selectedIndex(), false);
    updateLayer();
}

void TabsBase::updateLayer()
{
    const Appearance appearance = effectiveAppearance();
    well_->setBackgroundColor(layerColor(activeFill(), appearance));
    highlight_->setBackgroundColor(layerColor(surface(), appearance));
    highlight_->setShadowColor(layerColor(shadow(), appearance));
}

void TabsBase::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsDisplay();
}

} // namespace quix::app::QuixKit
