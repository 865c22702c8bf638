#include "Platform/UI/EventRouter.h"

#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/View.h"

#include <algorithm>

namespace quix::app {

namespace {

void collectAreas(View& view, std::vector<std::pair<View*, std::shared_ptr<TrackingArea>>>& out)
{
    if (view.isHidden())
        return;
    for (const auto& area : view.trackingAreas())
        out.emplace_back(&view, area);
    for (const auto& subview : view.subviews())
        collectAreas(*subview, out);
}

} // namespace

EventRouter::EventRouter(View& contentView)
    : contentView_(contentView)
{
}

EventRouter::~EventRouter() = default;

void EventRouter::setActivity(Activity activity)
{
    activity_ = activity;
    refreshTrackingAreas();
}

bool EventRouter::isActive(const View& view, const TrackingArea& area) const
{
    if (area.hasOption(TrackingAreaOptions::activeAlways))
        return true;
    if (area.hasOption(TrackingAreaOptions::activeInActiveApp) && activity_.applicationIsActive)
        return true;
    if (area.hasOption(TrackingAreaOptions::activeInKeyWindow) && activity_.applicationIsActive
        && activity_.windowIsKey)
        return true;
    if (area.hasOption(TrackingAreaOptions::activeWhenFirstResponder) && activity_.windowIsKey && firstResponder_
        && firstResponder_->firstResponder() == &view)
        return true;
    return false;
}

void EventRouter::send(const Event& event)
{
    const EventType type = event.type();
    lastModifiers_ = event.modifierFlags();
    if (isMouseDown(type)) {
        trackPointer(event.locationInWindow(), &event, event.timestamp(), false);
        View* hit = contentView_.hitTest(event.locationInWindow());
        if (!hit)
            return;
        mouseDownView_ = hit->weak_from_this();
        hit->dispatch(event);
        return;
    }
    if (isMouseDragged(type) || isMouseUp(type)) {
        const auto target = mouseDownView_.lock();
        if (isMouseUp(type))
            mouseDownView_.reset();
        trackPointer(event.locationInWindow(), &event, event.timestamp(), false);
        if (target)
            target->dispatch(event);
        return;
    }
    switch (type) {
    case EventType::MouseMoved:
        trackPointer(event.locationInWindow(), &event, event.timestamp(), false);
        return;
    case EventType::ScrollWheel:
        if (View* hit = contentView_.hitTest(event.locationInWindow()))
            hit->dispatch(event);
        return;
    case EventType::KeyDown:
    case EventType::KeyUp:
    case EventType::FlagsChanged:
        if (firstResponder_ && firstResponder_->firstResponder())
            firstResponder_->firstResponder()->dispatch(event);
        return;
    default:
        return;
    }
}

void EventRouter::refreshTrackingAreas()
{
    if (lastLocation_)
        trackPointer(*lastLocation_, nullptr, 0, false);
}

void EventRouter::pointerLeftWindow(double timestamp)
{
    if (lastLocation_)
        trackPointer(*lastLocation_, nullptr, timestamp, true);
    lastLocation_.reset();
}

void EventRouter::trackPointer(Point location, const Event* cause, double timestamp, bool leaving)
{
    lastLocation_ = location;
    const bool dragging = !mouseDownView_.expired() || (cause && isMouseDragged(cause->type()));
    std::vector<std::pair<View*, std::shared_ptr<TrackingArea>>> areas;
    collectAreas(contentView_, areas);

    // Areas that went away (removed, or their view left the tree or was
    // hidden) are forgotten without an exit, as a replaced area is.
    std::erase_if(tracked_, [&](const Tracked& t) {
        const auto area = t.area.lock();
        return !area
            || std::none_of(areas.begin(), areas.end(), [&](const auto& pair) { return pair.second == area; });
    });

    std::vector<Event> exits;
    std::vector<std::pair<Responder*, Event>> enters;
    std::vector<std::pair<Responder*, Event>> moves;
    for (const auto& [view, area] : areas) {
        auto found = std::find_if(
            tracked_.begin(), tracked_.end(), [&](const Tracked& t) { return t.area.lock() == area; });
        if (found == tracked_.end()) {
            tracked_.push_back({ area, area->hasOption(TrackingAreaOptions::assumeInside) });
            found = tracked_.end() - 1;
        }
        if (!isActive(*view, *area))
            continue;
        if (dragging && !area->hasOption(TrackingAreaOptions::enabledDuringMouseDrag))
            continue;
        const Rect rect = view->effectiveRect(*area).standardized().intersection(view->visibleRect());
        const bool inside = !leaving && !view->isHiddenOrHasHiddenAncestor()
            && rect.contains(view->convert(location, nullptr));
        Responder* owner = area->owner();
        if (inside != found->inside) {
            found->inside = inside;
            if (owner && area->hasOption(TrackingAreaOptions::mouseEnteredAndExited)) {
                const Event e = Event::enterExit(inside ? EventType::MouseEntered : EventType::MouseExited, location,
                    area.get(), lastModifiers_, timestamp);
                if (inside)
                    enters.emplace_back(owner, e);
                else
                    exits.push_back(e);
            }
        } else if (inside && owner && area->hasOption(TrackingAreaOptions::mouseMoved) && cause
            && (cause->type() == EventType::MouseMoved || isMouseDragged(cause->type()))) {
            moves.emplace_back(owner, *cause);
        }
    }
    for (const Event& e : exits)
        e.trackingArea()->owner()->mouseExited(e);
    for (auto& [owner, e] : enters)
        owner->mouseEntered(e);
    for (auto& [owner, e] : moves)
        owner->mouseMoved(e);
}

} // namespace quix::app
