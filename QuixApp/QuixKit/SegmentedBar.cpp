#include "QuixKit/SegmentedBar.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"

#include <algorithm>

namespace quix::app::QuixKit {

SegmentedBar::SegmentedBar(
    std::vector<BarSegment> segments, double height, std::function<Color(const std::string&)> color)
    : View(Rect {})
    , segments_(std::move(segments))
    , height_(height)
    , color_(std::move(color))
{
    accessibility().isElement = false;
}

std::vector<double> SegmentedBar::segmentWidths(double width) const
{
    std::vector<const BarSegment*> visible;
    for (const BarSegment& segment : segments_) {
        if (segment.fraction > 0)
            visible.push_back(&segment);
    }
    if (visible.empty() || width <= 0)
        return {};
    const double available = std::max(width - gap * static_cast<double>(visible.size() - 1), 0.0);
    std::size_t small = 0;
    double largeShare = 0;
    for (const BarSegment* segment : visible) {
        if (available * segment->fraction < minimumSegmentWidth)
            ++small;
        else
            largeShare += segment->fraction;
    }
    const double rest = std::max(available - minimumSegmentWidth * static_cast<double>(small), 0.0);
    std::vector<double> widths;
    for (const BarSegment* segment : visible) {
        if (available * segment->fraction < minimumSegmentWidth)
            widths.push_back(minimumSegmentWidth);
        else
            widths.push_back(largeShare > 0 ? rest * segment->fraction / largeShare : 0);
    }
    return widths;
}

void SegmentedBar::draw(const Rect&, GraphicsContext& context)
{
    const Rect b = bounds();
    const std::vector<double> widths = segmentWidths(b.width());
    if (widths.empty())
        return;
    context.save();
    context.clip(Path::roundedRect(b, height_ / 2));
    double x = 0;
    std::size_t index = 0;
    for (const BarSegment& segment : segments_) {
        if (segment.fraction <= 0)
            continue;
        const double width = widths[index++];
        context.setFillColor(color_ ? color_(segment.id) : Color::clear());
        context.fillRect({ x, 0, width, b.height() });
        x += width + gap;
    }
    context.restore();
}

} // namespace quix::app::QuixKit
