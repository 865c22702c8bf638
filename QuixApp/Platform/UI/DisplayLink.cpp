#include "Platform/UI/DisplayLink.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>

namespace quix::app {

DisplayLink::DisplayLink(MainQueue& queue, double framesPerSecond, std::function<void(const Frame&)> callback)
    : queue_(queue)
    , framesPerSecond_(framesPerSecond > 0 ? framesPerSecond : 60)
    , callback_(std::move(callback))
{
}

DisplayLink::~DisplayLink() = default;

void DisplayLink::start()
{
    if (timer_)
        return;
    const auto interval = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(duration()));
    timer_ = std::make_unique<Timer>(queue_, interval, Timer::Repeats::Yes, [this] { frame(); });
}

void DisplayLink::stop()
{
    if (!timer_)
        return;
    timer_->invalidate();
    // The timer may be running this very frame: it goes once the frame ends.
    queue_.async([timer = std::shared_ptr<Timer>(std::move(timer_))] { });
}

void DisplayLink::frame()
{
    const double now = mediaTime();
    callback_({ now, now + duration() });
}

double DisplayLink::screenRefreshRate()
{
    if (qGuiApp) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const double rate = screen->refreshRate();
            if (rate >= 1)
                return rate;
        }
    }
    return 60;
}

AnimationFramePacer::AnimationFramePacer(MainQueue& queue, double framesPerSecond, std::function<void()> afterTick)
    : link_(queue, framesPerSecond,
          [this](const DisplayLink::Frame&) {
              ++frames_;
              AnimationDriver::shared().tick();
              if (afterTick_)
                  afterTick_();
              if (!AnimationDriver::shared().isActive())
                  link_.stop();
          })
    , afterTick_(std::move(afterTick))
{
    AnimationDriver::shared().setActivityHandler([this] { link_.start(); });
    if (AnimationDriver::shared().isActive())
        link_.start();
}

AnimationFramePacer::~AnimationFramePacer()
{
    AnimationDriver::shared().setActivityHandler(nullptr);
}

} // namespace quix::app
