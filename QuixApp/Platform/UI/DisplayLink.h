#pragma once

// Frame pacing at the screen's refresh rate. Qt's requestUpdate does not
// follow the display on X11 or offscreen, so frames come from a repeating
// timer on the main queue's clock, one refresh interval apart, keeping its
// rhythm; with a VirtualClock a test steps frames by advancing the clock.
//
// Each frame runs the callback with the frame's media time and the time the
// next one is due (the display's target for what is drawn now).

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Timer.h"

#include <functional>
#include <memory>

namespace quix::app {

class DisplayLink {
public:
    struct Frame {
        double timestamp;         // media seconds of this frame
        double targetTimestamp;   // when the next frame is due
    };

    // Frames at `framesPerSecond` (> 0) on `queue` (which must outlive the
    // link); not running until started.
    DisplayLink(MainQueue& queue, double framesPerSecond, std::function<void(const Frame&)> callback);
    ~DisplayLink();

    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    void start();
    // No frame runs after this; the callback may call it.
    void stop();
    [[nodiscard]] bool isRunning() const { return timer_ != nullptr; }
    [[nodiscard]] double framesPerSecond() const { return framesPerSecond_; }
    [[nodiscard]] double duration() const { return 1 / framesPerSecond_; }

    // The primary screen's refresh rate; 60 without a screen (offscreen).
    [[nodiscard]] static double screenRefreshRate();

private:
    void frame();

    MainQueue& queue_;
    double framesPerSecond_;
    std::function<void(const Frame&)> callback_;
    std::unique_ptr<Timer> timer_;
};

// Runs the animation driver on a display link while anything animates:
// the link starts when the driver becomes active and stops on the first
// frame that finds it idle. `afterTick` runs after each step (the window
// redraws its damage there).
class AnimationFramePacer {
public:
    AnimationFramePacer(MainQueue& queue, double framesPerSecond, std::function<void()> afterTick = {});
    ~AnimationFramePacer();

    AnimationFramePacer(const AnimationFramePacer&) = delete;
    AnimationFramePacer& operator=(const AnimationFramePacer&) = delete;

    [[nodiscard]] const DisplayLink& link() const { return link_; }
    [[nodiscard]] std::uint64_t framesRun() const { return frames_; }

private:
    DisplayLink link_;
    std::function<void()> afterTick_;
    std::uint64_t frames_ { 0 };
};

} // namespace quix::app
