#include "QuixKit/SettingsCard.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"
#include "QuixKit/TextRows.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace quix::app::QuixKit {

namespace {

constexpr double notePointSize = 11.5;
constexpr double iconPointSize = 11;

Font footerFont() { return Font::systemFont(11.5); }

// Wrapped text of no lines takes no room.
double blockHeight(const WrappedText& block, double width)
{
    return block.text().empty() ? 0 : block.heightForWidth(width);
}

double roundedUp(double width, double scale)
{
    return std::ceil(width * scale) / scale;
}

const char* symbolName(QuixTone tone)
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

const Color& symbolColor(QuixTone tone)
{
    return toneInk(tone, tertiaryInk());
}

} // namespace

// Settings card -----------------------------------------------------------------

SettingsCard::SettingsCard(std::string title, std::optional<std::string> footer, std::vector<std::shared_ptr<View>> rows)
    : View(Rect {})
    , titleView_(std::make_shared<TextLine>(
          Line { std::move(title), Font::systemFont(10.5, FontWeight::Medium), secondaryInk(), 0.5, true }))
    , card_(std::make_shared<Box>(nullptr, EdgeInsets {}, cardFill(), hairline(), 12))
    , stack_(std::make_shared<Box::ClipView>(Rect {}))
    , footerView_(std::make_shared<WrappedText>("", footerFont(), tertiaryInk()))
{
    card_->setContent(stack_);
    addSubview(titleView_);
    addSubview(card_);
    addSubview(footerView_);
    setFooter(footer);
    setRows(std::move(rows));
}

void SettingsCard::setRows(std::vector<std::shared_ptr<View>> rows)
{
    for (const auto& row : rows_)
        row->removeFromSuperview();
    rows_ = std::move(rows);
    for (const auto& row : rows_)
        stack_->addSubview(row);
    setNeedsLayout(true);
    sizeDidChange(*this);
}

void SettingsCard::setFooter(const std::optional<std::string>& footer)
{
    footerView_->setText(footer.value_or(""));
    footerView_->setHidden(!footer);
    setNeedsLayout(true);
}

double SettingsCard::titleHeight() const
{
    return Line::lineHeight(titleView_->line().font);
}

double SettingsCard::footerHeight(double width) const
{
    return blockHeight(*footerView_, width - 2 * footerInset);
}

double SettingsCard::heightForWidth(double width) const
{
    double height = titleHeight() + gap;
    for (const auto& row : rows_)
        height += fittingHeight(*row, width);
    if (!footerView_->isHidden())
        height += gap + footerHeight(width);
    return height;
}

void SettingsCard::layout()
{
    View::layout();
    const double width = bounds().width();
    const double title = titleHeight();
    const double titleWidth = roundedUp(titleView_->line().width(), backingScale(*titleView_));
    titleView_->setFrame({ titleInset, 0, std::min(width - titleInset, titleWidth), title });
    double y = 0;
    for (const auto& row : rows_) {
        const double h = fittingHeight(*row, width);
        row->setFrame({ 0, y, width, h });
        y += h;
    }
    card_->setFrame({ 0, title + gap, width, y });
    if (!footerView_->isHidden())
        footerView_->setFrame({ footerInset, card_->frame().maxY() + gap, width - 2 * footerInset, footerHeight(width) });
}

// Status note ------------------------------------------------------------------

StatusNote::StatusNote(std::string text, QuixTone tone)
    : View(Rect {})
    , text_(std::move(text))
    , tone_(tone)
    , icon_(std::make_shared<SymbolView>(Symbol { symbolName(tone), iconPointSize, FontWeight::Regular }, symbolColor(tone)))
    , label_(std::make_shared<SelectableText>(
          text_, Font::systemFont(notePointSize), tone == QuixTone::danger ? danger() : secondaryInk()))
{
    icon_->accessibility().isElement = false;
    accessibility().isElement = false;
    addSubview(icon_);
    addSubview(label_);
}

Size StatusNote::iconSize() const
{
    const std::optional<SymbolImage> image = SymbolImage::named(icon_->symbol.name, { iconPointSize, FontWeight::Regular });
    if (!image)
        return { iconPointSize, iconPointSize };
    const Size whole = image->size();
    const double inset = whole.width - image->alignmentRect().width();
    return { whole.width - inset, whole.height - inset };
}

double StatusNote::labelHeight(double width) const
{
    const double line = Line::lineHeight(label_->textFont());
    return std::min(lineLimit * line, label_->heightForWidth(width));
}

