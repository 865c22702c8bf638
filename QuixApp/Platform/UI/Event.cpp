#include "Platform/UI/Event.h"

#include <utility>

namespace quix::app {

namespace {

int buttonFor(EventType type)
{
    switch (type) {
    case EventType::RightMouseDown:
    case EventType::RightMouseUp:
    case EventType::RightMouseDragged:
        return 1;
    case EventType::OtherMouseDown:
    case EventType::OtherMouseUp:
    case EventType::OtherMouseDragged:
        return 2;
    default:
        return 0;
    }
}

} // namespace

Event Event::mouse(EventType type, Point locationInWindow, ModifierFlags modifiers, int clickCount, double timestamp)
{
    Event event;
    event.type_ = type;
    event.location_ = locationInWindow;
    event.modifiers_ = modifiers.intersection(ModifierFlags::deviceIndependentFlagsMask);
    event.clickCount_ = type == EventType::MouseMoved ? 0 : clickCount;
    event.timestamp_ = timestamp;
    event.buttonNumber_ = buttonFor(type);
    return event;
}

Event Event::enterExit(EventType type, Point locationInWindow, TrackingArea* trackingArea, ModifierFlags modifiers,
    double timestamp)
{
    Event event;
    event.type_ = type;
    event.location_ = locationInWindow;
    event.trackingArea_ = trackingArea;
    event.modifiers_ = modifiers.intersection(ModifierFlags::deviceIndependentFlagsMask);
    event.timestamp_ = timestamp;
    return event;
}

Event Event::key(EventType type, std::uint16_t keyCode, std::string characters, std::string charactersIgnoringModifiers,
    ModifierFlags modifiers, bool isARepeat, double timestamp)
{
    Event event;
    event.type_ = type;
    event.keyCode_ = keyCode;
    event.characters_ = std::move(characters);
    event.charactersIgnoringModifiers_ = std::move(charactersIgnoringModifiers);
    event.modifiers_ = modifiers.intersection(ModifierFlags::deviceIndependentFlagsMask);
    event.isARepeat_ = isARepeat;
    event.timestamp_ = timestamp;
    return event;
}

Event Event::flagsChanged(ModifierFlags modifiers, std::uint16_t keyCode, double timestamp)
{
    Event event;
    event.type_ = EventType::FlagsChanged;
    event.keyCode_ = keyCode;
    event.modifiers_ = modifiers.intersection(ModifierFlags::deviceIndependentFlagsMask);
    event.timestamp_ = timestamp;
    return event;
}

Event Event::scrollWheel(Point locationInWindow, double scrollingDeltaX, double scrollingDeltaY,
    bool hasPreciseScrollingDeltas, EventPhase phase, EventPhase momentumPhase, ModifierFlags modifiers,
    double timestamp)
{
    Event event;
    event.type_ = EventType::ScrollWheel;
    event.location_ = locationInWindow;
    event.deltaX_ = scrollingDeltaX;
    event.deltaY_ = scrollingDeltaY;
    event.hasPreciseDeltas_ = hasPreciseScrollingDeltas;
    event.phase_ = phase;
    event.momentumPhase_ = momentumPhase;
    event.modifiers_ = modifiers.intersection(ModifierFlags::deviceIndependentFlagsMask);
    event.timestamp_ = timestamp;
    return event;
}

Event Event::withLocation(Point locationInWindow) const
{
    Event event = *this;
    event.location_ = locationInWindow;
    return event;
}

bool isMouseDown(EventType type)
{
    return type == EventType::LeftMouseDown || type == EventType::RightMouseDown || type == EventType::OtherMouseDown;
}

bool isMouseUp(EventType type)
{
    return type == EventType::LeftMouseUp || type == EventType::RightMouseUp || type == EventType::OtherMouseUp;
}

bool isMouseDragged(EventType type)
{
    return type == EventType::LeftMouseDragged || type == EventType::RightMouseDragged
        || type == EventType::OtherMouseDragged;
}

} // namespace quix::app
