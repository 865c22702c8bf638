#pragma once

// The kit's drawn container: a filled, stroked, rounded and optionally
// shadowed surface that lays one content view out inside it with padding.
// Cards, floating surfaces, chips and the kit's fields are boxes.
//
// The surface is two layers: the fill (which also casts the shadow) and the
// stroke, above the content so an outline is never covered. The platform
// composites a view's own sublayers over its subviews, so the stroke is a
// sublayer of the box's layer while the fill lives in a surface view that
// sits behind the content holder and takes no clicks. The stroke straddles
// the box's edge, half outside; with `clipsStroke` the box cuts it (and
// the shadow) at its rounded bounds.
//
// The settings are plain fields: setting one does nothing by itself; whoever
// changes a colour or the shadow marks the box for display, whoever changes
// geometry marks it for layout. Only the content has a setter that acts.
// Colours are resolved only when the layers are updated (on display and
// after every layout), never while drawing.
//
// The same unit holds the height of any view at a width; the upward notice
// that a view's size changed is the size chain's.
//
// Main thread only.

#include "QuixKit/SizeChain.h"

#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

#include <memory>
#include <optional>

namespace quix::app::QuixKit {

// Views that know their height at a width.
class WidthSizing {
public:
    [[nodiscard]] virtual double heightForWidth(double width) const = 0;

protected:
    ~WidthSizing() = default;
};

// The view's height at `width`: its own answer when it knows one, else its
// intrinsic height, else its fitting height.
[[nodiscard]] double fittingHeight(const View& view, double width);

class Box : public View, public WidthSizing {
public:
    // The holder the content lives in; the box clips it when asked.
    class ClipView : public View {
    public:
        using View::View;
        [[nodiscard]] bool isFlipped() const override { return true; }
    };

    // Zero-sized until laid out. `cornerRadius` absent: half the shorter
    // side, a capsule or a circle.
    explicit Box(std::shared_ptr<View> content = nullptr, EdgeInsets padding = {},
        std::optional<Color> fill = std::nullopt, std::optional<Color> stroke = std::nullopt,
        std::optional<double> cornerRadius = std::nullopt);

    std::optional<Color> fillColor;
    std::optional<Color> strokeColor;
    double strokeWidth { 1 };
    bool clipsStroke { false };
    std::optional<double> cornerRadius;
    std::optional<Color> shadowColor;
    double shadowRadius { 0 };
    double shadowOffsetY { 0 };
    bool clipsContent { false };
    EdgeInsets padding;

    // The application's card: the card fill (the inset fill when
    // `recessed`), a hairline, 12-point corners, no padding; content and
    // stroke clipped to the rounded shape.
    [[nodiscard]] static std::shared_ptr<Box> card(std::shared_ptr<View> content, bool recessed = false);
    // A floating surface: the card's fill and hairline, content clipped,
    // the stroke not, and a soft shadow below.
    [[nodiscard]] static std::shared_ptr<Box> floating(std::shared_ptr<View> content, double cornerRadius);

    [[nodiscard]] const std::shared_ptr<View>& content() const { return content_; }
    // Moves the old content out, the new one (if any) in, and tells the
    // size chain.
    void setContent(std::shared_ptr<View> content);

    [[nodiscard]] double effectiveCornerRadius() const;

    [[nodiscard]] Layer& fillLayer() const { return *fillLayer_; }
    [[nodiscard]] Layer& strokeLayer() const { return *strokeLayer_; }
    [[nodiscard]] ClipView& contentHolder() const { return *contentHolder_; }
    // The view behind the content that holds the fill.
    [[nodiscard]] View& surface() const { return *surface_; }

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void layout() override;
    void updateLayer() override;

private:
    std::shared_ptr<View> content_;
    std::shared_ptr<Layer> fillLayer_;
    std::shared_ptr<Layer> strokeLayer_;
    std::shared_ptr<View> surface_;
    std::shared_ptr<ClipView> contentHolder_;
};

} // namespace quix::app::QuixKit
