#pragma once

// The kit's one-row layout engine. A row is an ordered list of items, each
// with rules for its width when offered a width and its height at a width.
// The engine shares an available width out among the items (by priority;
// spacers take what is left at the end), then places their views side by
// side in a rectangle, centred vertically or hung on one shared baseline,
// with origins on device pixels. An item may carry a nested row laid out in
// its own frame.
//
// Nothing is kept between calls: every operation recomputes from the items
// it is given, and calls their rules again (no caching). Rules are called
// on the main thread only.
//
// Rectangles are in the views' superview's coordinates, y growing down (the
// kit's views are flipped).

#include "Platform/UI/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quix::app {
class View;
}

namespace quix::app::StackLayout {

// 8 points between items and none beside a spacer (a negative spacing asks
// for that much room, but not next to spacers).
inline constexpr double defaultSpacing = -8;

struct Sizing {
    // The width taken when offered a width; called with 0 for the least and
    // with +infinity for the natural width.
    std::function<double(double proposed)> width;
    std::function<double(double width)> height;
    // Served first when width is shared out: higher first.
    double priority { 0 };
    // From the item's top to its first text baseline, at a width.
    std::function<double(double width)> baseline {};

    // W wide and H tall, whatever is offered.
    [[nodiscard]] static Sizing fixed(double width, double height, double priority = 0);
    // The view's intrinsic size, whatever is offered.
    [[nodiscard]] static Sizing intrinsic(std::shared_ptr<View> view, double priority = 0);
    // What is offered, kept between `minimum` and `maximum`.
    [[nodiscard]] static Sizing clamped(double minimum, double maximum, std::function<double(double)> height,
        double priority = 0);
};

struct Item {
    // Receives the item's frame; none for spacers, gaps and groups.
    std::shared_ptr<View> view;
    Sizing sizing;
    // Makes a view-less item a spacer: it is not served by priority and
    // shares what is left, keeping at least this length.
    std::optional<double> minLength {};
    // A nested row placed inside this item's frame.
    std::optional<std::vector<Item>> children {};
    double childSpacing { 0 };

    [[nodiscard]] bool isSpacer() const { return !view && minLength.has_value(); }

    // A nested row as one item: as wide as the row uses, as tall as it is.
    [[nodiscard]] static Item group(std::vector<Item> children, double spacing, double priority = 0);
    // Takes what is left, at least `minimum`.
    [[nodiscard]] static Item spacer(double minimum = 0);
};

[[nodiscard]] std::vector<double> gaps(const std::vector<Item>& items, double spacing);
[[nodiscard]] std::vector<double> measureWidths(const std::vector<Item>& items, double spacing, double available);
[[nodiscard]] double usedWidth(const std::vector<Item>& items, double spacing, double proposed);
[[nodiscard]] std::vector<double> heights(const std::vector<Item>& items, const std::vector<double>& widths);
[[nodiscard]] double rowHeight(const std::vector<Item>& items, double spacing, double width);
[[nodiscard]] double baselineRowHeight(const std::vector<Item>& items, double spacing, double width);

// Places the items' views centred in `rect`; answers one frame per
// top-level item, in item order.
std::vector<Rect> layout(const std::vector<Item>& items, double spacing, const Rect& rect, double scale);
// Places the items' views hanging from the top of `rect` so that their
// first baselines meet.
void layoutOnBaseline(const std::vector<Item>& items, double spacing, const Rect& rect, double scale);

} // namespace quix::app::StackLayout
