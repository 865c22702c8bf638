#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/DisplayLink.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/LayerCompositor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

// A main queue and the animation clock on one virtual clock.
class DisplayLinkTest : public testing::Test {
protected:
    DisplayLinkTest()
    {
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
    }
    ~DisplayLinkTest() override
    {
        AnimationDriver::shared().reset();
        setAnimationClock(nullptr);
    }

    // Moves time on a millisecond at a time, running what falls due.
    void advance(std::chrono::nanoseconds duration)
    {
        for (auto left = duration; left > 0ns; left -= 1ms) {
            clock.advance(std::min<std::chrono::nanoseconds>(left, 1ms));
            queue.runUntilIdle();
        }
    }

    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
};

TEST_F(DisplayLinkTest, FramesComeOneRefreshIntervalApart)
{
    std::vector<DisplayLink::Frame> frames;
    DisplayLink link(queue, 120, [&](const DisplayLink::Frame& frame) { frames.push_back(frame); });
    EXPECT_FALSE(link.isRunning());
    advance(100ms);
    EXPECT_TRUE(frames.empty());

    link.start();
    advance(8ms);
    EXPECT_TRUE(frames.empty());
    advance(1ms);   // 1/120 s is 8.33 ms
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].targetTimestamp - frames[0].timestamp, 1.0 / 120, 1e-9);
    advance(1s);
    EXPECT_EQ(frames.size(), 121u);
    // A main thread busy for half a second skips the frames it missed
    // rather than running them in a burst.
    clock.advance(500ms);
    queue.runUntilIdle();
    EXPECT_EQ(frames.size(), 122u);
    link.stop();
    advance(1s);
    EXPECT_EQ(frames.size(), 122u);
}

TEST_F(DisplayLinkTest, PacerRunsOnlyWhileSomethingAnimates)
{
    int redraws = 0;
    AnimationFramePacer pacer(queue, 60, [&] { ++redraws; });
    EXPECT_FALSE(pacer.link().isRunning());

    auto root = std::make_shared<Layer>();
    auto layer = std::make_shared<Layer>();
    root->addSublayer(layer);
    (void)renderLayerToImage(*root, 1);
    bool done = false;
    BasicAnimation fade("opacity");
    fade.fromValue = 0.0;
    fade.toValue = 1.0;
    fade.duration = 0.1;
    fade.completion = [&](bool finished) { done = finished; };
    layer->addAnimation(fade, "fade");
    EXPECT_TRUE(pacer.link().isRunning());

    advance(50ms);
    EXPECT_EQ(pacer.framesRun(), 3u);
    EXPECT_FALSE(done);
    advance(49ms);
    EXPECT_FALSE(done);   // the sixth frame comes a few nanoseconds short of 100 ms
    advance(18ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(pacer.framesRun(), 7u);
    EXPECT_FALSE(pacer.link().isRunning());
    const auto frames = pacer.framesRun();
    EXPECT_EQ(redraws, static_cast<int>(frames));
    advance(1s);
    EXPECT_EQ(pacer.framesRun(), frames);
    EXPECT_EQ(DisplayLink::screenRefreshRate(), 60);   // no screen here
}

} // namespace
} // namespace quix::app
