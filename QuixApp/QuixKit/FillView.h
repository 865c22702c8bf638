#pragma once

// A flat colour fill, and the one-point rule built on it. The colour may be
// a palette colour: it is resolved under the view's own appearance each time
// the layer updates, so light and dark windows each show their own value.
// A hairline lets clicks through to what lies beneath it.

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

namespace quix::app {

class FillView : public View {
public:
    explicit FillView(Color color);

    [[nodiscard]] const Color& color() const { return color_; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidChangeEffectiveAppearance() override;

private:
    Color color_;
};

class HairlineView : public FillView {
public:
    using FillView::FillView;

    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
};

} // namespace quix::app
