#pragma once

// A horizontal row of views laid out by the stack layout engine. The row
// asks its `items` closure afresh at every measurement and layout, so it
// always reflects the current state of its views; it keeps no frames and no
// sizes. A flexible row has no width of its own and takes what it is given;
// a fixed one is as wide as its items naturally are.
//
// Its first baseline is that of its first item with a view, placed where
// the engine centres it.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/ShellMeasure.h"
#include "QuixKit/StackLayout.h"

#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app::QuixKit {

class HStackView : public View, public WidthSizing, public ShellBaselined {
public:
    using Items = std::function<std::vector<StackLayout::Item>()>;

    // Adds the views; the row has no items until they are set.
    HStackView(bool flexible, const std::vector<std::shared_ptr<View>>& views, double spacing);

    [[nodiscard]] bool isFlexible() const { return flexible_; }
    [[nodiscard]] double spacing() const { return spacing_; }
    [[nodiscard]] std::vector<StackLayout::Item> items() const;
    // Re-measures and lays out again.
    void setItems(Items items);

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] double firstBaseline() const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    bool flexible_ { false };
    double spacing_ { 0 };
    Items items_;
};

} // namespace quix::app::QuixKit
