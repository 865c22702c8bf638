#include "QuixKit/Figures.h"

#include "QuixKit/Palette.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::app::QuixKit {

namespace {

constexpr std::size_t noLineLimit = std::numeric_limits<std::size_t>::max();

std::string joined(std::initializer_list<const std::optional<std::string>*> parts)
{
    std::string text;
    for (const auto* part : parts) {
        if (!part->has_value())
            continue;
        if (!text.empty())
            text += ", ";
        text += **part;
    }
    return text;
}

double rounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

} // namespace

// MARK: Stat tile

namespace {

constexpr SymbolConfiguration tileSymbol { 10.5, FontWeight::Semibold };
// Where the title starts after a symbol that cannot be made.
constexpr double missingSymbolRoom = 16.5;

Font tileCaptionFont()
{
    return Font::systemFont(11.5);
}

} // namespace

StatTileContent::StatTileContent(std::string title, std::string value, std::optional<std::string> caption,
    std::optional<std::string> symbol, QuixTone tone)
    : View(Rect {})
    , title_(std::move(title))
    , value_(std::move(value))
    , caption_(std::move(caption))
    , symbol_(std::move(symbol))
    , tone_(tone)
{
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::Group;
    const std::optional<std::string> title_text = title_;
    const std::optional<std::string> value_text = value_;
    a11y.label = joined({ &title_text, &value_text, &caption_ });
}

Line StatTileContent::titleLine() const
{
    return Line { title_, Font::systemFont(10.5, FontWeight::Medium), secondaryInk(), 0.5, true };
}

Line StatTileContent::valueLine() const
{
    return Line { value_, Font::monospacedDigitSystemFont(20, FontWeight::Semibold), ink(), 0, false };
}

double StatTileContent::captionHeight(double width) const
{
    if (!caption_)
        return 0;
    const Font font = tileCaptionFont();
    if (width > 0 && wrapText(*caption_, font, width).size() > 1)
        return 2 * std::ceil(font.ascender() - font.descender() + font.leading());
    return 2 * Line::lineHeight(font);
}

double StatTileContent::heightForWidth(double width) const
{
    const double value = Line::lineHeight(fittedLine(valueLine(), width, valueMinimumScale).font);
    double height = Line::lineHeight(titleLine().font) + gap + value;
    if (caption_)
        height += captionHeight(width) + gap;
    return height;
}

Size StatTileContent::intrinsicContentSize() const
{
    return { noIntrinsicMetric, heightForWidth(bounds().width()) };
}

void StatTileContent::draw(const Rect&, GraphicsContext& context)
{
    const double width = bounds().width();
    const Line title = titleLine();
    const double titleHeight = Line::lineHeight(title.font);
    double x = 0;
    if (symbol_) {
        const std::optional<SymbolImage> image = SymbolImage::named(*symbol_, tileSymbol);
        if (image) {
            const Size s = image->size();
            const double symbolWidth = image->alignmentRect().width();
            image->draw(context,
                { symbolWidth / 2 - s.width / 2, titleHeight / 2 - s.height / 2, s.width, s.height }, toneInk(tone_, secondaryInk()));
            x = symbolWidth + gap;
        } else {
            x = missingSymbolRoom;
        }
    }
    title.draw(context, { x, 0, width - x, titleHeight }, TruncationType::End);

    const Line value = fittedLine(valueLine(), width, valueMinimumScale);
    const double valueTop = titleHeight + gap;
    const double valueHeight = Line::lineHeight(value.font);
    value.draw(context, { 0, valueTop, width, valueHeight }, TruncationType::End);
    if (!caption_)
        return;

    // At most two lines; a longer caption ends its second line with "…".
    const Font font = tileCaptionFont();
    const double lineHeight = Line::lineHeight(font);
    const std::vector<std::string> lines = wrappedLines(*caption_, font, width);
    std::vector<std::string> shown(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(lines.size(), 2)));
    if (lines.size() > 2) {
        const std::vector<TextRange> ranges = wrapText(*caption_, font, width);
        const std::u16string units = AttributedString(*caption_).utf16();
        std::string rest = AttributedString(units.substr(ranges[1].location)).string();
        std::replace(rest.begin(), rest.end(), '\n', ' ');
        shown[1] = rest;
    }
    const double captionTop = valueTop + valueHeight + gap;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].empty())
            continue;
        Line { shown[i], font, tertiaryInk() }.draw(
            context, { 0, captionTop + static_cast<double>(i) * lineHeight, width, lineHeight }, TruncationType::End);
    }
}

void StatTileContent::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    setNeedsDisplay();
}

std::shared_ptr<Box> statTile(std::string title, std::string value, std::optional<std::string> caption,
    std::optional<std::string> symbol, QuixTone tone)
{
    constexpr double tileRadius = 14;
    constexpr double tilePadding = 12;
    auto content = std::make_shared<StatTileContent>(
        std::move(title), std::move(value), std::move(caption), std::move(symbol), tone);
    return std::make_shared<Box>(std::move(content), EdgeInsets { tilePadding, tilePadding, tilePadding, tilePadding },
        surface(), hairline(), tileRadius);
}

