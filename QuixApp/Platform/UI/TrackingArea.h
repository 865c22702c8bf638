#pragma once

// A region of a view that reports the pointer entering, leaving and moving
// in it to its owner. Options are the toolkit's bits, so a Part's "option
// bits 0x241" reads as written.

#include "Platform/UI/Geometry.h"

#include <cstdint>
#include <memory>

namespace quix::app {

class Responder;

struct TrackingAreaOptions {
    static constexpr std::uint32_t mouseEnteredAndExited = 0x01;
    static constexpr std::uint32_t mouseMoved = 0x02;
    static constexpr std::uint32_t cursorUpdate = 0x04;
    static constexpr std::uint32_t activeWhenFirstResponder = 0x10;
    static constexpr std::uint32_t activeInKeyWindow = 0x20;
    static constexpr std::uint32_t activeInActiveApp = 0x40;
    static constexpr std::uint32_t activeAlways = 0x80;
    static constexpr std::uint32_t assumeInside = 0x100;
    // The rectangle is ignored: the area follows the view's visible rect.
    static constexpr std::uint32_t inVisibleRect = 0x200;
    static constexpr std::uint32_t enabledDuringMouseDrag = 0x400;
};

class TrackingArea {
public:
    // `owner` (not kept alive) receives the events; `rect` is in the
    // coordinates of the view the area is added to.
    TrackingArea(const Rect& rect, std::uint32_t options, Responder* owner)
        : rect_(rect)
        , options_(options)
        , owner_(owner)
    {
    }

    [[nodiscard]] const Rect& rect() const { return rect_; }
    [[nodiscard]] std::uint32_t options() const { return options_; }
    [[nodiscard]] bool hasOption(std::uint32_t option) const { return (options_ & option) != 0; }
    [[nodiscard]] Responder* owner() const { return owner_; }

private:
    Rect rect_;
    std::uint32_t options_;
    Responder* owner_;
};

} // namespace quix::app
