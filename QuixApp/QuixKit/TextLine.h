#pragma once

// The kit's everyday label: one line of styled text, as wide as its text
// (to whole backing pixels) and one line high, cut with "…" when given
// less room. It never takes a click. When its line changes it is measured
// again and tells the size chain, so containers re-measure it.
//
// Main thread only.

#include "QuixKit/Line.h"

#include "Platform/UI/TextLine.h"
#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

class TextLine : public View {
public:
    explicit TextLine(Line line);

    [[nodiscard]] const Line& line() const { return line_; }
    // Does nothing for an equal line.
    void setLine(Line line);

    // Where an over-long line is cut; read at each draw.
    TruncationType truncation { TruncationType::End };

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    [[nodiscard]] View* hitTest(Point) override { return nullptr; }

private:
    Line line_;
};

// Where a view's first baseline lies below its top, for lining views up on
// a title's baseline: a kit text view's font ascender; 0 (its top) for any
// other view.
[[nodiscard]] double firstBaselineOffset(const View& view);

} // namespace quix::app::QuixKit
