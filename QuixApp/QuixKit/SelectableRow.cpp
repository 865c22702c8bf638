#include "QuixKit/SelectableRow.h"

#include "QuixKit/Controls.h"
#include "QuixKit/Fields.h"
#include "QuixKit/Palette.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quix::app::QuixKit {

namespace {

// The glide's spring: a response of 0.3 s with a damping ratio of 0.88.
constexpr double glideResponse = 0.3;
constexpr double glideDampingRatio = 0.88;
// The outline of a marked row that is not the selection.
constexpr double markedOutlineAlpha = 0.55;

Color layerColor(const Color& color, double alphaFactor = 1)
{
    const ColorComponents c = color.resolved();
    return Color::srgb(c.red, c.green, c.blue, c.alpha * alphaFactor);
}

} // namespace

std::shared_ptr<SelectableRow> SelectableRow::make(std::shared_ptr<View> content, bool selected, bool marked,
    bool showsPointer, std::shared_ptr<SelectionGlide> glide, std::function<void()> action,
    std::function<void()> doubleClick)
{
    auto row = std::make_shared<SelectableRow>(Passkey {}, std::move(content), selected, marked, showsPointer,
        std::move(glide), std::move(action), std::move(doubleClick));
    if (row->selected_ && row->glide_)
        row->glide_->selectedRow = row;
    return row;
}

SelectableRow::SelectableRow(Passkey, std::shared_ptr<View> content, bool selected, bool marked, bool showsPointer,
    std::shared_ptr<SelectionGlide> glide, std::function<void()> action, std::function<void()> doubleClick)
    : ButtonBase(Rect {})
    , doubleClick(std::move(doubleClick))
    , content_(std::move(content))
    , glide_(std::move(glide))
    , selected_(selected)
    , marked_(marked)
{
    this->showsPointer = showsPointer;
    onPress = std::move(action);
    pressScales = false;
    disabledOpacity = disabledAlpha;
    addSubview(content_);
    accessibility().label = accessibilityText(*content_);
    updateAppearance(false);
}

double SelectableRow::recencyTint(std::optional<int> position)
{
    if (!position)
        return 0;
    switch (*position) {
    case 0:
        return 1.0;
    case 1:
        return 0.75;
    case 2:
        return 0.5;
    case 3:
        return 0.3;
    case 4:
        return 0.15;
    default:
        return 0;
    }
}

bool SelectableRow::disabledByEnclosingRow(const View& view)
{
    for (const View* ancestor = view.superview(); ancestor != nullptr; ancestor = ancestor->superview()) {
        if (const auto* row = dynamic_cast<const SelectableRow*>(ancestor); row && !row->isEnabled())
            return true;
    }
    return false;
}

std::string SelectableRow::accessibilityText(const View& view)
{
    if (const auto* line = dynamic_cast<const TextLine*>(&view))
        return line->line().text;
    if (const auto* wrapped = dynamic_cast<const WrappedText*>(&view))
        return wrapped->text();
    if (const auto* field = dynamic_cast<const app::TextField*>(&view))
        return field->stringValue();
    std::string joined;
    for (const auto& subview : view.subviews()) {
        const std::string text = accessibilityText(*subview);
        if (text.empty())
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += text;
    }
    return joined;
}

void SelectableRow::setSelected(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    selectionChanged();
}

void SelectableRow::selectionChanged()
{
    std::shared_ptr<SelectableRow> previous;
    if (selected_ && glide_) {
        previous = glide_->selectedRow.lock();
        glide_->selectedRow = std::static_pointer_cast<SelectableRow>(shared_from_this());
    }
    if (previous && previous.get() != this && window() != nullptr && previous->window() == window()
        && superview() != nullptr) {
        const Rect inSuperview = previous->convertTo(previous->bounds(), superview());
        const Rect from = convert(inSuperview, superview());
        const Rect to = bounds();
        SpringAnimation glide("position");
        glide.mass = 1;
        glide.stiffness = std::pow(2 * std::numbers::pi / glideResponse, 2);
        glide.damping = 4 * std::numbers::pi * glideDampingRatio / glideResponse;
        glide.duration = glide.settlingDuration();
        glide.fromValue = Point { from.midX(), from.midY() };
        glide.toValue = Point { to.midX(), to.midY() };
        fill().addAnimation(glide, glideAnimationKey);
    }
    updateAppearance(true);
}

void SelectableRow::setMarked(bool marked)
{
    marked_ = marked;
    updateAppearance(true);
}

