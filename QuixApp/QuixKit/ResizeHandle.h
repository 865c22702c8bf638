#pragma once

// The thin divider the user drags to resize a pane: a one-point line along
// its length with a small rounded grip in the middle, brightening while
// hovered or dragged. It resizes nothing itself: it reports the distance
// from where the drag began (once the pointer has travelled a point), and
// its owner applies it and says, through `setDragging`, when it is
// applying a drag.
//
// Main thread only.

#include "Platform/UI/Cursor.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

class ResizeHandle : public View {
public:
    // Vertical: between side-by-side panes, dragged left and right.
    // Horizontal: between stacked panes, dragged up and down.
    enum class Orientation { vertical, horizontal };

    static constexpr double thickness = 9;
    static constexpr double gripLength = 18;
    static constexpr double gripThickness = 2;
    static constexpr double movementThreshold = 1;
    static constexpr double idleGripOpacity = 0.35;
    static constexpr const char* identifier = "resizeHandle";

    using Report = std::function<void(double distance)>;

    ResizeHandle(Orientation orientation, std::string accessibilityLabel, std::string accessibilityHelp,
        Report changed = nullptr, Report ended = nullptr);

    [[nodiscard]] Orientation orientation() const { return orientation_; }
    [[nodiscard]] bool isDragging() const { return dragging_; }
    // Every assignment recolours, animated.
    void setDragging(bool dragging);
    [[nodiscard]] bool isHovering() const { return hovering_; }
    [[nodiscard]] const std::optional<Point>& dragStart() const { return start_; }
    [[nodiscard]] bool hasMoved() const { return moved_; }
    // The pointer shape the handle asked for last.
    [[nodiscard]] Cursor cursor() const { return cursor_; }

    [[nodiscard]] Layer& line() const { return *line_; }
    [[nodiscard]] Layer& grip() const { return *grip_; }

    Report changed;
    Report ended;

    // Colours the line and grip under the handle's appearance.
    void updateColors(bool animated);

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;
    void viewDidChangeEffectiveAppearance() override;
    void updateTrackingAreas() override;
    void resetCursorRects() override;
    void mouseEntered(const Event& event) override;
    void mouseExited(const Event& event) override;
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;

private:
    [[nodiscard]] Cursor resizeCursor() const;
    // Along the handle's axis from the drag's start: down for a horizontal
    // handle, right for a vertical one.
    [[nodiscard]] double distance(Point location) const;

    Orientation orientation_;
    bool dragging_ { false };
    bool hovering_ { false };
    std::optional<Point> start_;
    bool moved_ { false };
    Cursor cursor_ { Cursor::Arrow };
    std::shared_ptr<Layer> line_;
    std::shared_ptr<Layer> grip_;
    std::shared_ptr<TrackingArea> tracking_;
};

} // namespace quix::app::QuixKit