double StatusNote::heightForWidth(double width) const
{
    const Size icon = iconSize();
    return std::max(labelHeight(width - icon.width - iconGap), icon.height + 1);
}

double StatusNote::naturalWidth() const
{
    const double scale = backingScale(*this);
    double widest = 0;
    std::istringstream lines(text_);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            widest = std::max(widest, roundedUp(Line { line, label_->textFont(), Color::black() }.width(), scale));
    }
    return iconSize().width + iconGap + widest;
}

void StatusNote::layout()
{
    View::layout();
    const Size icon = iconSize();
    icon_->setFrame({ 0, 1, icon.width, icon.height });
    const double width = std::max(bounds().width() - icon.width - iconGap, 0.0);
    const double inset = SelectableText::horizontalInset;
    // The field's own inset is cancelled so the glyphs start right after
    // the icon's gap; past two lines, the second ends in an ellipsis.
    label_->setStringValue(cutToLines(text_, label_->textFont(), width, lineLimit));
    label_->setFrame({ icon.width + iconGap - inset, 0, width + 2 * inset, labelHeight(width) });
}

// Row text ---------------------------------------------------------------------

RowText::RowText(std::string text, Font font, Color color)
    : View(Rect {})
    , block_(std::make_shared<WrappedText>(std::move(text), std::move(font), std::move(color)))
{
    addSubview(block_);
}

double RowText::heightForWidth(double width) const
{
    return blockHeight(*block_, width);
}

double RowText::widthForProposal(double proposedWidth) const
{
    const double scale = backingScale(*this);
    if (block_->text().empty())
        return 0;
    double widest = 0;
    for (const std::string& line : wrappedLines(block_->text(), block_->font(), std::max(proposedWidth, 1.0))) {
        if (!line.empty())
            widest = std::max(widest, roundedUp(Line { line, block_->font(), Color::black() }.width(), scale));
    }
    return widest;
}

void RowText::layout()
{
    View::layout();
    block_->setFrame(bounds());
}

// Inset view -------------------------------------------------------------------

InsetView::InsetView(std::shared_ptr<View> content, EdgeInsets insets, std::optional<double> contentHeight)
    : View(Rect {})
    , content_(std::move(content))
    , insets_(insets)
    , contentHeight_(contentHeight)
{
    addSubview(content_);
}

double InsetView::contentHeightAt(double innerWidth) const
{
    return contentHeight_ ? *contentHeight_ : fittingHeight(*content_, innerWidth);
}

double InsetView::heightForWidth(double width) const
{
    const double inner = std::max(width - insets_.left - insets_.right, 0.0);
    return contentHeightAt(inner) + insets_.top + insets_.bottom;
}

void InsetView::layout()
{
    View::layout();
    const double inner = std::max(bounds().width() - insets_.left - insets_.right, 0.0);
    content_->setFrame({ insets_.left, insets_.top, inner, contentHeightAt(inner) });
}

// Vertical stack ---------------------------------------------------------------

VerticalStack::VerticalStack(double spacing, EdgeInsets padding)
    : View(Rect {})
    , spacing_(spacing)
    , padding_(padding)
{
}

void VerticalStack::setItems(std::vector<std::shared_ptr<View>> items)
{
    for (const auto& item : items_)
        item->removeFromSuperview();
    items_ = std::move(items);
    for (const auto& item : items_)
        addSubview(item);
    setNeedsLayout(true);
    invalidateIntrinsicContentSize();
}

double VerticalStack::heightForWidth(double width) const
{
    const double inner = width - padding_.left - padding_.right;
    double height = 0;
    int visible = 0;
    for (const auto& item : items_) {
        if (item->isHidden())
            continue;
        height += fittingHeight(*item, inner);
        ++visible;
    }
    return height + spacing_ * std::max(visible - 1, 0) + padding_.top + padding_.bottom;
}

Size VerticalStack::intrinsicContentSize() const
{
    return { noIntrinsicMetric, heightForWidth(bounds().width()) };
}

void VerticalStack::layout()
{
    View::layout();
    const double inner = bounds().width() - padding_.left - padding_.right;
    double y = padding_.top;
    for (const auto& item : items_) {
        if (item->isHidden())
            continue;
        const double h = fittingHeight(*item, inner);
        item->setFrame({ padding_.left, y, inner, h });
        y += h + spacing_;
    }
}

} // namespace quix::app::QuixKit
