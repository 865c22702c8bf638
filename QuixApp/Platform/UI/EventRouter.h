#pragma once

// Delivers a window's events to its views, as the window's sendEvent does:
// a mouse down goes to the view under the pointer, the drags and the up
// that follow go to that same view, keys go to the first responder, the
// scroll wheel to the view under the pointer. Every pointer event also
// updates the tracking areas of the tree: owners hear entered and exited
// (exits first) and, with the mouse-moved option, the moves inside.
//
// The content view's frame is in the window's base coordinates.

#include "Platform/UI/Event.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quix::app {

class FirstResponderSlot;
class TrackingArea;
class View;

class EventRouter {
public:
    explicit EventRouter(View& contentView);
    ~EventRouter();

    EventRouter(const EventRouter&) = delete;
    EventRouter& operator=(const EventRouter&) = delete;

    // What tracking areas' activity options depend on.
    struct Activity {
        bool applicationIsActive { true };
        bool windowIsKey { true };
    };
    void setActivity(Activity activity);
    void setFirstResponderSlot(FirstResponderSlot* slot) { firstResponder_ = slot; }

    void send(const Event& event);

    // Re-evaluates the tracking areas at the last pointer location, after
    // the tree moved under a still pointer (layout, scrolling, areas
    // replaced).
    void refreshTrackingAreas();
    // The pointer left the window: every area it was in is exited.
    void pointerLeftWindow(double timestamp = 0);

    // The view that got the mouse down of the drag under way; null when no
    // button is down.
    [[nodiscard]] View* mouseDownView() const { return mouseDownView_.lock().get(); }

private:
    struct Tracked {
        std::weak_ptr<TrackingArea> area;
        bool inside { false };
    };

    void trackPointer(Point locationInWindow, const Event* cause, double timestamp, bool leaving);
    [[nodiscard]] bool isActive(const View& view, const TrackingArea& area) const;

    View& contentView_;
    Activity activity_;
    FirstResponderSlot* firstResponder_ { nullptr };
    std::weak_ptr<View> mouseDownView_;
    std::optional<Point> lastLocation_;
    ModifierFlags lastModifiers_;
    std::vector<Tracked> tracked_;
};

} // namespace quix::app
