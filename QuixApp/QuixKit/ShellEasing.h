#pragma once

// Eases one number (a height, an offset) from one value towards a target
// over 0.2 seconds on the ease-in-ease-out curve, driven by a timer at 120
// frames a second on the main queue's clock. The owner hears `tick` only
// when the shown value moves by half a point, and once more at the end;
// requests smaller than half a point are ignored. The target may move while
// an easing runs: the owner passes its current target to `value`.
//
// Main thread only.

#include "Platform/Foundation/Timer.h"

#include <functional>
#include <memory>
#include <optional>

namespace quix::app::QuixKit {

class ShellEasing : public std::enable_shared_from_this<ShellEasing> {
public:
    static constexpr double minimumChange = 0.5;
    static constexpr double framesPerSecond = 120;

    double duration { 0.2 };
    // Told when the shown value changes and once when an easing ends.
    std::function<void()> tick;

    // Starts easing from `from` towards `to`, restarting a running easing.
    void start(double from, double to);
    // The value to show now for `target`; the target itself when idle.
    [[nodiscard]] double value(double target);
    [[nodiscard]] bool isRunning() const { return timer_ != nullptr; }

    // The ease-in-ease-out curve at `x` in [0, 1].
    [[nodiscard]] static double curve(double x);

private:
    void step();
    [[nodiscard]] static double now();

    double from_ { 0 };
    double start_ { 0 };
    std::unique_ptr<Timer> timer_;
    double lastTarget_ { 0 };
    std::optional<double> lastShown_;
};

} // namespace quix::app::QuixKit
