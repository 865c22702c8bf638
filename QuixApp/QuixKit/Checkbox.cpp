#include "QuixKit/Checkbox.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/TextLine.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

namespace {

constexpr double boxSide = 14;
// The box and the gap before the label.
constexpr double labelX = 19;

TextLine labelLine(const std::string& label)
{
    TextAttributes attributes;
    attributes.font = Font::systemFont(13);
    attributes.foregroundColor = ink();
    return TextLine(AttributedString(label, attributes));
}

} // namespace

Checkbox::Checkbox(bool isOn, std::string label, std::function<void(bool)> onChange)
    : ButtonBase(Rect {})
    , onChange(std::move(onChange))
    , isOn_(isOn)
    , label_(std::move(label))
{
    pressScales = false;
    disabledOpacity = 0.225;
    this->onPress = [this] {
        setOn(!isOn_);
        if (this->onChange)
            this->onChange(isOn_);
    };
    AccessibilityProperties& a11y = accessibility();
    a11y.role = AccessibilityRole::CheckBox;
    a11y.label = label_;
    a11y.value = isOn_ ? "1" : "0";
}

void Checkbox::setOn(bool on)
{
    if (on == isOn_)
        return;
    isOn_ = on;
    accessibility().value = isOn_ ? "1" : "0";
    content().setNeedsDisplay();
}

void Checkbox::setLabel(std::string label)
{
    label_ = std::move(label);
    invalidateIntrinsicContentSize();
    content().setNeedsDisplay();
}

Size Checkbox::intrinsicContentSize() const
{
    const double lineHeight = Font::systemFont(13).lineHeight();
    if (label_.empty())
        return { boxSide, std::max(lineHeight, boxSide) };
    const double scale = backingScaleFactor();
    const double width = std::ceil(labelLine(label_).width() * scale) / scale;
    return { width + labelX, std::max(lineHeight, boxSide) };
}

void Checkbox::drawContent(const Rect& rect, GraphicsContext& context)
{
    const std::optional<SymbolImage> box
        = SymbolImage::named(isOn_ ? "checkmark.square.fill" : "square", { 13, FontWeight::Medium });
    const double boxY = (rect.height() - boxSide) / 2;
    if (box) {
        const Size s = box->size();
        box->draw(context, { (boxSide - s.width) / 2, boxY + (boxSide - s.height) / 2, s.width, s.height },
            isOn_ ? accentInk() : tertiaryInk());
    }
    if (label_.empty())
        return;
    const double scale = backingScaleFactor();
    const Font font = Font::systemFont(13);
    const double lineTop = std::round(scale * (rect.height() - font.lineHeight()) / 2) / scale;
    // A line is drawn from its baseline, the ascender below the line's top.
    labelLine(label_).draw(context, { labelX, lineTop + font.ascender() });
}

void Checkbox::styleLayers()
{
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

} // namespace quix::app::QuixKit
