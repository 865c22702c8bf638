#pragma once

// The kit's one button class. It draws nothing itself: the face is a fixed
// stack of layers (shadow, fill, shade, outline, content) that subclasses
// colour in `styleLayers` and draw into in `drawContent`. The base gives
// every kit button the same hover tracking, press shrink, disabled look,
// hit testing limited to the drawn shape, focus ring in the shape and the
// button role for assistive technology.
//
// A button inside a reused view (a list row) gets that view's action
// binding: a press takes a token when it begins and is dropped when the
// row shows another entry by the time the press completes.
//
// Main thread only.

#include "QuixKit/ActionBinding.h"

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/ShapeLayer.h"

#include <functional>
#include <memory>
#include <optional>

namespace quix::app::QuixKit {

// Multiplies every shadow radius of the kit.
inline constexpr double shadowRadiusScale = 1.0;

class ButtonBase : public app::Button {
public:
    explicit ButtonBase(const Rect& frame);

    // Told the new hover state when it changes.
    std::function<void(bool hovering)> onHover;
    // The press action.
    std::function<void()> onPress;

    // The binding of the entry the button serves now, held weakly; none
    // for a button whose presses always count.
    std::weak_ptr<ActionBinding> actionBinding;
    // The token of the press under way: taken at mouse down (or a
    // programmatic click) when none is held, and given back after it.
    std::optional<ActionBinding::Token> pressBinding;

    [[nodiscard]] bool isPressed() const { return isHighlighted(); }
    // True from mouse down until the press ends.
    [[nodiscard]] bool isTrackingMouse() const { return trackingMouse_; }
    // A click (keyboard, assistive technology, code), guarded like a press.
    void performClick();
    [[nodiscard]] bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);

    // Restyles the layers for the current state; animated only in a window.
    void updateAppearance(bool animated);

    // Enabled, and not inside a disabled selectable row.
    [[nodiscard]] virtual bool effectivelyEnabled() const;

    // Plain settings: read at the next layout, appearance update or cursor
    // reset; setting them triggers nothing.
    bool showsPointer { true };
    bool pressScales { true };
    double disabledOpacity { 0.4 };
    bool circularCorners { false };
    double strokeWidth { 1 };
    bool hitsShapeOnly { true };

    [[nodiscard]] virtual double cornerRadius(Size size) const;
    [[nodiscard]] virtual Path shapePath(const Rect& rect) const;

    // The layers, for subclasses and tests.
    [[nodiscard]] Layer& face() const { return *face_; }
    [[nodiscard]] Layer& fill() const { return *fill_; }
    [[nodiscard]] Layer& content() const { return *content_; }
    [[nodiscard]] Layer& stroke() const { return *stroke_; }
    [[nodiscard]] Layer& shade() const { return *shade_; }
    [[nodiscard]] Layer& shadowLayer() const { return *shadowLayer_; }
    [[nodiscard]] ShapeLayer& shadowMask() const { return *shadowMask_; }

    void setEnabled(bool enabled) override;
    // Not while a selectable row around the button is disabled.
    [[nodiscard]] bool acceptsFirstResponder() const override;
    [[nodiscard]] bool canBecomeKeyView() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    void updateTrackingAreas() override;
    void resetCursorRects() override;
    void mouseEntered(const Event& event) override;
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override;
    void mouseExited(const Event& event) override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;
    void viewDidChangeBackingProperties() override;
    [[nodiscard]] Rect focusRingMaskBounds() const override { return bounds(); }
    void draw(const Rect& dirty, GraphicsContext& context) override;

protected:
    // Draws the content into the content layer's rectangle (top-left origin).
    virtual void drawContent(const Rect& rect, GraphicsContext& context);
    // Colours fill, shade, stroke and the shadow for the current state.
    virtual void styleLayers();
    void redrawContent();

    // Highlight and state changes restyle with animation.
    void updateAppearance() override { updateAppearance(true); }

private:
    struct ContentState {
        bool hovering;
        bool pressed;
        bool enabled;
        bool effectivelyEnabled;
        ControlState selection;
        bool operator==(const ContentState&) const = default;
    };

    std::shared_ptr<Layer> face_;
    std::shared_ptr<Layer> fill_;
    std::shared_ptr<Layer> content_;
    std::shared_ptr<Layer> stroke_;
    std::shared_ptr<Layer> shade_;
    std::shared_ptr<Layer> shadowLayer_;
    std::shared_ptr<ShapeLayer> shadowMask_;
    // Runs `onPress` unless the press's token went stale.
    void pressed();
    void restoreAfterPress();

    bool hovering_ { false };
    bool trackingMouse_ { false };
    // What the press under way found when it began, to give back after it.
    std::optional<std::optional<ActionBinding::Token>> pressBindingBeforePress_;
    bool trackingBeforePress_ { false };
    std::shared_ptr<TrackingArea> tracking_;
    bool shownPressed_ { false };
    std::optional<ContentState> shownContentState_;
    std::optional<Appearance> contentAppearance_;
};

} // namespace quix::app::QuixKit
