#include "QuixKit/SettingsGroup.h"

#include "QuixKit/Line.h"
#include "QuixKit/Metrics.h"
#include "QuixKit/Palette.h"
#include "QuixKit/ProposedWidthSizing.h"
#include "QuixKit/SymbolView.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/GraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quix::app::QuixKit {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

Font labelFont() { return Font::systemFont(13); }
Font detailFont() { return Font::systemFont(11.5); }
Font footerFont() { return Font::systemFont(11.5); }

Line titleLine(const std::string& title)
{
    return Line { title, Font::systemFont(10.5, FontWeight::Medium), secondaryInk(), 0.5, true };
}

// The control's own width; none when it states none.
std::optional<double> intrinsicWidth(const View& control)
{
    const double width = control.intrinsicContentSize().width;
    if (width == noIntrinsicMetric)
        return std::nullopt;
    return width;
}

} // namespace

// Row ------------------------------------------------------------------------

SettingsRow::SettingsRow(std::string label, std::optional<std::string> detail, std::shared_ptr<View> control, bool last)
    : View(Rect {})
    , label_(std::move(label))
    , detail_(std::move(detail))
    , control_(std::move(control))
    , last_(last)
    , labelView_(std::make_shared<WrappedText>(label_, labelFont(), ink()))
    , rule_(std::make_shared<HairlineView>(hairline()))
{
    rule_->setWantsLayer(true);
    if (detail_)
        detailView_ = std::make_shared<WrappedText>(*detail_, detailFont(), secondaryInk());
    addSubview(labelView_);
    if (detailView_)
        addSubview(detailView_);
    if (control_)
        addSubview(control_);
    addSubview(rule_);
}

void SettingsRow::setLastInGroup(bool lastInGroup)
{
    lastInGroup_ = lastInGroup;
    setNeedsLayout(true);
}

double SettingsRow::textWidth(const WrappedText& text, double width) const
{
    const double scale = backingScale(*this);
    double widest = 0;
    for (const std::string& line : wrappedLines(text.text(), text.font(), width)) {
        if (line.empty())
            continue;
        const double w = Line { line, text.font(), Color::black() }.width();
        widest = std::max(widest, std::ceil(w * scale) / scale);
    }
    return widest;
}

double SettingsRow::labelColumnWidth(double proposal) const
{
    const double offered = std::max(proposal, minimumLabelWidth);
    double widest = textWidth(*labelView_, offered);
    if (detailView_)
        widest = std::max(widest, textWidth(*detailView_, offered));
    return std::max(minimumLabelWidth, std::min(offered, widest));
}

double SettingsRow::labelColumnHeight(double width) const
{
    double height = labelView_->heightForWidth(width);
    if (detailView_)
        height += detailGap + detailView_->heightForWidth(width);
    return height;
}

double SettingsRow::controlColumnWidth(double proposal) const
{
    if (!control_)
        return 0;
    const double offered = std::isfinite(proposal) ? proposal : maximumControlWidth;
    if (const auto* proposed = dynamic_cast<const ProposedWidthSizing*>(control_.get()))
        return std::min(std::max(proposed->widthForProposal(0), offered), maximumControlWidth);
    return std::min(std::max(intrinsicWidth(*control_).value_or(0), offered), maximumControlWidth);
}

double SettingsRow::controlWidthIn(double column) const
{
    // A control that chooses its width takes what it asks for in the
    // column; any other takes its own width, or the column when narrower.
    if (const auto* proposed = dynamic_cast<const ProposedWidthSizing*>(control_.get()))
        return proposed->widthForProposal(column);
    const std::optional<double> own = intrinsicWidth(*control_);
    if (!own || column < *own)
        return column;
    return *own;
}

double SettingsRow::controlColumnHeight(double width) const
{
    if (!control_)
        return 0;
    return fittingHeight(*control_, controlWidthIn(width));
}

std::vector<StackLayout::Item> SettingsRow::layoutItems() const
{
    // The row places its views itself: the items carry none. They are used
    // within one measurement or layout and never outlive the row.
    std::vector<StackLayout::Item> items;
    items.push_back({ nullptr,
        { [this](double proposed) { return labelColumnWidth(proposed); },
            [this](double width) { return labelColumnHeight(width); } } });
    items.push_back(StackLayout::Item::spacer());
    if (control_) {
        items.push_back({ nullptr,
            { [this](double proposed) { return controlColumnWidth(proposed); },
                [this](double width) { return controlColumnHeight(width); } } });
    }
    return items;
}

double SettingsRow::ruleThickness() const
{
    return last_ || lastInGroup_ ? 0 : 1;
}

