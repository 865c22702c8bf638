#pragma once

// The shell kit's layout container: a row or a column of items with
// spacing, padding, insets per item, cross-axis alignment (also on the first
// text baseline) and a sizing rule per item: fixed, spacer, natural,
// flexible (served by priority when room is short) or fill.
//
// It measures itself by height for a width, keeping the last few heights by
// width and its natural width until its content changes; layout sets a
// view's frame only when it changed, so an unchanged stack moves nothing.
// A size change reported from inside it empties those caches before it
// goes on up the size chain. Owners call `invalidateLayout` after changes
// the stack cannot see (a hidden item, a new font).
//
// Only visible items count: an item without a view, or whose view is not
// hidden. A hidden view takes neither room nor spacing.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/ShellMeasure.h"
#include "QuixKit/SizeChain.h"

#include "Platform/UI/Geometry.h"
#include "Platform/UI/View.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quix::app::QuixKit {

struct ShellItem {
    struct Size {
        enum class Kind { fixed, spacer, natural, flexible, fill };
        Kind kind { Kind::natural };
        double length { 0 };

        [[nodiscard]] static Size fixed(double length) { return { Kind::fixed, length }; }
        [[nodiscard]] static Size spacer(double length) { return { Kind::spacer, length }; }
        [[nodiscard]] static Size natural() { return { Kind::natural, 0 }; }
        [[nodiscard]] static Size flexible() { return { Kind::flexible, 0 }; }
        [[nodiscard]] static Size fill() { return { Kind::fill, 0 }; }

        friend bool operator==(const Size&, const Size&) = default;
    };

    std::shared_ptr<View> view;
    Size size;
    // Flexible items are served highest first.
    double priority { 0 };
    EdgeInsets insets {};

    // Pure space: no view.
    [[nodiscard]] static ShellItem spacer(double length) { return { nullptr, Size::spacer(length) }; }
    [[nodiscard]] bool isVisible() const;
};

class ShellStack : public View, public WidthSizing, public SizeObserver {
public:
    enum class Axis { horizontal, vertical };
    enum class Alignment { leading, center, trailing, top, bottom, firstBaseline };

    // Without an alignment: centred in a row, leading in a column.
    ShellStack(Axis axis, std::optional<Alignment> alignment, std::vector<ShellItem> items, double spacing = 0,
        EdgeInsets padding = {});

    [[nodiscard]] Axis axis() const { return axis_; }
    [[nodiscard]] Alignment alignment() const { return alignment_; }
    [[nodiscard]] const std::vector<ShellItem>& items() const { return items_; }
    // Keeps the views that stay (in their order), removes the ones that go.
    void setItems(std::vector<ShellItem> items);
    [[nodiscard]] double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    [[nodiscard]] const EdgeInsets& padding() const { return padding_; }
    void setPadding(EdgeInsets padding);

    // Forgets the measured sizes.
    void invalidateSize();
    // Measures and lays out afresh, down through the item views.
    void invalidateLayout();
    static void invalidateSubtree(View& view);

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] double naturalWidth() const;
    [[nodiscard]] std::size_t cachedHeightCount() const { return heights_.size(); }
    // The cell widths of a row at a content width, one per visible item.
    [[nodiscard]] std::vector<double> mainLengths(double width) const;

    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;
    void descendantSizeDidChange() override;

private:
    struct Frames {
        std::vector<std::pair<const ShellItem*, Rect>> views;
        double height { 0 };
    };
    [[nodiscard]] std::vector<const ShellItem*> visibleItems() const;
    [[nodiscard]] double itemHeight(const ShellItem& item, double width) const;
    [[nodiscard]] Frames horizontalFrames(std::optional<double> height, double width) const;
    [[nodiscard]] Frames verticalFrames(std::optional<double> height, double width) const;
    void contentChanged();

    Axis axis_;
    double spacing_ { 0 };
    Alignment alignment_;
    EdgeInsets padding_;
    std::vector<ShellItem> items_;
    mutable std::map<double, double> heights_;
    mutable std::optional<double> natural_;
};

} // namespace quix::app::QuixKit
