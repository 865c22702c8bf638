#include "QuixKit/Buttons.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/TextLine.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

Color resolvedForLayer(const Color& color)
{
    return color.fixed();
}

Button::Button(
    std::string title, Style style, bool compact, std::optional<std::string> symbol, std::function<void()> onPress)
    : ButtonBase(Rect {})
    , style_(style)
    , compact_(compact)
    , symbol_(std::move(symbol))
{
    app::Button::setTitle(std::move(title));
    this->onPress = std::move(onPress);
    // The title is what is spoken.
    accessibility().label.clear();
    refresh();
}

void Button::setTitle(std::string title)
{
    if (title == this->title())
        return;
    app::Button::setTitle(std::move(title));
    refresh();
}

void Button::setStyle(Style style)
{
    if (style == style_)
        return;
    style_ = style;
    refresh();
}

void Button::setSymbol(std::optional<std::string> symbol)
{
    if (symbol == symbol_)
        return;
    symbol_ = std::move(symbol);
    refresh();
}

void Button::setSymbolTrailing(bool trailing)
{
    if (trailing == symbolTrailing_)
        return;
    symbolTrailing_ = trailing;
    refresh();
}

void Button::refresh()
{
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    content().setNeedsDisplay();
    updateAppearance(false);
}

Font Button::font() const
{
    switch (style_) {
    case Style::primary:
        return Font::systemFont(compact_ ? 12 : 13, FontWeight::Semibold);
    case Style::secondary:
        return Font::systemFont(compact_ ? 12 : 13, FontWeight::Medium);
    case Style::ghost:
    case Style::ghostDanger:
        return Font::systemFont(12.5, FontWeight::Medium);
    case Style::danger:
        break;
    }
    return Font::systemFont(12, FontWeight::Semibold);
}

Size Button::padding() const
{
    switch (style_) {
    case Style::primary:
        return compact_ ? Size { 12, 6 } : Size { 16, 8 };
    case Style::secondary:
        return compact_ ? Size { 11, 5 } : Size { 14, 7 };
    case Style::ghost:
    case Style::ghostDanger:
        return { 10, 6 };
    case Style::danger:
        break;
    }
    return { 12, 6 };
}

const Color& Button::textColor() const
{
    switch (style_) {
    case Style::primary:
        return onAccentInk();
    case Style::secondary:
        return ink();
    case Style::ghost:
        return secondaryInk();
    case Style::ghostDanger:
    case Style::danger:
        break;
    }
    return danger();
}

TextLine Button::titleLine() const
{
    TextAttributes attributes;
    attributes.font = font();
    attributes.foregroundColor = textColor();
    return TextLine(AttributedString(title(), attributes));
}

bool Button::isChevronOnly() const
{
    return style_ == Style::ghost && title().empty() && symbol_
        && (*symbol_ == "chevron.up" || *symbol_ == "chevron.down");
}

double Button::gap() const
{
    if (title().empty())
        return 0;
    return symbolTrailing_ ? 4 : 8;
}

Size Button::symbolSize() const
{
    const Font f = font();
    const std::optional<SymbolImage> image
        = SymbolImage::named(*symbol_, { f.pointSize(), f.weight() });
    // A name no symbol has still reserves its room.
    return image ? image->size() : Size { f.pointSize(), f.pointSize() };
}

double Button::roundedTextWidth() const
{
    if (title().empty())
        return 0;
    const double scale = backingScaleFactor();
    const TextLine line = titleLine();
    return std::ceil(line.width() * scale) / scale;
}

Size Button::contentSize() const
{
    const double textHeight = title().empty() ? 0 : font().lineHeight();
    const double textWidth = roundedTextWidth();
    if (!symbol_)
        return { textWidth, textHeight };
    const Size s = symbolSize();
    if (!title().empty())
        return { s.width + textWidth + gap(), std::max(textHeight, s.height) };
    return { s.width, isChevronOnly() ? 8.5 : s.height };
}

Size Button::intrinsicContentSize() const
{
    const Size content = contentSize();
    const Size pad = padding();
    return { content.width + pad.width * 2, content.height + pad.height * 2 };
}