double SettingsRow::heightForWidth(double width) const
{
    const std::vector<StackLayout::Item> items = layoutItems();
    const std::vector<double> heights
        = StackLayout::heights(items, StackLayout::measureWidths(items, itemSpacing, width - 2 * horizontalInset));
    const double tallest = heights.empty() ? 0 : *std::max_element(heights.begin(), heights.end());
    return tallest + 2 * verticalInset + ruleThickness();
}

void SettingsRow::layout()
{
    const double scale = backingScale(*this);
    const double rule = ruleThickness();
    const Rect content { horizontalInset, verticalInset, bounds().width() - 2 * horizontalInset,
        bounds().height() - 2 * verticalInset - rule };
    const std::vector<Rect> slots = StackLayout::layout(layoutItems(), itemSpacing, content, scale);

    const Rect& labelSlot = slots.front();
    const double labelHeight = labelView_->heightForWidth(labelSlot.width());
    labelView_->setFrame({ labelSlot.minX(), labelSlot.minY(), labelSlot.width(), labelHeight });
    if (detailView_) {
        detailView_->setFrame({ labelSlot.minX(), labelSlot.minY() + labelHeight + detailGap, labelSlot.width(),
            detailView_->heightForWidth(labelSlot.width()) });
    }
    if (control_ && slots.size() > 2) {
        const Rect& slot = slots[2];
        const double d = controlWidthIn(slot.width());
        const double f = fittingHeight(*control_, d);
        const double y = std::round((verticalInset + (content.height() - f) / 2) * scale) / scale;
        control_->setFrame({ slot.maxX() - d, y, d, f });
    }
    rule_->setHidden(last_ || lastInGroup_);
    rule_->setFrame({ horizontalInset, bounds().height() - 1, bounds().width() - horizontalInset, 1 });
}

// Group ----------------------------------------------------------------------

SettingsGroup::SettingsGroup(std::string title, std::optional<std::string> footer,
    std::vector<std::shared_ptr<SettingsRow>> rows)
    : View(Rect {})
    , title_(std::move(title))
    , footer_(std::move(footer))
    , titleView_(std::make_shared<TextLine>(titleLine(title_)))
    , card_(std::make_shared<Box>(nullptr, EdgeInsets {}, cardFill(), hairline(), cardCornerRadius))
    , footerView_(std::make_shared<WrappedText>(footer_.value_or(""), footerFont(), tertiaryInk()))
    , stack_(std::make_shared<Box::ClipView>(Rect {}))
{
    card_->setContent(stack_);
    addSubview(titleView_);
    addSubview(card_);
    addSubview(footerView_);
    footerView_->setHidden(!footer_);
    setRows(std::move(rows));
}

void SettingsGroup::setRows(std::vector<std::shared_ptr<SettingsRow>> rows)
{
    for (const auto& row : rows_)
        row->removeFromSuperview();
    rows_ = std::move(rows);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setLastInGroup(i + 1 == rows_.size());
    for (const auto& row : rows_)
        stack_->addSubview(row);
    setNeedsLayout(true);
    invalidateIntrinsicContentSize();
}

double SettingsGroup::titleHeight() const
{
    return Line::lineHeight(titleView_->line().font);
}

double SettingsGroup::heightForWidth(double width) const
{
    double height = titleHeight() + titleGap;
    for (const auto& row : rows_)
        height += row->heightForWidth(width);
    if (footer_)
        height += footerGap + footerView_->heightForWidth(width - 2 * footerInset);
    return height;
}

Size SettingsGroup::intrinsicContentSize() const
{
    const double width = bounds().width() > 0 ? bounds().width() : unlaidWidth;
    return { noIntrinsicMetric, heightForWidth(width) };
}

void SettingsGroup::layout()
{
    const double width = bounds().width();
    const double scale = backingScale(*this);
    const double title = titleHeight();
    const double titleWidth = std::ceil(titleView_->line().width() * scale) / scale;
    titleView_->setFrame({ titleInset, 0, std::min(width - titleInset, titleWidth), title });
    double y = 0;
    for (const auto& row : rows_) {
        const double h = row->heightForWidth(width);
        row->setFrame({ 0, y, width, h });
        y += h;
    }
    card_->setFrame({ 0, title + titleGap, width, y });
    if (footer_) {
        footerView_->setFrame({ footerInset, card_->frame().maxY() + footerGap, width - 2 * footerInset,
            footerView_->heightForWidth(width - 2 * footerInset) });
    }
}

} // namespace quix::app::QuixKit
