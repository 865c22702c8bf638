#include "QuixKit/HStackView.h"

#include "QuixKit/SymbolView.h"

#include <cmath>
#include <limits>
#include <utility>

namespace quix::app::QuixKit {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

HStackView::HStackView(bool flexible, const std::vector<std::shared_ptr<View>>& views, double spacing)
    : View(Rect {})
    , flexible_(flexible)
    , spacing_(spacing)
{
    for (const std::shared_ptr<View>& view : views)
        addSubview(view);
}

std::vector<StackLayout::Item> HStackView::items() const
{
    return items_ ? items_() : std::vector<StackLayout::Item> {};
}

void HStackView::setItems(Items items)
{
    items_ = std::move(items);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
}

double HStackView::heightForWidth(double width) const
{
    return StackLayout::rowHeight(items(), spacing_, width);
}

Size HStackView::intrinsicContentSize() const
{
    const std::vector<StackLayout::Item> row = items();
    const double width = flexible_ ? noIntrinsicMetric : StackLayout::usedWidth(row, spacing_, infinity);
    const double available = bounds().width() > 0 ? bounds().width() : infinity;
    return { width, StackLayout::rowHeight(row, spacing_, available) };
}

void HStackView::layout()
{
    View::layout();
    (void)StackLayout::layout(items(), spacing_, bounds(), backingScale(*this));
}

double HStackView::firstBaseline() const
{
    const std::vector<StackLayout::Item> row = items();
    const double available = bounds().width() > 0 ? bounds().width() : infinity;
    const double rowHeight = StackLayout::rowHeight(row, spacing_, available);
    const std::vector<double> widths = StackLayout::measureWidths(row, spacing_, available);
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!row[i].view)
            continue;
        const double height = row[i].sizing.height(widths[i]);
        const double scale = backingScale(*this);
        return baselineOffset(*row[i].view, height) + std::round((rowHeight - height) * 0.5 * scale) / scale;
    }
    return rowHeight;
}

} // namespace quix::app::QuixKit
