#pragma once

// Eases one number (a height, an offset) towards a target over a short time
// with the standard ease-in-ease-out curve. Frames come at 120 a second, but
// the owner hears of a frame (through `tick`) only when the shown value moves
// by half a point, and once more when the easing ends; after that `value`
// answers the target itself.

#include "Platform/Foundation/Timer.h"

#include <functional>
#include <memory>
#include <optional>

namespace quix::app::shell {

class ShellEasing {
public:
    ShellEasing();
    ~ShellEasing();

    ShellEasing(const ShellEasing&) = delete;
    ShellEasing& operator=(const ShellEasing&) = delete;

    // Length of one easing, in seconds.
    double duration { 0.2 };
    // Called when the shown value changes and once when an easing ends. The
    // owner captures itself weakly.
    std::function<void()> tick;

    // Starts easing from `from` to `to`; a change under half a point is
    // ignored. A start while running restarts from `from`.
    void start(double from, double to);
    // The value to show now for `target` (which may move while the easing
    // runs); the target itself when no easing runs.
    [[nodiscard]] double value(double target);
    [[nodiscard]] bool isRunning() const { return timer_ != nullptr; }

    // The ease-in-ease-out curve (cubic Bézier through (0.42, 0) and
    // (0.58, 1)) at progress `x` in 0…1.
    [[nodiscard]] static double curve(double x);

private:
    void step();
    [[nodiscard]] double elapsed() const;

    double from_ { 0 };
    Clock::TimePoint start_ {};
    double lastTarget_ { 0 };
    std::optional<double> lastShown_;
    std::unique_ptr<Timer> timer_;
};

} // namespace quix::app::shell
