#include "QuixKit/ShellStack.h"

#include "QuixKit/ShellText.h"
#include "QuixKit/SymbolView.h"
#include "QuixKit/TextLine.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace quix::app::QuixKit {

namespace {

using Kind = ShellItem::Size::Kind;

// More than this many cached heights and the cache starts again.
constexpr std::size_t heightCacheLimit = 8;

double horizontal(const EdgeInsets& insets)
{
    return insets.left + insets.right;
}

double vertical(const EdgeInsets& insets)
{
    return insets.top + insets.bottom;
}

double pixelRounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

double naturalViewWidth(const ShellItem& item)
{
    return item.view ? naturalSize(*item.view).width : 0;
}

} // namespace

bool ShellItem::isVisible() const
{
    return !view || !view->isHidden();
}

ShellStack::ShellStack(Axis axis, std::optional<Alignment> alignment, std::vector<ShellItem> items, double spacing,
    EdgeInsets padding)
    : View(Rect {})
    , axis_(axis)
    , spacing_(spacing)
    , alignment_(alignment.value_or(axis == Axis::horizontal ? Alignment::center : Alignment::leading))
    , padding_(padding)
    , items_(std::move(items))
{
    for (const ShellItem& item : items_) {
        if (item.view)
            addSubview(item.view);
    }
}

void ShellStack::setItems(std::vector<ShellItem> items)
{
    const auto holds = [](const std::vector<ShellItem>& list, const View* view) {
        return std::any_of(list.begin(), list.end(), [&](const ShellItem& item) { return item.view.get() == view; });
    };
    for (const ShellItem& old : items_) {
        if (old.view && !holds(items, old.view.get()))
            old.view->removeFromSuperview();
    }
    for (const ShellItem& item : items) {
        if (!item.view)
            continue;
        if (holds(items_, item.view.get()) && item.view->superview() == this)
            continue;
        addSubview(item.view);
    }
    items_ = std::move(items);
    contentChanged();
}

void ShellStack::setSpacing(double spacing)
{
    spacing_ = spacing;
    contentChanged();
}

void ShellStack::setPadding(EdgeInsets padding)
{
    padding_ = padding;
    contentChanged();
}

