#include "QuixKit/Chip.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

namespace {

constexpr double textPointSize = 11.5;
constexpr SymbolConfiguration iconConfiguration { 10, FontWeight::Semibold };
constexpr SymbolConfiguration glyphConfiguration { 9, FontWeight::Bold };
constexpr const char* glyphName = "xmark";
constexpr double iconGap = 5;
// What a missing remove glyph reserves, with its gap.
constexpr double missingGlyphRoom = 15;

// A symbol's drawn size: its alignment width, and its height less the same
// inset; a square of the point size when there is no such symbol.
Size symbolSize(const std::string& name, SymbolConfiguration configuration)
{
    const std::optional<SymbolImage> image = SymbolImage::named(name, configuration);
    if (!image)
        return { configuration.pointSize, configuration.pointSize };
    const Size whole = image->size();
    const double inset = whole.width - image->alignmentRect().width();
    return { whole.width - inset, whole.height - inset };
}

void drawSymbol(GraphicsContext& context, const std::string& name, SymbolConfiguration configuration,
    const Rect& rect, const Color& color)
{
    const std::optional<SymbolImage> image = SymbolImage::named(name, configuration);
    if (!image)
        return;
    const Size s = image->size();
    image->draw(context, { rect.midX() - s.width / 2, rect.midY() - s.height / 2, s.width, s.height }, color);
}

Line textLine(const std::string& text)
{
    return Line { text, Font::systemFont(textPointSize), ink(), 0, false };
}

Color layerColor(const Color& color, const Appearance& appearance)
{
    const ColorComponents c = color.resolved(appearance);
    return Color::srgb(c.red, c.green, c.blue, c.alpha);
}

} // namespace

// Holds the capsule under the buttons; clicks go to the chip or the buttons.
class Chip::Backdrop final : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] View* hitTest(Point) override { return nullptr; }
};

Chip::ChipButton::ChipButton(std::string text, std::optional<std::string> icon)
    : ButtonBase(Rect {})
    , text_(std::move(text))
    , icon_(std::move(icon))
{
    pressScales = false;
    accessibility().label = text_;
    updateAppearance(false);
}

Size Chip::ChipButton::iconSize() const
{
    return icon_ ? symbolSize(*icon_, iconConfiguration) : Size {};
}

Size Chip::ChipButton::contentSize() const
{
    const double scale = backingScaleFactor();
    const Line line = textLine(text_);
    double width = std::ceil(line.width() * scale) / scale;
    double height = Line::lineHeight(line.font);
    if (icon_) {
        const Size icon = iconSize();
        width += icon.width + iconGap;
        height = std::max(height, icon.height);
    }
    return { width, height };
}

void Chip::ChipButton::drawContent(const Rect& rect, GraphicsContext& context)
{
    double x = 0;
    if (icon_) {
        const Size icon = iconSize();
        drawSymbol(context, *icon_, iconConfiguration, { 0, 0, icon.width, rect.height() }, accentInk());
        x = icon.width + iconGap;
    }
    if (text_.empty())
        return;
    const double scale = backingScaleFactor();
    const Line line = textLine(text_);
    line.drawAtPoint(context, { x, std::round(scale * (rect.height() - Line::lineHeight(line.font)) / 2) / scale });
}

void Chip::ChipButton::styleLayers()
{
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

Chip::RemoveButton::RemoveButton()
    : ButtonBase(Rect {})
{
    pressScales = false;
    disabledOpacity = 0.5;
    setToolTip("Remove");
    updateAppearance(false);
}

Size Chip::RemoveButton::intrinsicContentSize() const
{
    return symbolSize(glyphName, glyphConfiguration);
}

void Chip::RemoveButton::drawContent(const Rect& rect, GraphicsContext& context)
{
    drawSymbol(context, glyphName, glyphConfiguration, rect, tertiaryInk());
}

void Chip::RemoveButton::styleLayers()
{
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

Chip::Chip(std::string text, std::optional<std::string> icon, std::optional<std::string> help,
    std::function<void()> onPress, std::function<void()> onRemove)
    : View(Rect {})
    , main_(std::make_shared<ChipButton>(text, std::move(icon)))
    , capsule_(std::make_shared<Layer>())
    , outline_(std::make_shared<Layer>())
    , backdrop_(std::make_shared<Backdrop>(Rect {}))
{
    main_->onPress = std::move(onPress);
    if (onRemove) {
        removeButton_ = std::make_shared<RemoveButton>();
        removeButton_->onPress = std::move(onRemove);
        removeButton_->accessibility().label = "Remove " + text;
    }
    setWantsLayer(true);
    // The platform draws a view's own sublayers over its subviews: the
    // capsule lives in a backdrop under the buttons, the outline above.
    capsule_->setCornerCurve(CornerCurve::Continuous);
    outline_->setCornerCurve(CornerCurve::Continuous);
    backdrop_->setWantsLayer(true);
    if (Layer* layer = backdrop_->layer())
        layer->addSublayer(capsule_);
    if (Layer* own = layer())
        own->addSublayer(outline_);
    addSubview(backdrop_);
    addSubview(main_);
    if (removeButton_)
        addSubview(removeButton_);
    setToolTip(help.value_or(text));
}

Size Chip::intrinsicContentSize() const
{
    const Size content = main_->contentSize();
    double width = content.width + 2 * horizontalPadding;
    if (removeButton_) {
        width += SymbolImage::named(glyphName, glyphConfiguration)
            ? removeButton_->intrinsicContentSize().width + removeGap
            : missingGlyphRoom;
    }
    return { width, content.height + 2 * verticalPadding };
}

void Chip::layout()
{
    View::layout();
    const Rect b = bounds();
    const Appearance appearance = effectiveAppearance();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        backdrop_->setFrame(b);
        capsule_->setFrame({ 0, 0, b.width(), b.height() });
        capsule_->setCornerRadius(b.height() / 2);
        capsule_->setBackgroundColor(layerColor(surface(), appearance));
        // Half a point outside the bounds on every side.
        outline_->setFrame(b.insetBy(-0.5, -0.5));
        outline_->setCornerRadius(b.height() / 2 + 0.5);
        outline_->setBorderWidth(1);
        outline_->setBorderColor(layerColor(strongHairline(), appearance));
    });
    const Size content = main_->contentSize();
    main_->setFrame({ horizontalPadding, verticalPadding, content.width, content.height });
    if (removeButton_) {
        const Size glyph = removeButton_->intrinsicContentSize();
        removeButton_->setFrame(
            { main_->frame().maxX() + removeGap, (b.height() - glyph.height) / 2, glyph.width, glyph.height });
    }
}

void Chip::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsLayout(true);
}

} // namespace quix::app::QuixKit
