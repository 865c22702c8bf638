#include "QuixKit/MenuButton.h"

#include "QuixKit/Palette.h"
#include "QuixKit/QuixMenu.h"

#include "Platform/UI/Accessibility.h"

#include <utility>

namespace quix::app::QuixKit {

namespace {

void describe(View& view, const std::string& label, const std::optional<std::string>& identifier,
    const std::string& help)
{
    AccessibilityProperties& a11y = view.accessibility();
    a11y.role = AccessibilityRole::MenuButton;
    a11y.label = label;
    if (identifier)
        a11y.identifier = *identifier;
    view.setToolTip(help.empty() ? label : help);
}

// The press action: holds the button weakly and asks for its entries only
// when it still exists.
template<typename Button>
std::function<void()> popUpOnPress(const std::shared_ptr<Button>& button)
{
    return [weak = std::weak_ptr<Button>(button)] {
        const auto self = weak.lock();
        if (self && self->entries())
            popUp(self->entries()(), *self);
    };
}

} // namespace

std::shared_ptr<MenuButton> MenuButton::make(std::string label, std::optional<std::string> icon,
    std::optional<std::string> identifier, std::string help, std::optional<double> maxLabelWidth,
    MenuEntries entries)
{
    auto button = std::make_shared<MenuButton>(Passkey {}, std::move(label), std::move(icon), std::move(identifier),
        std::move(help), maxLabelWidth, std::move(entries));
    button->onPress = popUpOnPress(button);
    return button;
}

MenuButton::MenuButton(Passkey, std::string label, std::optional<std::string> icon,
    std::optional<std::string> identifier, std::string help, std::optional<double> maxLabelWidth,
    MenuEntries entries)
    : PillFaceButton(std::move(label), std::move(icon), "chevron.down", false, true, 13, 12, 7)
    , entries_(std::move(entries))
    , help_(std::move(help))
{
    setMaxLabelWidth(maxLabelWidth);
    disabledOpacity = 0.35;
    describe(*this, this->label(), identifier, help_);
    updateAppearance(false);
}

void MenuButton::setLabel(std::string label)
{
    if (label == this->label())
        return;
    PillFaceButton::setLabel(std::move(label));
    accessibility().label = this->label();
    if (help_.empty())
        setToolTip(this->label());
}

const Color& MenuButton::iconColor() const
{
    return ink();
}

std::shared_ptr<MenuControl> MenuControl::make(std::string label, std::optional<std::string> identifier,
    std::string help, std::shared_ptr<View> faceView, std::function<void(bool hovering)> onHover,
    MenuEntries entries)
{
    auto control = std::make_shared<MenuControl>(Passkey {}, std::move(label), std::move(identifier), std::move(help),
        std::move(faceView), std::move(onHover), std::move(entries));
    control->onPress = popUpOnPress(control);
    return control;
}

MenuControl::MenuControl(Passkey, std::string label, std::optional<std::string> identifier, std::string help,
    std::shared_ptr<View> faceView, std::function<void(bool hovering)> onHover, MenuEntries entries)
    : ButtonBase(Rect {})
    , faceView_(std::move(faceView))
    , entries_(std::move(entries))
{
    pressScales = false;
    disabledOpacity = 0.35;
    addSubview(faceView_);
    faceView_->accessibility().isElement = false;
    this->onHover = std::move(onHover);
    describe(*this, label, identifier, help);
    updateAppearance(false);
}

Size MenuControl::intrinsicContentSize() const
{
    return faceView_->fittingSize();
}

void MenuControl::layout()
{
    ButtonBase::layout();
    faceView_->setFrame(bounds());
}

View* MenuControl::hitTest(Point pointInSuperview)
{
    if (isHidden())
        return nullptr;
    return frame().contains(pointInSuperview) ? this : nullptr;
}

void MenuControl::styleLayers()
{
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
    faceView_->setAlphaValue(effectivelyEnabled() ? 1 : disabledOpacity);
}

} // namespace quix::app::QuixKit
