#include "QuixKit/ShellViews.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quix::app::QuixKit {

namespace {

double pixelRounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

// A field that wraps unless it is asked for one line.
class SelectableField : public app::TextField {
public:
    explicit SelectableField(bool singleLine)
        : app::TextField(Rect {})
    {
        setSingleLine(singleLine);
    }
};

} // namespace

void drawSymbolCentred(GraphicsContext& context, const Color& color, const std::string& name, const Rect& rect,
    double scale, double pointSize, FontWeight weight)
{
    const Symbol symbol { name, pointSize, weight };
    const Size size = symbol.size();
    const double x = pixelRounded(rect.midX() - size.width / 2, scale);
    const double y = pixelRounded(rect.midY() - size.height / 2, scale);
    symbol.draw(context, color, { x, y, size.width, size.height }, scale);
}

// Selectable text ------------------------------------------------------------

ShellSelectableText::ShellSelectableText(std::string text, Font font, Color color, bool singleLine)
    : View(Rect {})
    , field_(std::make_shared<SelectableField>(singleLine))
    , font_(std::move(font))
    , singleLine_(singleLine)
    , text_(std::move(text))
    , color_(std::move(color))
{
    field_->setEditable(false);
    field_->setSelectable(true);
    field_->setBordered(false);
    field_->setBezeled(false);
    field_->setDrawsBackground(false);
    field_->setTextContainerInset({ textFieldInset, 0 });
    addSubview(field_);
    refresh();
}

void ShellSelectableText::refresh()
{
    field_->setFont(font_);
    field_->setTextColor(color_);
    field_->setStringValue(text_);
}

void ShellSelectableText::sizeChanged()
{
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

void ShellSelectableText::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    refresh();
    sizeChanged();
}

void ShellSelectableText::setColor(Color color)
{
    color_ = std::move(color);
    refresh();
}

void ShellSelectableText::setMaximumLines(int lines)
{
    if (lines == maximumLines_ || singleLine_)
        return;
    maximumLines_ = lines;
    sizeChanged();
}

double ShellSelectableText::heightForWidth(double width) const
{
    const double line = Line::lineHeight(font_);
    if (singleLine_)
        return line;
    const double height = line * static_cast<double>(std::max<std::size_t>(wrapText(text_, font_, width).size(), 1));
    return maximumLines_ >= 1 ? std::min(line * maximumLines_, height) : height;
}

double ShellSelectableText::naturalWidth() const
{
    const double scale = backingScale(*this);
    double widest = 0;
    std::size_t start = 0;
    while (start <= text_.size()) {
        const std::size_t feed = text_.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text_.size() : feed;
        const std::string piece = text_.substr(start, end - start);
        if (!piece.empty())
            widest = std::max(widest, std::ceil(Line { piece, font_, Color::black() }.width() * scale) / scale);
        if (feed == std::string::npos)
            break;
        start = feed + 1;
    }
    return widest;
}

double ShellSelectableText::firstBaseline() const
{
    return Line::baseline(font_);
}

Size ShellSelectableText::intrinsicContentSize() const
{
    const double natural = naturalWidth();
    return { natural, heightForWidth(bounds().width() > 0 ? bounds().width() : natural) };
}

void ShellSelectableText::layout()
{
    View::layout();
    field_->setFrame({ -textFieldInset, 0, bounds().width() + 2 * textFieldInset, bounds().height() });
}

// Note -----------------------------------------------------------------------

std::string ShellNote::symbol(QuixTone tone)
{
    switch (tone) {
    case QuixTone::danger:
        return "exclamationmark.triangle.fill";
    case QuixTone::warning:
        return "exclamationmark.circle";
    default:
        return "info.circle";
    }
}

const Color& ShellNote::toneColor(QuixTone tone)
{
    return toneInk(tone, tertiaryInk());
}

const Color& ShellNote::textColor(QuixTone tone)
{
    return tone == QuixTone::danger ? danger() : secondaryInk();
}

ShellNote::ShellNote(std::string text, QuixTone tone)
    : View(Rect {})
    , text_(std::move(text))
    , tone_(tone)
    , icon_(std::make_shared<SymbolView>(Symbol { symbol(tone), symbolPointSize, FontWeight::Regular }, toneColor(tone)))
    , label_(std::make_shared<ShellSelectableText>(text_, Font::systemFont(11.5), textColor(tone), false))
{
    icon_->accessibility().isElement = false;
    addSubview(icon_);
    addSubview(label_);
}

