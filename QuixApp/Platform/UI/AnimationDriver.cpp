#include "Platform/UI/AnimationDriver.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Layer.h"

namespace quix::app {

AnimationDriver& AnimationDriver::shared()
{
    static AnimationDriver driver;
    return driver;
}

void AnimationDriver::noteActivity()
{
    if (activityHandler_)
        activityHandler_();
}

void AnimationDriver::setActivityHandler(std::function<void()> handler)
{
    activityHandler_ = std::move(handler);
}

void AnimationDriver::track(const std::shared_ptr<Layer>& layer)
{
    const bool wasActive = isActive();
    for (const auto& tracked : layers_) {
        if (tracked.lock() == layer)
            return;
    }
    layers_.push_back(layer);
    if (!wasActive)
        noteActivity();
}

void AnimationDriver::runOnNextTick(std::function<void()> work)
{
    const bool wasActive = isActive();
    nextTick_.push_back(std::move(work));
    if (!wasActive)
        noteActivity();
}

void AnimationDriver::addTicker(std::function<bool(double)> ticker)
{
    const bool wasActive = isActive();
    tickers_.push_back(std::move(ticker));
    if (!wasActive)
        noteActivity();
}

bool AnimationDriver::isActive() const
{
    return !layers_.empty() || !nextTick_.empty() || !tickers_.empty();
}

void AnimationDriver::tick()
{
    const double now = mediaTime();
    // Tickers (view property animations) first: they set model values the
    // layers then show.
    auto tickers = std::move(tickers_);
    tickers_.clear();
    for (auto& ticker : tickers) {
        if (ticker(now))
            tickers_.push_back(std::move(ticker));
    }
    auto layers = std::move(layers_);
    layers_.clear();
    for (auto& weak : layers) {
        if (auto layer = weak.lock()) {
            if (layer->stepAnimations(now))
                layers_.push_back(layer);
        }
    }
    auto work = std::move(nextTick_);
    nextTick_.clear();
    for (auto& w : work)
        w();
}

void AnimationDriver::reset()
{
    layers_.clear();
    nextTick_.clear();
    tickers_.clear();
}

} // namespace quix::app
