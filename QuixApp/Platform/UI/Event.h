#pragma once

// An input event as the views see it: mouse, scroll wheel and keys, in the
// toolkit's terms. Locations are in the window's base coordinates
// (unflipped points from the bottom-left corner of the content area); key
// codes are the toolkit's virtual key codes, by place on the keyboard
// (36 Return, 53 Escape, 123–126 arrows…); modifier flags are the toolkit's
// bits, taken from the keyboard after our mapping (Ctrl is Command, Alt is
// Option, Meta is Control).
//
// Events are values. The window makes them from Qt input (see
// QtEventTranslation.h, for the toolkit's own sources); tests make them
// with the factory functions here.

#include "Platform/UI/Geometry.h"

#include <cstdint>
#include <string>

namespace quix::app {

class TrackingArea;

enum class EventType : std::uint8_t {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    MouseEntered = 8,
    MouseExited = 9,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    ScrollWheel = 22,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

// The toolkit's modifier bits; device-dependent bits are never set.
struct ModifierFlags {
    static constexpr std::uint64_t capsLock = 1ULL << 16;
    static constexpr std::uint64_t shift = 1ULL << 17;
    static constexpr std::uint64_t control = 1ULL << 18;
    static constexpr std::uint64_t option = 1ULL << 19;
    static constexpr std::uint64_t command = 1ULL << 20;
    static constexpr std::uint64_t numericPad = 1ULL << 21;
    static constexpr std::uint64_t help = 1ULL << 22;
    static constexpr std::uint64_t function = 1ULL << 23;
    static constexpr std::uint64_t deviceIndependentFlagsMask = 0xffff0000ULL;

    std::uint64_t rawValue { 0 };

    [[nodiscard]] bool contains(std::uint64_t bits) const { return (rawValue & bits) == bits; }
    [[nodiscard]] ModifierFlags intersection(std::uint64_t mask) const { return { rawValue & mask }; }

    friend bool operator==(const ModifierFlags&, const ModifierFlags&) = default;
};

// Where a scroll gesture or its momentum is. Linux reports none of these:
// the window makes them up from the rhythm of the wheel events.
enum class EventPhase : std::uint8_t {
    None = 0,
    Began = 1,
    Stationary = 2,
    Changed = 4,
    Ended = 8,
    Cancelled = 16,
    MayBegin = 32,
};

// Virtual key codes the views compare with.
namespace KeyCode {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteKey = 51;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t pageUp = 116;
inline constexpr std::uint16_t forwardDelete = 117;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t pageDown = 121;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
// No key has this code: a key the table does not know.
inline constexpr std::uint16_t unknown = 0xffff;
} // namespace KeyCode

class Event {
public:
    // A mouse event of any mouse type (not entered/exited).
    [[nodiscard]] static Event mouse(EventType type, Point locationInWindow, ModifierFlags modifiers = {},
        int clickCount = 1, double timestamp = 0);
    // An entered or exited event for a tracking area.
    [[nodiscard]] static Event enterExit(EventType type, Point locationInWindow, TrackingArea* trackingArea,
        ModifierFlags modifiers = {}, double timestamp = 0);
    [[nodiscard]] static Event key(EventType type, std::uint16_t keyCode, std::string characters,
        std::string charactersIgnoringModifiers, ModifierFlags modifiers = {}, bool isARepeat = false,
        double timestamp = 0);
    [[nodiscard]] static Event flagsChanged(ModifierFlags modifiers, std::uint16_t keyCode = 0, double timestamp = 0);
    // Deltas in points when `hasPreciseScrollingDeltas` (touchpads), in
    // lines otherwise (wheels); positive y scrolls content down (towards
    // the top of the document).
    [[nodiscard]] static Event scrollWheel(Point locationInWindow, double scrollingDeltaX, double scrollingDeltaY,
        bool hasPreciseScrollingDeltas, EventPhase phase = EventPhase::None,
        EventPhase momentumPhase = EventPhase::None, ModifierFlags modifiers = {}, double timestamp = 0);

    [[nodiscard]] EventType type() const { return type_; }
    [[nodiscard]] Point locationInWindow() const { return location_; }
    [[nodiscard]] ModifierFlags modifierFlags() const { return modifiers_; }
    // Seconds on the system's uptime clock.
    [[nodiscard]] double timestamp() const { return timestamp_; }
    // 0 left, 1 right, 2 and up the others.
    [[nodiscard]] int buttonNumber() const { return buttonNumber_; }
    [[nodiscard]] int clickCount() const { return clickCount_; }

    [[nodiscard]] std::uint16_t keyCode() const { return keyCode_; }
    [[nodiscard]] const std::string& characters() const { return characters_; }
    [[nodiscard]] const std::string& charactersIgnoringModifiers() const { return charactersIgnoringModifiers_; }
    [[nodiscard]] bool isARepeat() const { return isARepeat_; }

    [[nodiscard]] double scrollingDeltaX() const { return deltaX_; }
    [[nodiscard]] double scrollingDeltaY() const { return deltaY_; }
    [[nodiscard]] bool hasPreciseScrollingDeltas() const { return hasPreciseDeltas_; }
    [[nodiscard]] EventPhase phase() const { return phase_; }
    [[nodiscard]] EventPhase momentumPhase() const { return momentumPhase_; }

    // The tracking area of an entered or exited event; null otherwise.
    [[nodiscard]] TrackingArea* trackingArea() const { return trackingArea_; }

    // The same event at another location (the window retargets drags).
    [[nodiscard]] Event withLocation(Point locationInWindow) const;

private:
    Event() = default;

    EventType type_ { EventType::MouseMoved };
    Point location_;
    ModifierFlags modifiers_;
    double timestamp_ { 0 };
    int buttonNumber_ { 0 };
    int clickCount_ { 0 };
    std::uint16_t keyCode_ { 0 };
    std::string characters_;
    std::string charactersIgnoringModifiers_;
    bool isARepeat_ { false };
    double deltaX_ { 0 };
    double deltaY_ { 0 };
    bool hasPreciseDeltas_ { false };
    EventPhase phase_ { EventPhase::None };
    EventPhase momentumPhase_ { EventPhase::None };
    TrackingArea* trackingArea_ { nullptr };
};

[[nodiscard]] bool isMouseDown(EventType type);
[[nodiscard]] bool isMouseUp(EventType type);
[[nodiscard]] bool isMouseDragged(EventType type);

} // namespace quix::app