void ShellNote::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    label_->setText(text_);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

void ShellNote::setTone(QuixTone tone)
{
    if (tone == tone_)
        return;
    tone_ = tone;
    icon_->symbol = Symbol { symbol(tone), symbolPointSize, FontWeight::Regular };
    icon_->color = toneColor(tone);
    icon_->invalidateIntrinsicContentSize();
    icon_->setNeedsDisplay();
    label_->setColor(textColor(tone));
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
}

Size ShellNote::iconSize() const
{
    return icon_->symbol.size();
}

double ShellNote::heightForWidth(double width) const
{
    const Size icon = iconSize();
    return std::max(label_->heightForWidth(width - icon.width - gap), icon.height + 1);
}

Size ShellNote::intrinsicContentSize() const
{
    const double width = iconSize().width + gap + label_->naturalWidth();
    return { width, heightForWidth(bounds().width() > 0 ? bounds().width() : width) };
}

void ShellNote::layout()
{
    View::layout();
    const Size icon = iconSize();
    icon_->setFrame({ 0, 1, icon.width, icon.height });
    const double width = std::max(bounds().width() - icon.width - gap, 0.0);
    label_->setFrame({ icon.width + gap, 0, width, label_->heightForWidth(width) });
}

// Label ----------------------------------------------------------------------

ShellLabel::ShellLabel(std::string text, std::string symbol, Font font, Color color)
    : View(Rect {})
    , text_(std::move(text))
    , symbol_(std::move(symbol))
    , color_(std::move(color))
    , font_(std::move(font))
    , title_(std::make_shared<ShellText>(text_, font_, color_, ShellText::noLineLimit))
{
    title_->accessibility().isElement = false;
    addSubview(title_);
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    a11y.label = text_;
}

void ShellLabel::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    title_->setText(text_, color_);
    refresh();
}

void ShellLabel::setSymbol(std::string symbol)
{
    if (symbol == symbol_)
        return;
    symbol_ = std::move(symbol);
    refresh();
}

void ShellLabel::refresh()
{
    accessibility().label = text_;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

Symbol ShellLabel::drawnSymbol() const
{
    return Symbol { symbol_, font_.pointSize(), font_.weight() };
}

double ShellLabel::iconWidth() const
{
    const FontWeight weight = font_.weight() >= FontWeight::Bold ? FontWeight::Bold : FontWeight::Regular;
    const std::optional<SymbolImage> image = SymbolImage::named(symbol_, { font_.pointSize(), weight });
    return (image ? image->size().width : font_.pointSize()) + iconGap;
}

double ShellLabel::heightForWidth(double width) const
{
    return std::max(drawnSymbol().size().height, title_->heightForWidth(std::max(width - iconWidth(), 0.0)));
}

double ShellLabel::titleTop() const
{
    const double titleHeight = title_->heightForWidth(std::max(bounds().width() - iconWidth(), 0.0));
    if (titleHeight < bounds().height())
        return pixelRounded((bounds().height() - titleHeight) / 2, backingScale(*this));
    return 0;
}

double ShellLabel::firstBaseline() const
{
    return titleTop() + Line::baseline(font_);
}

Size ShellLabel::intrinsicContentSize() const
{
    const double width = iconWidth() + title_->naturalWidth();
    return { width, heightForWidth(width) };
}

void ShellLabel::layout()
{
    View::layout();
    const double width = std::max(bounds().width() - iconWidth(), 0.0);
    title_->setFrame({ iconWidth(), titleTop(), width, title_->heightForWidth(width) });
}

void ShellLabel::draw(const Rect&, GraphicsContext& context)
{
    const Size size = drawnSymbol().size();
    const double line = Line::lineHeight(font_);
    const double band = std::min(std::max(size.height, line), bounds().height());
    drawSymbolCentred(context, color_, symbol_, { 0, titleTop() + (line - band) / 2, size.width, band },
        backingScale(*this), font_.pointSize(), font_.weight());
}

} // namespace quix::app::QuixKit