void ShellStack::contentChanged()
{
    invalidateSize();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

void ShellStack::invalidateSize()
{
    heights_.clear();
    natural_.reset();
    invalidateIntrinsicContentSize();
}

void ShellStack::invalidateLayout()
{
    invalidateSize();
    setNeedsLayout(true);
    for (const ShellItem& item : items_) {
        if (!item.view)
            continue;
        if (auto* stack = dynamic_cast<ShellStack*>(item.view.get()))
            stack->invalidateLayout();
        else
            invalidateSubtree(*item.view);
    }
}

void ShellStack::invalidateSubtree(View& view)
{
    for (const std::shared_ptr<View>& subview : view.subviews()) {
        if (auto* stack = dynamic_cast<ShellStack*>(subview.get()))
            stack->invalidateLayout();
        else
            invalidateSubtree(*subview);
    }
    view.setNeedsLayout(true);
    view.invalidateIntrinsicContentSize();
}

void ShellStack::descendantSizeDidChange()
{
    // The chain stopped here so the measured sizes go first; the
    // containers above hear of it next.
    invalidateSize();
    sizeDidChange(*this);
}

std::vector<const ShellItem*> ShellStack::visibleItems() const
{
    std::vector<const ShellItem*> visible;
    for (const ShellItem& item : items_) {
        if (item.isVisible())
            visible.push_back(&item);
    }
    return visible;
}

double ShellStack::itemHeight(const ShellItem& item, double width) const
{
    if (!item.view)
        return 0;
    const double inner = std::max(width - horizontal(item.insets), 0.0);
    const auto* sizing = dynamic_cast<const WidthSizing*>(item.view.get());
    const double height = sizing ? sizing->heightForWidth(inner) : naturalSize(*item.view).height;
    return item.insets.top + height + item.insets.bottom;
}

std::vector<double> ShellStack::mainLengths(double width) const
{
    const std::vector<const ShellItem*> visible = visibleItems();
    const std::size_t n = visible.size();
    if (n == 0)
        return {};
    const double scale = backingScale(*this);
    std::vector<double> wants(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const ShellItem& item = *visible[i];
        switch (item.size.kind) {
        case Kind::fixed:
            wants[i] = item.size.length + horizontal(item.insets);
            break;
        case Kind::spacer:
            wants[i] = item.size.length;
            break;
        case Kind::fill:
            wants[i] = 0;
            break;
        case Kind::natural:
        case Kind::flexible:
            wants[i] = horizontal(item.insets) + naturalViewWidth(item);
            break;
        }
    }

    double remaining = width - spacing_ * static_cast<double>(n - 1);
    std::vector<double> lengths(n, 0);
    std::vector<std::size_t> flexible;
    for (std::size_t i = 0; i < n; ++i) {
        switch (visible[i]->size.kind) {
        case Kind::fixed:
        case Kind::natural:
            lengths[i] = wants[i];
            remaining -= wants[i];
            break;
        case Kind::spacer:
            remaining -= visible[i]->size.length;
            break;
        case Kind::flexible:
            flexible.push_back(i);
            break;
        case Kind::fill:
            break;
        }
    }

    std::stable_sort(flexible.begin(), flexible.end(), [&](std::size_t a, std::size_t b) {
        if (visible[a]->priority != visible[b]->priority)
            return visible[a]->priority > visible[b]->priority;
        return wants[a] < wants[b];
    });
    for (std::size_t start = 0; start < flexible.size();) {
        std::size_t end = start;
        while (end < flexible.size() && visible[flexible[end]]->priority == visible[flexible[start]]->priority)
            ++end;
        for (std::size_t k = start; k < end; ++k) {
            const std::size_t i = flexible[k];
            const ShellItem& item = *visible[i];
            const double share = std::max(remaining, 0.0) / static_cast<double>(end - k);
            double length = share;
            if (share >= wants[i]) {
                length = wants[i];
            } else if (item.view) {
                const double insets = horizontal(item.insets);
                if (const auto* line = dynamic_cast<const TextLine*>(item.view.get())) {
                    const double cut
                        = share - insets <= 0 ? 0 : truncatedLineWidth(line->line(), line->truncation, share - insets, scale);
                    length = std::min(insets + cut, share);
                } else if (const auto* cutting = dynamic_cast<const ShellCutting*>(item.view.get())) {
                    length = std::min(insets + cutting->cutWidth(share - insets), share);
                }
            }
            lengths[i] = length;
            remaining -= length;
        }
        start = end;
    }

    double shared = 0;
    for (const ShellItem* item : visible)
        shared += item->size.kind == Kind::spacer || item->size.kind == Kind::fill ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Kind kind = visible[i]->size.kind;
        if (kind == Kind::spacer)
            lengths[i] = std::max(remaining, 0.0) / shared + visible[i]->size.length;
        else if (kind == Kind::fill)
            lengths[i] = std::max(remaining, 0.0) / shared;
    }
    return lengths;
}

ShellStack::Frames ShellStack::horizontalFrames(std::optional<double> height, double width) const
{
    const std::vector<const ShellItem*> visible = visibleItems();
    const double scale = backingScale(*this);
    const std::vector<double> lengths = mainLengths(width - horizontal(padding_));
    std::vector<double> heights;
    double content = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        heights.push_back(itemHeight(*visible[i], lengths[i]));
        content = std::max(content, heights.back());
    }
    std::vector<double> baselines(visible.size(), 0);
    double ascent = 0;
    if (alignment_ == Alignment::firstBaseline) {
        double descent = 0;
        for (std::size_t i = 0; i < visible.size(); ++i) {
            const ShellItem& item = *visible[i];
            if (item.view)
                baselines[i] = item.insets.top + baselineOffset(*item.view, heights[i] - vertical(item.insets));
            ascent = std::max(ascent, baselines[i]);
            descent = std::max(descent, heights[i] - baselines[i]);
        }
        content = ascent + descent;
    }
    const double cross = height ? std::max(content, *height - vertical(padding_)) : content;

    Frames frames;
    double x = padding_.left;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const ShellItem& item = *visible[i];
        double offset = 0;
        switch (alignment_) {
        case Alignment::leading:
        case Alignment::top:
            break;
        case Alignment::center:
            offset = pixelRounded((cross - heights[i]) / 2, scale);
            break;
        case Alignment::trailing:
        case Alignment::bottom:
            offset = cross - heights[i];
            break;
        case Alignment::firstBaseline:
            offset = pixelRounded((cross - content) / 2 + ascent - baselines[i], scale);
            break;
        }
        if (item.view) {
            frames.views.push_back({ &item,
                Rect(x + item.insets.left, padding_.top + offset + item.insets.top,
                    std::max(lengths[i] - horizontal(item.insets), 0.0),
                    std::max(heights[i] - vertical(item.insets), 0.0)) });
        }
        x += lengths[i] + spacing_;
    }
    frames.height = content + vertical(padding_);
    return frames;
}