// MARK: Figure

namespace {

constexpr double figureGap = 2;
// The width a figure is measured at before it has one.
constexpr double figureFallbackWidth = 200;

Font figureTitleFont()
{
    return Font::systemFont(11.5);
}

Font figureCaptionFont()
{
    return Font::systemFont(10.5, FontWeight::Medium);
}

} // namespace

Figure::Figure(std::string value, std::string title, std::optional<std::string> caption, bool partial, bool large,
    bool warning)
    : View(Rect {})
    , value_(std::move(value))
    , title_(std::move(title))
    , caption_(std::move(caption))
    , partial_(partial)
    , large_(large)
    , warning_(warning)
{
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::Group;
    const std::optional<std::string> value_text = value_;
    const std::optional<std::string> title_text = title_;
    a11y.label = joined({ &value_text, &title_text, &caption_ });
}

Line Figure::valueLine() const
{
    return Line { value_, Font::systemFont(large_ ? 21 : 15, FontWeight::Semibold), warning_ ? warning() : ink(), 0,
        false };
}

double Figure::heightForWidth(double width) const
{
    double height = Line::lineHeight(valueLine().font) + figureGap + Line::lineHeight(figureTitleFont());
    if (caption_) {
        const Font font = figureCaptionFont();
        height += static_cast<double>(wrappedLines(*caption_, font, width).size()) * Line::lineHeight(font)
            + figureGap;
    }
    return height;
}

Size Figure::intrinsicContentSize() const
{
    const double width = bounds().width();
    return { noIntrinsicMetric, heightForWidth(width > 0 ? width : figureFallbackWidth) };
}

void Figure::draw(const Rect&, GraphicsContext& context)
{
    const double width = bounds().width();
    const Line value = valueLine();
    const double valueHeight = Line::lineHeight(value.font);
    drawFittedLine(context, value, { 0, 0, width, valueHeight }, valueMinimumScale, backingScaleFactor());
    const double titleHeight = Line::lineHeight(figureTitleFont());
    Line { title_, figureTitleFont(), secondaryInk() }.draw(
        context, { 0, valueHeight + figureGap, width, titleHeight }, TruncationType::End);
    if (caption_) {
        drawWrappedText(context, *caption_, figureCaptionFont(), partial_ ? warning() : tertiaryInk(), noLineLimit,
            { 0, valueHeight + figureGap + titleHeight + figureGap, width, 1000 });
    }
}

// MARK: Chart header

namespace {

constexpr double subtitleGap = 1;
constexpr double chartHeaderFallbackWidth = 300;

Line chartTitleLine(const std::string& title)
{
    return Line { title, Font::systemFont(11.5, FontWeight::Semibold), ink() };
}

Font chartSubtitleFont()
{
    return Font::systemFont(10.5, FontWeight::Medium);
}

} // namespace

ChartHeader::ChartHeader(std::string title, std::optional<std::string> subtitle, std::shared_ptr<View> accessory)
    : View(Rect {})
    , title_(std::move(title))
    , subtitle_(std::move(subtitle))
    , accessory_(std::move(accessory))
{
    if (accessory_)
        addSubview(accessory_);
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    const std::optional<std::string> title_text = title_;
    a11y.label = joined({ &title_text, &subtitle_ });
}

double ChartHeader::accessoryRoom() const
{
    return accessory_ ? accessory_->fittingSize().width + accessoryGap : 0;
}

double ChartHeader::textWidth() const
{
    return bounds().width() - accessoryRoom();
}

double ChartHeader::heightForWidth(double width) const
{
    double height = Line::lineHeight(chartTitleLine(title_).font);
    if (subtitle_) {
        const Font font = chartSubtitleFont();
        height += static_cast<double>(wrappedLines(*subtitle_, font, width - accessoryRoom()).size())
                * Line::lineHeight(font)
            + subtitleGap;
    }
    return height;
}

Size ChartHeader::intrinsicContentSize() const
{
    const double width = bounds().width();
    return { noIntrinsicMetric, heightForWidth(width > 0 ? width : chartHeaderFallbackWidth) };
}

void ChartHeader::layout()
{
    View::layout();
    if (!accessory_)
        return;
    const Size fitting = accessory_->fittingSize();
    const double titleBaseline = Line::baseline(chartTitleLine(title_).font);
    accessory_->setFrame({ bounds().width() - fitting.width,
        rounded(titleBaseline - firstBaselineOffset(*accessory_), backingScaleFactor()), fitting.width,
        fitting.height });
}

void ChartHeader::draw(const Rect&, GraphicsContext& context)
{
    const Line title = chartTitleLine(title_);
    const double titleHeight = Line::lineHeight(title.font);
    const double width = textWidth();
    title.draw(context, { 0, 0, width, titleHeight }, TruncationType::End);
    if (subtitle_) {
        drawWrappedText(context, *subtitle_, chartSubtitleFont(), tertiaryInk(), noLineLimit,
            { 0, titleHeight + subtitleGap, width, 1000 });
    }
}

} // namespace quix::app::QuixKit