void SelectableRow::setRecencyTint(double tint)
{
    if (tint == recencyTint_)
        return;
    recencyTint_ = tint;
    updateAppearance(true);
}

void SelectableRow::prepareForReuse()
{
    if (glide_ && glide_->selectedRow.lock().get() == this)
        glide_->selectedRow.reset();
    setSelected(false);
    fill().removeAnimation(glideAnimationKey);
}

void SelectableRow::setEnabled(bool enabled)
{
    const bool changed = enabled != isEnabled();
    ButtonBase::setEnabled(enabled);
    if (changed)
        enabledChanged();
}

void SelectableRow::enabledChanged()
{
    content_->setAlphaValue(isEnabled() ? 1 : disabledAlpha);
    for (Control* control : controls(*content_)) {
        if (auto* button = dynamic_cast<ButtonBase*>(control))
            button->updateAppearance(false);
    }
    refreshFieldAccessibility(*content_);
    if (isEnabled() || window() == nullptr)
        return;
    // Typing cannot go on in a disabled row.
    auto* focused = dynamic_cast<View*>(window()->firstResponder());
    if (focused == nullptr)
        return;
    bool inside = focused == content_.get() || focused->isDescendantOf(*content_);
    if (const auto* editor = dynamic_cast<TextView*>(focused); !inside && editor != nullptr) {
        const auto* delegateView = dynamic_cast<const View*>(editor->delegate());
        inside = delegateView != nullptr && (delegateView == content_.get() || delegateView->isDescendantOf(*content_));
    }
    if (inside)
        window()->makeFirstResponder(nullptr);
}

double SelectableRow::cornerRadius(Size) const
{
    return highlightCornerRadius;
}

Size SelectableRow::intrinsicContentSize() const
{
    return { noIntrinsicMetric, content_->fittingSize().height + contentInsets.top + contentInsets.bottom };
}

double SelectableRow::heightForWidth(double width) const
{
    return fittingHeight(*content_, width - contentInsets.left - contentInsets.right) + contentInsets.top
        + contentInsets.bottom;
}

void SelectableRow::layout()
{
    ButtonBase::layout();
    const Rect b = bounds();
    content_->setFrame({ b.minX() + contentInsets.left, b.minY() + contentInsets.top,
        std::max(0.0, b.width() - contentInsets.left - contentInsets.right),
        std::max(0.0, b.height() - contentInsets.top - contentInsets.bottom) });
}

View* SelectableRow::hitTest(Point pointInSuperview)
{
    if (isEnabled()) {
        View* hit = app::Button::hitTest(pointInSuperview);
        if (hit != nullptr && hit != this && hit != content_.get()) {
            if (const auto* control = dynamic_cast<const Control*>(hit); control && control->isEnabled())
                return hit;
        }
    }
    if (!frame().contains(pointInSuperview))
        return nullptr;
    const Point local = superview() ? convert(pointInSuperview, superview()) : pointInSuperview;
    return Path::roundedRect(bounds(), highlightCornerRadius).contains(local, FillRule::Winding) ? this : nullptr;
}

void SelectableRow::mouseDown(const Event& event)
{
    pressClickCount_ = event.clickCount();
    ButtonBase::mouseDown(event);
    // A press that did not start (a disabled row) ends here.
    if (!isTrackingMouse())
        runDoubleClickIfAsked();
}

void SelectableRow::mouseUp(const Event& event)
{
    // The click action may release the row.
    const std::shared_ptr<View> keepAlive = weak_from_this().lock();
    ButtonBase::mouseUp(event);
    runDoubleClickIfAsked();
}

void SelectableRow::runDoubleClickIfAsked()
{
    const std::optional<int> clicks = std::exchange(pressClickCount_, std::nullopt);
    if (clicks == 2 && doubleClick) {
        const auto action = doubleClick;
        action();
    }
}

void SelectableRow::styleLayers()
{
    if (selected_)
        fill().setBackgroundColor(layerColor(accentWash()));
    else if (marked_ || isHovering())
        fill().setBackgroundColor(layerColor(quietFill()));
    else if (recencyTint_ > 0)
        fill().setBackgroundColor(layerColor(accentWash(), std::min(recencyTint_, 1.0)));
    else
        fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(marked_ && !selected_ ? layerColor(accentInk(), markedOutlineAlpha) : Color::clear());
}

} // namespace quix::app::QuixKit
