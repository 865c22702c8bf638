#pragma once

// One capsule split into coloured segments by share, 2 points apart, each
// visible segment at least 3 points wide (the others give up the room).
// Segments keep their order; their colours come from the caller by id.
//
// Main thread only.

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

#include <functional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

struct BarSegment {
    std::string id;
    // Share of the whole.
    double fraction { 0 };
};

class SegmentedBar final : public View {
public:
    static constexpr double gap = 2;
    static constexpr double minimumSegmentWidth = 3;

    SegmentedBar(std::vector<BarSegment> segments, double height, std::function<Color(const std::string&)> color);

    [[nodiscard]] const std::vector<BarSegment>& segments() const { return segments_; }
    // The drawn width of each segment with a share above 0, in order, for a
    // bar `width` wide; empty when nothing is drawn.
    [[nodiscard]] std::vector<double> segmentWidths(double width) const;

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override { return { noIntrinsicMetric, height_ }; }
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    std::vector<BarSegment> segments_;
    double height_;
    std::function<Color(const std::string&)> color_;
};

} // namespace quix::app::QuixKit
