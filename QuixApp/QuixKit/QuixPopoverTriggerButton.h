#pragma once

// An invisible button laid over content its owner draws: it gives that
// content a press, a place in the key view loop with a capsule focus ring,
// the pointing-hand cursor, and hover reports. It draws nothing itself.
//
// Hover never stays on for a button that left its window: the owner hears
// hover false then, whatever the pointer did.

#include "Platform/UI/Button.h"

#include <functional>
#include <memory>

namespace quix::app {

class QuixPopoverTriggerButton : public Button {
public:
    explicit QuixPopoverTriggerButton(const Rect& frame = {});

    // Called with the button when it is pressed.
    std::function<void(View& button)> onPress;
    // Called with the new hover state.
    std::function<void(bool hovered)> onHover;

    // The area last installed, following the visible rectangle.
    [[nodiscard]] const std::shared_ptr<TrackingArea>& tracking() const { return tracking_; }

    void draw(const Rect& dirty, GraphicsContext& context) override;
    void layout() override;
    void updateTrackingAreas() override;
    void mouseEntered(const Event& event) override;
    void mouseExited(const Event& event) override;
    void viewDidMoveToWindow() override;
    void resetCursorRects() override;
    [[nodiscard]] Rect focusRingMaskBounds() const override { return bounds(); }

private:
    void pressed();
    void reportHover(bool hovered);

    std::shared_ptr<TrackingArea> tracking_;
};

} // namespace quix::app
