#include "QuixKit/Badge.h"

#include "QuixKit/IconBadge.h"
#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/TextLine.h"

#include <cmath>

namespace quix::app::QuixKit {

namespace {

constexpr double spinnerSide = 9;
constexpr double dotSide = 6;
constexpr double gap = 5;
constexpr SymbolConfiguration iconConfiguration { 10, FontWeight::Semibold };

Font textFont()
{
    return Font::systemFont(10.5, FontWeight::Medium);
}

AttributedString styled(std::string_view text, const Font& font, std::optional<Color> color = std::nullopt)
{
    TextAttributes attributes;
    attributes.font = font;
    attributes.foregroundColor = std::move(color);
    return AttributedString(text, attributes);
}

Size iconSize(const std::string& name)
{
    // An unknown symbol still keeps its room.
    const std::optional<SymbolImage> image = SymbolImage::named(name, iconConfiguration);
    return image ? image->size() : Size { 10, 10 };
}

Color resolvedIn(const Color& color, const Appearance& appearance, double alphaFactor = 1)
{
    const ColorComponents c = color.resolved(appearance);
    return Color::srgb(c.red, c.green, c.blue, c.alpha * alphaFactor);
}

} // namespace

Badge::Badge(std::string text, QuixTone tone, std::optional<std::string> icon, bool dot, bool spinning)
    : text_(std::move(text))
    , tone_(tone)
    , icon_(std::move(icon))
    , dot_(dot)
    , spinning_(spinning)
{
    setWantsLayer(true);
    layer()->setCornerCurve(CornerCurve::Continuous);
    AccessibilityProperties& properties = accessibility();
    properties.isElement = true;
    properties.role = AccessibilityRole::StaticText;
    properties.label = text_;
    updateSpinner();
}

void Badge::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    accessibility().label = text_;
    sizeDidChange(*this);
}

void Badge::setTone(QuixTone tone)
{
    tone_ = tone;
    setNeedsDisplay();
    setNeedsLayout(true);
}

void Badge::setIcon(std::optional<std::string> icon)
{
    icon_ = std::move(icon);
    contentChanged();
}

void Badge::setDot(bool dot)
{
    dot_ = dot;
    contentChanged();
}

void Badge::setSpinning(bool spinning)
{
    spinning_ = spinning;
    updateSpinner();
}

void Badge::setCompact(bool compact)
{
    if (compact == compact_)
        return;
    compact_ = compact;
    contentChanged();
}

void Badge::setMaximumWidth(double width)
{
    if (width == maximumWidth_)
        return;
    maximumWidth_ = width;
    contentChanged();
}

void Badge::contentChanged()
{
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Badge::updateSpinner()
{
    if (spinning_ && !spinner_) {
        spinner_ = std::make_shared<QuixSpinnerView>(Rect(0, 0, spinnerSide, spinnerSide));
        spinner_->setTurning(true, 1.4);
        addSubview(spinner_);
    } else if (!spinning_ && spinner_) {
        spinner_->removeFromSuperview();
        spinner_.reset();
    }
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    setNeedsDisplay();
}

double Badge::horizontalPadding() const
{
    if (text_.empty() || compact_)
        return 6;
    return 8;
}

double Badge::scale() const
{
    return backingScaleFactor();
}

std::vector<Badge::Part> Badge::parts() const
{
    std::vector<Part> parts;
    // The spinner takes the dot's place.
    if (spinning_)
        parts.push_back({ spinnerSide, spinnerSide });
    else if (dot_)
        parts.push_back({ dotSide, dotSide });
    if (icon_) {
        const Size size = iconSize(*icon_);
        parts.push_back({ size.width, size.height });
    }
    if (!text_.empty()) {
        const Font font = textFont();
        const TextLine line(styled(text_, font));
        const double s = scale();
        parts.push_back({ std::ceil(line.width() * s) / s, font.lineHeight() });
    }
    return parts;
}

double Badge::contentWidth() const
{
    const std::vector<Part> all = parts();
    double width = 2 * horizontalPadding();
    for (const Part& part : all)
        width += part.width;
    if (all.size() > 1)
        width += gap * static_cast<double>(all.size() - 1);
    return width;
}

Size Badge::intrinsicContentSize() const
{
    double tallest = 0;
    for (const Part& part : parts())
        tallest = std::max(tallest, part.height);
    return { std::min(maximumWidth_, contentWidth()), tallest + (compact_ ? 3 : 7) };
}

void Badge::layout()
{
    View::layout();
    const Rect bounds = this->bounds();
    const Appearance appearance = effectiveAppearance();
    layer()->setCornerRadius(bounds.size.height / 2);
    // The neutral tone gets the faint hover fill rather than a tint of its ink.
    layer()->setBackgroundColor(tone_ == QuixTone::neutral ? resolvedIn(quietFill(), appearance)
                                                           : resolvedIn(badgeInk(tone_), appearance, 0.13));
    if (spinner_)
        spinner_->setFrame({ horizontalPadding(), (bounds.size.height - spinnerSide) / 2, spinnerSide, spinnerSide });
}

void Badge::draw(const Rect&, GraphicsContext& context)
{
    const Rect bounds = this->bounds();
    const double padding = horizontalPadding();
    const double inset = compact_ ? 1.5 : 3.5;
    const Rect content { 0, inset, bounds.size.width, bounds.size.height - (compact_ ? 3 : 7) };
    const Color ink = resolvedIn(badgeInk(tone_), effectiveAppearance());
    double x = padding;
    if (spinning_) {
        x += 14;
    } else if (dot_) {
        context.setFillColor(ink);
        context.fill(Path::ellipse({ x, content.origin.y + content.size.height / 2 - 3, 6, 6 }));
        x += 11;
    }
    if (icon_) {
        const Size size = iconSize(*icon_);
        if (const std::optional<SymbolImage> image = SymbolImage::named(*icon_, iconConfiguration)) {
            const Rect slot { x, content.origin.y, size.width, content.size.height };
            image->draw(context, { slot.origin.x, slot.origin.y + (slot.size.height - size.height) / 2, size.width, size.height }, ink);
        }
        x += size.width + gap;
    }
    if (text_.empty())
        return;
    const Font font = textFont();
    const double s = scale();
    const double lineHeight = font.lineHeight();
    const TextLine line(styled(text_, font, ink));
    const double y = content.origin.y + std::round(s * (content.size.height - lineHeight) / 2) / s;
    const double baseline = y + font.ascender();
    const double width = std::ceil(line.width() * s) / s;
    // Half a point of slack keeps a text that fits from being cut.
    if (x + width > bounds.size.width - padding + 0.5) {
        const double room = std::max(bounds.size.width - padding - x, 0.0);
        const AttributedString token = styled("\u2026", font, ink);
        if (const std::optional<TextLine> cut = line.truncated(room, TruncationType::End, token))
            cut->draw(context, { x, baseline });
        return;
    }
    line.draw(context, { x, baseline });
}

void Badge::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsLayout(true);
    setNeedsDisplay();
}

} // namespace quix::app::QuixKit
