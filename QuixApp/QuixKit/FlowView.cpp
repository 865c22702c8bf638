#include "QuixKit/FlowView.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::app::QuixKit {

FlowView::FlowView(const Rect& frame)
    : View(frame)
{
}

Size FlowView::layoutRows(bool apply, double width)
{
    return measure(apply, width);
}

Size FlowView::measure(bool apply, double width) const
{
    const bool bounded = std::isfinite(width);
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    double extent = 0;
    const auto wrap = [&] {
        y += rowHeight + rowSpacing;
        rowHeight = 0;
        x = 0;
    };
    for (const std::shared_ptr<View>& subview : subviews()) {
        if (subview->isHidden())
            continue;
        Size natural = subview->intrinsicContentSize();
        if (natural.width == noIntrinsicMetric)
            natural = subview->fittingSize();
        double w = natural.width;
        double h = natural.height;
        if (fillsRow.contains(subview.get())) {
            const double least = narrowest ? narrowest(*subview) : 0;
            if (!bounded) {
                w = least;
                h = fittingHeight(*subview, least);
            } else {
                if (x > 0 && x + least > width)
                    wrap();
                w = std::min(natural.width, std::max(least, width - x));
                h = w < natural.width ? fittingHeight(*subview, w) : natural.height;
            }
        } else if (bounded) {
            if (w > width) {
                w = width;
                h = fittingHeight(*subview, width);
            }
            if (x > 0 && x + w > width)
                wrap();
        }
        if (apply)
            subview->setFrame({ x, y, w, h });
        x += w + spacing;
        extent = std::max(extent, x - spacing);
        rowHeight = std::max(rowHeight, h);
    }
    const double height = y + rowHeight;
    if (!bounded)
        return { extent, height };
    return { reportsUsedWidth ? std::min(extent, width) : width, height };
}

double FlowView::heightForWidth(double width) const
{
    return measure(false, width).height;
}

Size FlowView::intrinsicContentSize() const
{
    const double width = bounds().width() > 0 ? bounds().width() : std::numeric_limits<double>::infinity();
    return measure(false, width);
}

void FlowView::didAddSubview(View& subview)
{
    View::didAddSubview(subview);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
}

void FlowView::layout()
{
    View::layout();
    measure(true, bounds().width());
}

} // namespace quix::app::QuixKit
