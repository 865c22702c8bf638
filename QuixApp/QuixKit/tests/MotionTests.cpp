#include "QuixKit/Motion.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

// Views in a real (offscreen) window, with animations on a virtual clock.
class MotionTest : public testing::Test {
protected:
    MotionTest()
    {
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
        window.setContentView(content);
    }
    ~MotionTest() override
    {
        window.setContentView(nullptr);
        AnimationDriver::shared().reset();
        setAnimationClock(nullptr);
    }

    void step(std::chrono::nanoseconds duration)
    {
        clock.advance(duration);
        AnimationDriver::shared().tick();
    }

    template<class V>
    std::shared_ptr<V> added(Rect frame)
    {
        auto view = std::make_shared<V>(frame);
        content->addSubview(view);
        return view;
    }

    static const BasicAnimation& child(const AnimationGroup& group, const char* keyPath)
    {
        for (const auto& animation : group.animations)
            if (const auto* basic = dynamic_cast<const BasicAnimation*>(animation.get());
                basic && basic->keyPath == keyPath)
                return *basic;
        throw std::runtime_error(std::string("no animation of ") + keyPath);
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(0, 0, 400, 300), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 400, 300));
};

TEST_F(MotionTest, RiseIsStaggeredByTheFirstFourPlaces)
{
    struct Case {
        int index;
        double delay;
    };
    const Case cases[] = { { 0, 0 }, { 1, 0.02 }, { 2, 0.04 }, { 3, 0.06 }, { 7, 0.06 }, { -2, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto view = added<View>(Rect(0, 0, 100, 20));
        QuixKit::animateRise(*view, c.index);
        ASSERT_NE(view->layer(), nullptr);
        const auto* group = dynamic_cast<const AnimationGroup*>(view->layer()->animation("appear"));
        ASSERT_NE(group, nullptr);
        EXPECT_NEAR(group->beginTime - mediaTime(), c.delay, 1e-9);
        EXPECT_DOUBLE_EQ(group->duration, 0.14);
        EXPECT_EQ(group->fillMode, FillMode::Backwards);
        EXPECT_EQ(group->timingFunction, TimingFunction::easeOut());
        const BasicAnimation& opacity = child(*group, "opacity");
        EXPECT_EQ(opacity.fromValue, AnimationValue(0.0));
        EXPECT_EQ(opacity.toValue, AnimationValue(1.0));
        EXPECT_DOUBLE_EQ(opacity.duration, 0.14);
        view->removeFromSuperview();
    }
}

TEST_F(MotionTest, RiseComesFromBelowWhicheverWayTheViewCounts)
{
    auto flipped = added<FlippedView>(Rect(0, 0, 100, 20));
    auto unflipped = added<View>(Rect(0, 30, 100, 20));
    QuixKit::animateRise(*flipped, 0);
    QuixKit::animateRise(*unflipped, 0);
    const auto& f = dynamic_cast<const AnimationGroup&>(*flipped->layer()->animation("appear"));
    const auto& u = dynamic_cast<const AnimationGroup&>(*unflipped->layer()->animation("appear"));
    EXPECT_EQ(child(f, "transform.translation.y").fromValue, AnimationValue(4.0));
    EXPECT_EQ(child(u, "transform.translation.y").fromValue, AnimationValue(-4.0));
    EXPECT_EQ(child(f, "transform.translation.y").toValue, AnimationValue(0.0));

    // During the delay the view holds its starting values; at the end it
    // is in place and the animation is gone.
    QuixKit::animateRise(*flipped, 3);
    EXPECT_NEAR(flipped->layer()->presentation().opacity, 0, 1e-9);
    EXPECT_NEAR(flipped->layer()->presentation().transform.ty, 4, 1e-9);
    // Halfway through, part of the way up and partly opaque.
    step(60ms + 70ms);
    const double midway = flipped->layer()->presentation().opacity;
    EXPECT_GT(midway, 0.2);
    EXPECT_LT(midway, 1);
    step(300ms);
    EXPECT_TRUE(flipped->layer()->animationKeys().empty());
    EXPECT_NEAR(flipped->layer()->presentation().opacity, 1, 1e-9);
}

TEST_F(MotionTest, ArrivalSlidesInByTheFullHeight)
{
    struct Case {
        const char* name;
        bool flipped;
        bool fromAbove;
        double start;
    };
    const Case cases[] = {
        { "flipped, from above", true, true, -30 },
        { "flipped, from below", true, false, 30 },
        { "unflipped, from above", false, true, 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = c.flipped ? std::static_pointer_cast<View>(added<FlippedView>(Rect(0, 0, 100, 30)))
                              : added<View>(Rect(0, 0, 100, 30));
        QuixKit::animateAppearance(*view, c.fromAbove);
        const auto* group = dynamic_cast<const AnimationGroup*>(view->layer()->animation("arrive"));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(child(*group, "transform.translation.y").fromValue, AnimationValue(c.start));
        EXPECT_DOUBLE_EQ(group->duration, 0.22);
        EXPECT_EQ(group->timingFunction, TimingFunction::easeOut());
        EXPECT_EQ(group->fillMode, FillMode::Removed);
        EXPECT_DOUBLE_EQ(group->beginTime, 0);
        view->removeFromSuperview();
    }
}

TEST_F(MotionTest, VerticalRevealGrowsFromTheBottomEdgeAndLeavesNoMask)
{
    auto view = added<FlippedView>(Rect(20, 20, 100, 40));
    QuixKit::animateReveal(*view, false, 0.1);
    const std::shared_ptr<Layer> mask = view->layer()->mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->bounds(), Rect(0, 0, 164, 104));
    EXPECT_EQ(mask->anchorPoint(), (Point { 0.5, 1 }));
    EXPECT_EQ(mask->position(), (Point { 50, 72 }));
    const auto* grow = dynamic_cast<const BasicAnimation*>(mask->animation("reveal"));
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->keyPath, "bounds.size.height");
    EXPECT_EQ(grow->fromValue, AnimationValue(0.0));
    EXPECT_EQ(grow->toValue, AnimationValue(104.0));
    EXPECT_DOUBLE_EQ(grow->duration, 0.32);
    EXPECT_EQ(grow->timingFunction, TimingFunction::easeInEaseOut());
    EXPECT_EQ(grow->fillMode, FillMode::Backwards);
    EXPECT_NEAR(grow->beginTime - mediaTime(), 0.1, 1e-9);

    // Covered during the delay.
    step(50ms);
    EXPECT_NEAR(mask->presentation().bounds.height(), 0, 1e-9);
    step(200ms);
    EXPECT_NE(view->layer()->mask(), nullptr);
    step(200ms);
    EXPECT_EQ(view->layer()->mask(), nullptr);
}

TEST_F(MotionTest, HorizontalRevealGrowsFromTheLeftEdge)
{
    auto view = added<View>(Rect(20, 20, 100, 40));
    QuixKit::animateReveal(*view, true, 0);
    const std::shared_ptr<Layer> mask = view->layer()->mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->bounds(), Rect(0, 0, 164, 104));
    EXPECT_EQ(mask->anchorPoint(), (Point { 0, 0.5 }));
    EXPECT_EQ(mask->position(), (Point { -32, 20 }));
    const auto* grow = dynamic_cast<const BasicAnimation*>(mask->animation("reveal"));
    ASSERT_NE(grow, nullptr);
    EXPECT_EQ(grow->keyPath, "bounds.size.width");
    EXPECT_EQ(grow->toValue, AnimationValue(164.0));

    auto unflipped = added<View>(Rect(20, 100, 100, 40));
    QuixKit::animateReveal(*unflipped, false, 0);
    EXPECT_EQ(unflipped->layer()->mask()->anchorPoint(), (Point { 0.5, 0 }));
    EXPECT_EQ(unflipped->layer()->mask()->position(), (Point { 50, -32 }));
}

} // namespace
} // namespace quix::app
