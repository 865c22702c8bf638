#pragma once

// Subviews laid out left to right in rows that wrap at the view's width,
// like words in a paragraph. A subview wider than the whole width gets the
// width (and its height there) on a row of its own. Chosen subviews may
// shrink to fill the rest of their row, never below their narrowest width
// and never beyond their natural one. Hidden subviews take no room and
// keep their frames.
//
// Measured at an infinite width, everything lies on one row and the
// shrinking subviews count at their narrowest.
//
// Main thread only.

#include "QuixKit/Box.h"

#include "Platform/UI/View.h"

#include <functional>
#include <unordered_set>

namespace quix::app::QuixKit {

class FlowView : public View, public WidthSizing {
public:
    explicit FlowView(const Rect& frame = {});

    double spacing { 6 };
    double rowSpacing { 6 };
    // Whether the measured width is the width the rows use rather than the
    // whole width offered.
    bool reportsUsedWidth { false };
    // Subviews that may shrink to fill the rest of their row.
    std::unordered_set<const View*> fillsRow;
    // The narrowest a `fillsRow` subview may become.
    std::function<double(const View&)> narrowest = [](const View&) { return 0.0; };

    // The used width and the total height of the rows at `width` (infinite:
    // unbounded); with `apply`, also places the subviews.
    Size layoutRows(bool apply, double width);

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void didAddSubview(View& subview) override;
    void layout() override;

private:
    // Subviews are shared: placing them leaves this view's own state alone.
    Size measure(bool apply, double width) const;
};

} // namespace quix::app::QuixKit
