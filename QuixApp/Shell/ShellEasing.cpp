#include "Shell/ShellEasing.h"

#include "Platform/Foundation/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quix::app::shell {

namespace {

constexpr double minimumChange = 0.5;
constexpr auto frameInterval = std::chrono::nanoseconds(1'000'000'000 / 120);

} // namespace

ShellEasing::ShellEasing() = default;

ShellEasing::~ShellEasing() = default;

double ShellEasing::curve(double x)
{
    auto bx = [](double t) { return 3 * 0.42 * (1 - t) * (1 - t) * t + 3 * 0.58 * (1 - t) * t * t + t * t * t; };
    auto dx = [](double t) { return 1.26 * (1 - t) * (1 - t) + 0.96 * (1 - t) * t + 1.26 * t * t; };
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double slope = dx(t);
        if (std::abs(slope) <= 0.000001)
            break;
        t = std::clamp(t - (bx(t) - x) / slope, 0.0, 1.0);
    }
    return 3 * (1 - t) * t * t + t * t * t;
}

double ShellEasing::elapsed() const
{
    const auto now = MainQueue::shared().clock().now();
    return std::chrono::duration<double>(now - start_).count();
}

void ShellEasing::start(double from, double to)
{
    if (std::abs(from - to) < minimumChange)
        return;
    from_ = from;
    lastTarget_ = to;
    start_ = MainQueue::shared().clock().now();
    lastShown_.reset();
    timer_ = std::make_unique<Timer>(MainQueue::shared(), frameInterval, Timer::Repeats::Yes, [this] { step(); });
}

double ShellEasing::value(double target)
{
    lastTarget_ = target;
    if (!timer_)
        return target;
    const double p = std::clamp(elapsed() / duration, 0.0, 1.0);
    return from_ + (target - from_) * curve(p);
}

void ShellEasing::step()
{
    if (elapsed() >= duration) {
        // The timer is ours and goes with the easing; this runs inside its
        // action, which Timer allows to invalidate it.
        timer_->invalidate();
        auto finished = std::move(timer_);
        MainQueue::shared().async([finished = std::shared_ptr<Timer>(std::move(finished))] {});
        if (tick) {
            auto t = tick;
            t();
        }
        return;
    }
    const double shown = std::round(value(lastTarget_) * 2) / 2;
    if (lastShown_ && *lastShown_ == shown)
        return;
    lastShown_ = shown;
    if (tick) {
        auto t = tick;
        t();
    }
}

} // namespace quix::app::shell
