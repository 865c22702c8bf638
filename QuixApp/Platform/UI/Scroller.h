#pragma once

// The bar beside a scroll view's content that shows where the visible part
// sits in the document. Overlay scrollers float over the content and hide
// when scrolling stops; legacy ones take their own strip beside it and stay.
// The scroll view sets the knob; a scroller does not scroll by itself.

#include "Platform/UI/View.h"

namespace quix::app {

enum class ScrollerStyle { Legacy, Overlay };

// Posted, by any sender, when the style the desktop prefers for scrollers
// changes: views whose layout depends on the scrollers' strip check again.
inline constexpr const char* preferredScrollerStyleDidChangeNotification = "PreferredScrollerStyleDidChangeNotification";

class Scroller : public View {
public:
    enum class Orientation { Vertical, Horizontal };

    explicit Scroller(Orientation orientation);
    ~Scroller() override;

    [[nodiscard]] Orientation orientation() const { return orientation_; }

    // Where the knob is, 0 at the document's leading edge to 1 at its end.
    [[nodiscard]] double doubleValue() const { return value_; }
    // The knob's share of the track: the visible part of the document.
    [[nodiscard]] double knobProportion() const { return proportion_; }
    void setKnob(double value, double proportion);

    [[nodiscard]] ScrollerStyle scrollerStyle() const { return style_; }
    void setScrollerStyle(ScrollerStyle style);

    // The knob's rectangle in this view's bounds.
    [[nodiscard]] Rect knobRect() const;

    // The thickness of a scroller of the style.
    [[nodiscard]] static double scrollerWidth(ScrollerStyle style);

    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    Orientation orientation_;
    ScrollerStyle style_ { ScrollerStyle::Overlay };
    double value_ { 0 };
    double proportion_ { 1 };
};

} // namespace quix::app
