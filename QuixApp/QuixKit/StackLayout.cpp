#include "QuixKit/StackLayout.h"

#include "Platform/UI/View.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace quix::app::StackLayout {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Halves away from zero.
double onPixel(double value, double scale)
{
    return std::round(value * scale) / scale;
}

double sum(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0);
}

} // namespace

Sizing Sizing::fixed(double width, double height, double priority)
{
    return { [width](double) { return width; }, [height](double) { return height; }, priority };
}

Sizing Sizing::intrinsic(std::shared_ptr<View> view, double priority)
{
    return { [view](double) { return view->intrinsicContentSize().width; },
        [view](double) { return view->intrinsicContentSize().height; }, priority };
}

Sizing Sizing::clamped(double minimum, double maximum, std::function<double(double)> height, double priority)
{
    return { [minimum, maximum](double proposed) { return std::min(std::max(proposed, minimum), maximum); },
        std::move(height), priority };
}

Item Item::group(std::vector<Item> children, double spacing, double priority)
{
    // The rules own a copy of the row: an item is a value.
    auto row = std::make_shared<const std::vector<Item>>(children);
    Item item;
    item.sizing = { [row, spacing](double proposed) { return usedWidth(*row, spacing, proposed); },
        [row, spacing](double width) { return rowHeight(*row, spacing, width); }, priority };
    item.children = std::move(children);
    item.childSpacing = spacing;
    return item;
}

Item Item::spacer(double minimum)
{
    Item item;
    item.sizing = { [minimum](double proposed) { return std::max(proposed, minimum); }, [](double) { return 0.0; } };
    item.minLength = minimum;
    return item;
}

std::vector<double> gaps(const std::vector<Item>& items, double spacing)
{
    std::vector<double> result;
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (spacing >= 0)
            result.push_back(spacing);
        else
            result.push_back(items[i - 1].isSpacer() || items[i].isSpacer() ? 0 : -spacing);
    }
    return result;
}

std::vector<double> measureWidths(const std::vector<Item>& items, double spacing, double available)
{
    if (items.empty())
        return {};
    std::vector<double> widths(items.size(), 0);
    if (!std::isfinite(available)) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const double natural = items[i].sizing.width(infinity);
            widths[i] = std::isfinite(natural) ? natural : items[i].sizing.width(0);
        }
        return widths;
    }

    std::vector<double> minimum(items.size());
    std::vector<double> stretch(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        minimum[i] = items[i].sizing.width(0);
        stretch[i] = items[i].sizing.width(infinity) - minimum[i];
    }
    double remaining = available - sum(gaps(items, spacing));
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].isSpacer())
            remaining -= minimum[i];

    std::set<double, std::greater<>> priorities;
    for (const Item& item : items)
        if (!item.isSpacer())
            priorities.insert(item.sizing.priority);
    for (const double priority : priorities) {
        std::vector<std::size_t> group;
        double reserved = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].isSpacer())
                continue;
            if (items[i].sizing.priority == priority)
                group.push_back(i);
            else if (items[i].sizing.priority < priority)
                reserved += minimum[i];
        }
        // The least stretchable first: what they cannot use goes to the
        // ones after them.
        std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) { return stretch[a] < stretch[b]; });
        double pool = remaining - reserved;
        double n = static_cast<double>(group.size());
        for (const std::size_t i : group) {
            const double share = std::max(pool / n, 0.0);
            widths[i] = items[i].sizing.width(share);
            pool -= widths[i];
            remaining -= widths[i];
            n -= 1;
        }
    }

    double spacers = 0;
    for (const Item& item : items)
        spacers += item.isSpacer() ? 1 : 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].isSpacer())
            continue;
        const double share = std::max(remaining / spacers, 0.0);
        widths[i] = minimum[i] + share;
        remaining -= share;
        spacers -= 1;
    }
    return widths;
}

double usedWidth(const std::vector<Item>& items, double spacing, double proposed)
{
    if (items.empty())
        return 0;
    return sum(measureWidths(items, spacing, proposed)) + sum(gaps(items, spacing));
}

std::vector<double> heights(const std::vector<Item>& items, const std::vector<double>& widths)
{
    std::vector<double> result;
    const std::size_t count = std::min(items.size(), widths.size());
    for (std::size_t i = 0; i < count; ++i)
        result.push_back(items[i].sizing.height(widths[i]));
    return result;
}

double rowHeight(const std::vector<Item>& items, double spacing, double width)
{
    const std::vector<double> all = heights(items, measureWidths(items, spacing, width));
    return all.empty() ? 0 : *std::max_element(all.begin(), all.end());
}

namespace {

// Each item's baseline (its height when it has no baseline rule) at its width.
std::vector<double> baselines(const std::vector<Item>& items, const std::vector<double>& widths)
{
    std::vector<double> result;
    for (std::size_t i = 0; i < items.size(); ++i)
        result.push_back(items[i].sizing.baseline ? items[i].sizing.baseline(widths[i]) : items[i].sizing.height(widths[i]));
    return result;
}

} // namespace

double baselineRowHeight(const std::vector<Item>& items, double spacing, double width)
{
    if (items.empty())
        return 0;
    const std::vector<double> widths = measureWidths(items, spacing, width);
    const std::vector<double> b = baselines(items, widths);
    const double shared = *std::max_element(b.begin(), b.end());
    double result = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        result = std::max(result, shared - b[i] + items[i].sizing.height(widths[i]));
    return result;
}

std::vector<Rect> layout(const std::vector<Item>& items, double spacing, const Rect& rect, double scale)
{
    const std::vector<double> widths = measureWidths(items, spacing, rect.width());
    std::vector<double> gap = gaps(items, spacing);
    gap.push_back(0);
    std::vector<Rect> frames;
    double x = rect.minX();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const double h = item.sizing.height(widths[i]);
        const Rect frame(onPixel(x, scale), onPixel(rect.minY() + (rect.height() - h) * 0.5, scale), widths[i], h);
        frames.push_back(frame);
        if (item.view)
            item.view->setFrame(frame);
        if (item.children)
            layout(*item.children, item.childSpacing, frame, scale);
        x += widths[i] + gap[i];
    }
    return frames;
}

void layoutOnBaseline(const std::vector<Item>& items, double spacing, const Rect& rect, double scale)
{
    const std::vector<double> widths = measureWidths(items, spacing, rect.width());
    std::vector<double> gap = gaps(items, spacing);
    gap.push_back(0);
    const std::vector<double> b = baselines(items, widths);
    const double shared = b.empty() ? 0 : *std::max_element(b.begin(), b.end());
    double x = rect.minX();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const Rect frame(onPixel(x, scale), onPixel(shared + rect.minY() - b[i], scale), widths[i],
            item.sizing.height(widths[i]));
        if (item.view)
            item.view->setFrame(frame);
        if (item.children)
            layout(*item.children, item.childSpacing, frame, scale);
        x += widths[i] + gap[i];
    }
}

} // namespace quix::app::StackLayout