ShellStack::Frames ShellStack::verticalFrames(std::optional<double> height, double width) const
{
    const std::vector<const ShellItem*> visible = visibleItems();
    const double scale = backingScale(*this);
    double extra = 0;
    if (height) {
        const auto spacers = static_cast<double>(std::count_if(visible.begin(), visible.end(),
            [](const ShellItem* item) { return item->size.kind == Kind::spacer; }));
        if (spacers > 0)
            extra = std::max(*height - verticalFrames(std::nullopt, width).height, 0.0) / spacers;
    }
    const double content = width - horizontal(padding_);
    double y = padding_.top;
    Frames frames;
    for (const ShellItem* entry : visible) {
        const ShellItem& item = *entry;
        double cellWidth = content;
        if (item.view && item.size.kind == Kind::fixed)
            cellWidth = std::min(item.size.length, content);
        else if (item.view && item.size.kind == Kind::natural)
            cellWidth = std::min(horizontal(item.insets) + naturalViewWidth(item), content);
        const double cellHeight
            = item.size.kind == Kind::spacer ? extra + item.size.length : itemHeight(item, cellWidth);
        double offset = 0;
        switch (alignment_) {
        case Alignment::trailing:
        case Alignment::bottom:
            offset = content - cellWidth;
            break;
        case Alignment::center:
            offset = pixelRounded((content - cellWidth) / 2, scale);
            break;
        case Alignment::leading:
        case Alignment::top:
        case Alignment::firstBaseline:
            break;
        }
        if (item.view) {
            frames.views.push_back({ &item,
                Rect(padding_.left + offset + item.insets.left, y + item.insets.top,
                    std::max(cellWidth - horizontal(item.insets), 0.0),
                    std::max(cellHeight - vertical(item.insets), 0.0)) });
        }
        y += cellHeight + spacing_;
    }
    if (!visible.empty())
        y -= spacing_;
    frames.height = y + padding_.bottom;
    return frames;
}

double ShellStack::heightForWidth(double width) const
{
    if (const auto found = heights_.find(width); found != heights_.end())
        return found->second;
    const double height = axis_ == Axis::vertical ? verticalFrames(std::nullopt, width).height
                                                  : horizontalFrames(std::nullopt, width).height;
    if (heights_.size() > heightCacheLimit)
        heights_.clear();
    heights_[width] = height;
    return height;
}

double ShellStack::naturalWidth() const
{
    if (natural_)
        return *natural_;
    const std::vector<const ShellItem*> visible = visibleItems();
    double width = 0;
    if (axis_ == Axis::vertical) {
        for (const ShellItem* item : visible) {
            double own = 0;
            if (item->size.kind == Kind::fixed)
                own = item->size.length + horizontal(item->insets);
            else if (!item->view)
                own = 0;
            else if (const auto* text = dynamic_cast<const ShellText*>(item->view.get()))
                own = text->naturalWidth() + horizontal(item->insets);
            else if (const auto* stack = dynamic_cast<const ShellStack*>(item->view.get()))
                own = stack->naturalWidth() + horizontal(item->insets);
            else
                own = naturalSize(*item->view).width + horizontal(item->insets);
            width = std::max(width, own);
        }
    } else {
        for (const ShellItem* item : visible) {
            switch (item->size.kind) {
            case Kind::fixed:
                width += item->size.length + horizontal(item->insets);
                break;
            case Kind::spacer:
                width += item->size.length;
                break;
            case Kind::fill:
                break;
            case Kind::natural:
            case Kind::flexible:
                width += horizontal(item->insets) + naturalViewWidth(*item);
                break;
            }
        }
        width += spacing_ * static_cast<double>(visible.empty() ? 0 : visible.size() - 1);
    }
    natural_ = width + horizontal(padding_);
    return *natural_;
}

Size ShellStack::intrinsicContentSize() const
{
    const double natural = naturalWidth();
    return { natural, heightForWidth(bounds().width() > 0 ? bounds().width() : natural) };
}

void ShellStack::layout()
{
    View::layout();
    const Frames frames = axis_ == Axis::vertical ? verticalFrames(bounds().height(), bounds().width())
                                                  : horizontalFrames(bounds().height(), bounds().width());
    for (const auto& [item, frame] : frames.views) {
        if (item->view->frame() != frame)
            item->view->setFrame(frame);
    }
}

} // namespace quix::app::QuixKit
