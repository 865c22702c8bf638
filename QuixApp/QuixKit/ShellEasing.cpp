#include "QuixKit/ShellEasing.h"

#include "Platform/Foundation/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quix::app::QuixKit {

double ShellEasing::now()
{
    const auto since = MainQueue::shared().clock().now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

double ShellEasing::curve(double x)
{
    // The cubic Bézier through (0, 0), (0.42, 0), (0.58, 1), (1, 1): find
    // the t whose x is `x` by Newton's method, then read its y.
    const auto xAt = [](double t) {
        return 3 * 0.42 * (1 - t) * (1 - t) * t + 3 * 0.58 * (1 - t) * t * t + t * t * t;
    };
    const auto slope = [](double t) { return 1.26 * (1 - t) * (1 - t) + 0.96 * (1 - t) * t + 1.26 * t * t; };
    double t = x;
    for (int i = 0; i < 8 && std::abs(slope(t)) > 0.000001; ++i)
        t = std::clamp(t - (xAt(t) - x) / slope(t), 0.0, 1.0);
    return 3 * (1 - t) * t * t + t * t * t;
}

void ShellEasing::start(double from, double to)
{
    if (std::abs(from - to) < minimumChange)
        return;
    from_ = from;
    lastTarget_ = to;
    start_ = now();
    lastShown_.reset();
    if (timer_)
        timer_->invalidate();
    std::weak_ptr<ShellEasing> weak = weak_from_this();
    const auto interval = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(1 / framesPerSecond));
    timer_ = std::make_unique<Timer>(MainQueue::shared(), interval, Timer::Repeats::Yes, [weak] {
        if (const auto self = weak.lock())
            self->step();
    });
}

double ShellEasing::value(double target)
{
    lastTarget_ = target;
    if (!timer_)
        return target;
    const double p = std::clamp((now() - start_) / duration, 0.0, 1.0);
    return from_ + (target - from_) * curve(p);
}

void ShellEasing::step()
{
    if (now() - start_ >= duration) {
        // The timer runs its action from a copy: it may go from inside it.
        timer_->invalidate();
        timer_.reset();
        if (auto report = tick)
            report();
        return;
    }
    const double shown = std::round(2 * value(lastTarget_)) / 2;
    if (lastShown_ && *lastShown_ == shown)
        return;
    lastShown_ = shown;
    if (auto report = tick)
        report();
}

} // namespace quix::app::QuixKit
