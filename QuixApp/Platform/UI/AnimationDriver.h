#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace quix::app {

class Layer;

// Drives the running animations: on each frame `tick()` removes finished
// ones, runs their completions and the transactions' completions, and asks
// the layers to report damage. One per main thread.
class AnimationDriver {
public:
    [[nodiscard]] static AnimationDriver& shared();

    // Steps to the animation clock's now.
    void tick();
    // True while any animation runs or a completion waits.
    [[nodiscard]] bool isActive() const;
    // Called when the driver goes from idle to active, so that the owner of
    // the display link starts it.
    void setActivityHandler(std::function<void()> handler);

    // For the toolkit: a layer with animations, and work to run on the next
    // tick (a completion whose animations are all done, a view property
    // step).
    void track(const std::shared_ptr<Layer>& layer);
    void runOnNextTick(std::function<void()> work);
    // Called on every tick until it returns false.
    void addTicker(std::function<bool(double now)> ticker);

    // Forgets everything (tests start clean).
    void reset();

private:
    AnimationDriver() = default;
    void noteActivity();

    std::vector<std::weak_ptr<Layer>> layers_;
    std::vector<std::function<void()>> nextTick_;
    std::vector<std::function<bool(double)>> tickers_;
    std::function<void()> activityHandler_;
};

} // namespace quix::app