void Button::drawContent(const Rect& rect, GraphicsContext& context)
{
    const double scale = backingScaleFactor();
    const Size c = contentSize();
    // Half away from zero, to whole backing pixels.
    const double x = std::round((rect.width() - c.width) / 2 * scale) / scale;
    const double y = std::round((rect.height() - c.height) / 2 * scale) / scale;
    const Font f = font();
    double titleX = x;
    double titleY = y;
    if (symbol_) {
        const Size s = symbolSize();
        const double symbolX = symbolTrailing_ && !title().empty() ? x + roundedTextWidth() + gap() : x;
        if (const std::optional<SymbolImage> image = SymbolImage::named(*symbol_, { f.pointSize(), f.weight() })) {
            const Rect box { symbolX, isChevronOnly() ? y - 0.5 : y, s.width, c.height };
            const Size is = image->size();
            image->draw(context, { box.midX() - is.width / 2, box.midY() - is.height / 2, is.width, is.height },
                textColor());
        }
        if (!symbolTrailing_)
            titleX = x + s.width + gap();
        titleY = y + (c.height - (title().empty() ? 0 : f.lineHeight())) / 2;
    }
    if (title().empty())
        return;
    // `titleY` is the line's top; a line is drawn from its baseline.
    titleLine().draw(context, { titleX, titleY + f.ascender() });
}

void Button::styleLayers()
{
    const bool pressed = isPressed();
    const bool hovering = isHovering();
    const Color clear = Color::clear();
    switch (style_) {
    case Style::primary:
        fill().setBackgroundColor(resolvedForLayer(accent()));
        shade().setBackgroundColor(Color::black().withAlphaComponent(pressed ? 0.1 : hovering ? 0.05 : 0));
        stroke().setBorderColor(clear);
        shadowLayer().setShadowColor(resolvedForLayer(accent()));
        shadowLayer().setShadowOpacity(0.22);
        shadowLayer().setShadowRadius(5 * shadowRadiusScale);
        shadowLayer().setShadowOffset({ 0, 2 });
        return;
    case Style::secondary:
        fill().setBackgroundColor(resolvedForLayer(pressed || hovering ? activeFill() : quietFill()));
        stroke().setBorderColor(resolvedForLayer(hairline()));
        break;
    case Style::ghost:
    case Style::ghostDanger:
        fill().setBackgroundColor(pressed ? resolvedForLayer(activeFill())
                : hovering                ? resolvedForLayer(quietFill())
                                          : clear);
        stroke().setBorderColor(clear);
        break;
    case Style::danger:
        fill().setBackgroundColor(resolvedForLayer(danger()).withAlphaComponent(pressed ? 0.22 : hovering ? 0.17 : 0.12));
        stroke().setBorderColor(clear);
        break;
    }
    shadowLayer().setShadowOpacity(0);
}

IconButton::IconButton(std::string symbol, std::string label, QuixTone tone, bool filled,
    std::optional<std::string> spokenLabel, double size, std::function<void()> onPress)
    : ButtonBase(Rect { 0, 0, size, size })
    , label(std::move(label))
    , spokenLabel(std::move(spokenLabel))
    , symbol_(std::move(symbol))
    , tone_(tone)
    , size_(size)
    , filled_(filled)
{
    disabledOpacity = 0.175;
    pressScales = false;
    circularCorners = true;
    this->onPress = std::move(onPress);
    updateLabels();
}

void IconButton::updateLabels()
{
    setToolTip(label);
    accessibility().label = spokenLabel ? *spokenLabel : label;
}

void IconButton::setSymbol(std::string symbol)
{
    if (symbol == symbol_)
        return;
    symbol_ = std::move(symbol);
    content().setNeedsDisplay();
}

void IconButton::setTone(QuixTone tone)
{
    if (tone == tone_)
        return;
    tone_ = tone;
    content().setNeedsDisplay();
}

const Color& IconButton::toneColor() const
{
    return toneInk(tone_, secondaryInk());
}

void IconButton::drawContent(const Rect& rect, GraphicsContext& context)
{
    const double pointSize = size_ * 0.46;
    const std::optional<SymbolImage> image = SymbolImage::named(symbol_, { pointSize, FontWeight::Medium });
    if (!image)
        return;
    const Size s = image->size();
    image->draw(context, { rect.midX() - s.width / 2, rect.midY() - s.height / 2, s.width, s.height }, toneColor());
}

void IconButton::styleLayers()
{
    fill().setBackgroundColor(filled_ || isHovering() ? resolvedForLayer(activeFill()) : Color::clear());
    stroke().setBorderColor(Color::clear());
}

} // namespace quix::app::QuixKit
