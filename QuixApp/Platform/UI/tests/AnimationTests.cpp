#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/LayerCompositor.h"
#include "Platform/UI/Transaction.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewAnimator.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

void withoutActions(const std::function<void()>& changes)
{
    Transaction::Settings settings;
    settings.disableActions = true;
    Transaction::perform(settings, changes);
}

void expectNear(const Rect& actual, const Rect& expected)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9);
}

// Animations on a virtual clock, with the driver stepped by hand.
class AnimationTest : public testing::Test {
protected:
    AnimationTest()
    {
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
        root->setBounds({ 0, 0, 100, 100 });
        root->addSublayer(layer);
        layer->setFrame({ 0, 0, 10, 10 });
        // On screen once, so that changes animate from what it shows.
        (void)renderLayerToImage(*root, 1);
    }
    ~AnimationTest() override
    {
        AnimationDriver::shared().reset();
        setAnimationClock(nullptr);
    }

    // Moves time on and runs a frame.
    void step(std::chrono::nanoseconds duration)
    {
        clock.advance(duration);
        AnimationDriver::shared().tick();
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    std::shared_ptr<Layer> root = std::make_shared<Layer>();
    std::shared_ptr<Layer> layer = std::make_shared<Layer>();
};

TEST(TimingFunction, NamedCurvesHaveTheirShapes)
{
    struct Case {
        TimingFunction function;
        double t;
        double expected;
    };
    const Case cases[] = {
        { TimingFunction::linear(), 0.3, 0.3 },
        { TimingFunction::easeInEaseOut(), 0.5, 0.5 },
        { TimingFunction::easeInEaseOut(), 0.25, 0.129 },
        { TimingFunction::easeOut(), 0.5, 0.685 },
        { TimingFunction::easeIn(), 0.5, 0.315 },
        { TimingFunction::defaultTiming(), 0.5, 0.802 },
        { TimingFunction::easeOut(), 0, 0 },
        { TimingFunction::easeOut(), 1, 1 },
        { TimingFunction::easeOut(), 2, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(c.function.evaluate(c.t), c.expected, 0.001);
    }
}

TEST_F(AnimationTest, ImplicitAnimationRunsOverTheTransactionsDurationAndCurve)
{
    bool completed = false;
    Transaction::begin();
    Transaction::setAnimationDuration(0.2);
    Transaction::setAnimationTimingFunction(TimingFunction::linear());
    Transaction::setCompletionBlock([&] { completed = true; });
    layer->setOpacity(0);
    layer->setPosition({ 45, 5 });
    Transaction::commit();

    // The model changed at once; the screen follows.
    EXPECT_EQ(layer->opacity(), 0);
    EXPECT_EQ(layer->presentation().opacity, 1);
    EXPECT_EQ(layer->presentation().position, Point(5, 5));
    step(50ms);
    EXPECT_NEAR(layer->presentation().opacity, 0.75, 1e-9);
    EXPECT_NEAR(layer->presentation().position.x, 15, 1e-9);
    step(100ms);
    EXPECT_NEAR(layer->presentation().opacity, 0.25, 1e-9);
    EXPECT_FALSE(completed);
    step(50ms);
    EXPECT_EQ(layer->presentation().opacity, 0);
    EXPECT_TRUE(layer->animationKeys().empty());
    AnimationDriver::shared().tick();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(AnimationDriver::shared().isActive());
}

TEST_F(AnimationTest, OutsideATransactionTheDefaultsApplyAndDisabledActionsSetAtOnce)
{
    layer->setOpacity(0.5);
    ASSERT_NE(layer->animation("opacity"), nullptr);
    EXPECT_EQ(layer->animation("opacity")->duration, 0.25);
    step(125ms);
    // Half the time on the default curve.
    EXPECT_NEAR(layer->presentation().opacity, 1 - 0.5 * TimingFunction::defaultTiming().evaluate(0.5), 1e-9);

    // Without actions a change adds no animation: the one running now
    // heads for the new value, and a property not animating jumps.
    const Animation* running = layer->animation("opacity");
    withoutActions([&] {
        layer->setOpacity(0.2);
        layer->setPosition({ 50, 50 });
    });
    EXPECT_EQ(layer->animation("opacity"), running);
    EXPECT_EQ(layer->presentation().position, Point(50, 50));
    EXPECT_NEAR(layer->presentation().opacity, 1 - 0.8 * TimingFunction::defaultTiming().evaluate(0.5), 1e-9);
    step(125ms);
    EXPECT_EQ(layer->presentation().opacity, 0.2);

    // A layer never shown has nothing to animate from.
    auto fresh = std::make_shared<Layer>();
    root->addSublayer(fresh);
    fresh->setOpacity(0.3);
    EXPECT_EQ(fresh->presentation().opacity, 0.3);
}

TEST_F(AnimationTest, ANewerAnimationUnderTheSameKeyStartsFromWhatIsOnScreen)
{
    std::vector<bool> stops;
    BasicAnimation first("position.x");
    first.fromValue = 0.0;
    first.toValue = 100.0;
    first.duration = 1;
    first.completion = [&](bool finished) { stops.push_back(finished); };
    layer->addAnimation(first, "move");
    step(500ms);
    EXPECT_NEAR(layer->presentation().position.x, 50, 1e-9);

    layer->setPosition({ 20, 5 });   // implicit, from 50 to 20
    EXPECT_NEAR(layer->presentation().position.x, 50, 1e-9);
    layer->addAnimation(first, "move");
    AnimationDriver::shared().tick();
    EXPECT_EQ(stops, std::vector<bool> { false });
    step(1s);
    AnimationDriver::shared().tick();
    EXPECT_EQ(stops, (std::vector<bool> { false, true }));
    EXPECT_EQ(layer->presentation().position.x, 20);
}

TEST_F(AnimationTest, FillModesHoldValuesBeforeTheBeginAndAfterTheEnd)
{
    BasicAnimation fade("opacity");
    fade.fromValue = 0.0;
    fade.toValue = 0.5;
    fade.duration = 0.1;
    fade.beginTime = mediaTime() + 0.08;
    fade.fillMode = FillMode::Both;
    fade.removedOnCompletion = false;
    layer->addAnimation(fade, "fade");
    EXPECT_EQ(layer->presentation().opacity, 0);   // held before the begin
    step(130ms);
    EXPECT_NEAR(layer->presentation().opacity, 0.25, 1e-9);
    step(1s);
    EXPECT_EQ(layer->presentation().opacity, 0.5);   // held after the end
    EXPECT_EQ(layer->animationKeys(), std::vector<std::string> { "fade" });

    BasicAnimation later("position.y");
    later.fromValue = 0.0;
    later.toValue = 10.0;
    later.duration = 0.1;
    later.beginTime = mediaTime() + 0.5;
    layer->addAnimation(later, "later");
    EXPECT_EQ(layer->presentation().position.y, 5);   // the model until it begins
}

TEST_F(AnimationTest, SpringFollowsItsMotionAndSettlesAtItsSettlingDuration)
{
    // A 0.3 s response with a damping ratio of 0.88.
    SpringAnimation spring("position.x");
    spring.mass = 1;
    spring.stiffness = 438.6490844928604;
    spring.damping = 36.86135380212024;
    spring.fromValue = 0.0;
    spring.toValue = 100.0;
    spring.duration = spring.settlingDuration();
    const double settle = spring.duration;

    // The closed form of that spring: x(t) = e^(−ζω t)(cos ω_d t + ζω/ω_d sin ω_d t).
    const double omega = 2 * std::numbers::pi / 0.3;
    const double zeta = 0.88;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    const auto remaining = [&](double t) {
        return std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
    };
    EXPECT_LE(std::abs(remaining(settle)), 0.001);
    EXPECT_GT(std::abs(remaining(settle - 0.0002)), 0.001);
    EXPECT_GT(settle, 0.3);
    EXPECT_LT(settle, 0.45);

    layer->addAnimation(spring, "position.x");
    step(100ms);
    EXPECT_NEAR(layer->presentation().position.x, 100 * (1 - remaining(0.1)), 1e-9);
    step(std::chrono::nanoseconds(static_cast<long long>((settle - 0.1) * 1e9)) - 1ms);
    EXPECT_NE(layer->animation("position.x"), nullptr);
    step(2ms);
    EXPECT_EQ(layer->animation("position.x"), nullptr);
    EXPECT_EQ(layer->presentation().position.x, 5);   // back to the model
}

TEST(SpringAnimation, SettlingCoversUnderCriticalAndOverdampedSprings)
{
    struct Case {
        double stiffness;
        double damping;
    };
    const Case cases[] = { { 341.50880280586006, 28.828732585882804 }, { 100, 20 }, { 100, 40 }, { 200, 5 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damping);
        SpringAnimation spring;
        spring.stiffness = c.stiffness;
        spring.damping = c.damping;
        const double settle = spring.settlingDuration();
        EXPECT_GT(settle, 0);
        for (double t = settle; t < settle + 5; t += 0.0005)
            ASSERT_LE(std::abs(spring.displacement(t)), 0.001) << t;
        EXPECT_GT(std::abs(spring.displacement(settle - 0.0002)), 0.001);
    }
}

TEST_F(AnimationTest, GroupRunsItsChildrenOnItsOwnTimeAndCurve)
{
    bool done = false;
    BasicAnimation slide("transform.translation.y");
    slide.fromValue = -14.0;
    slide.toValue = 0.0;
    BasicAnimation fade("opacity");
    fade.fromValue = 0.0;
    fade.toValue = 1.0;
    AnimationGroup group;
    group.animations = { std::make_shared<BasicAnimation>(slide), std::make_shared<BasicAnimation>(fade) };
    for (auto& child : group.animations)
        child->duration = 0.22;
    group.duration = 0.22;
    group.timingFunction = TimingFunction::easeOut();
    group.completion = [&](bool finished) { done = finished; };
    layer->addAnimation(group, "arrive");

    EXPECT_NEAR(layer->presentation().transform.ty, -14, 1e-9);
    step(110ms);
    const double f = TimingFunction::easeOut().evaluate(0.5);
    EXPECT_NEAR(layer->presentation().opacity, f, 1e-9);
    EXPECT_NEAR(layer->presentation().transform.ty, -14 * (1 - f), 1e-9);
    step(110ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(layer->presentation().transform.isIdentity());
}

TEST_F(AnimationTest, TransformKeyPathsAnimateOneComponent)
{
    withoutActions([&] { layer->setTransform(AffineTransform::translation(3, 4)); });
    BasicAnimation pop("transform.scale");
    pop.fromValue = 0.6;
    pop.toValue = 1.0;
    pop.duration = 1;
    layer->addAnimation(pop, "pop");
    const AffineTransform t = layer->presentation().transform;
    EXPECT_NEAR(t.a, 0.6, 1e-9);
    EXPECT_NEAR(t.d, 0.6, 1e-9);
    EXPECT_NEAR(t.tx, 3, 1e-9);
    EXPECT_NEAR(t.ty, 4, 1e-9);

    BasicAnimation turn("transform.rotation.z");
    turn.byValue = 2 * std::numbers::pi;
    turn.duration = 1;
    turn.repeatCount = std::numeric_limits<double>::infinity();
    turn.timingFunction = TimingFunction::linear();
    layer->addAnimation(turn, "turn");
    step(250ms);
    const AffineTransform quarter = layer->presentation().transform;
    EXPECT_NEAR(std::atan2(quarter.b, quarter.a), std::numbers::pi / 2, 1e-9);
    step(100s);
    EXPECT_NE(layer->animation("turn"), nullptr);   // repeats for ever
}

TEST_F(AnimationTest, NestedTransactionsInheritAndTheOuterCompletionWaitsForAll)
{
    std::vector<std::string> log;
    Transaction::begin();
    Transaction::setAnimationDuration(0.5);
    Transaction::setCompletionBlock([&] { log.push_back("outer"); });
    Transaction::begin();
    EXPECT_EQ(Transaction::animationDuration(), 0.5);
    Transaction::setAnimationDuration(0.1);
    Transaction::setCompletionBlock([&] { log.push_back("inner"); });
    layer->setOpacity(0.5);
    Transaction::commit();
    EXPECT_EQ(Transaction::animationDuration(), 0.5);
    layer->setPosition({ 50, 50 });
    Transaction::commit();
    EXPECT_EQ(Transaction::animationDuration(), 0.25);

    step(100ms);
    AnimationDriver::shared().tick();
    EXPECT_EQ(log, std::vector<std::string> { "inner" });
    step(400ms);
    AnimationDriver::shared().tick();
    EXPECT_EQ(log, (std::vector<std::string> { "inner", "outer" }));

    // With no animation the completion runs on the next frame.
    bool ran = false;
    Transaction::Settings settings;
    settings.completion = [&] { ran = true; };
    Transaction::perform(settings, [] { });
    EXPECT_FALSE(ran);
    AnimationDriver::shared().tick();
    EXPECT_TRUE(ran);
}

TEST_F(AnimationTest, ViewAnimatorStepsFrameAndAlpha)
{
    auto view = std::make_shared<View>(Rect { 0, 0, 10, 10 });
    bool done = false;
    Transaction::begin();
    Transaction::setAnimationDuration(0.2);
    Transaction::setAnimationTimingFunction(TimingFunction::linear());
    Transaction::setCompletionBlock([&] { done = true; });
    view->animator().setFrame({ 100, 0, 30, 10 });
    view->animator().setAlphaValue(0);
    Transaction::commit();
    EXPECT_EQ(view->frame(), Rect(0, 0, 10, 10));
    step(100ms);
    expectNear(view->frame(), { 50, 0, 20, 10 });
    EXPECT_NEAR(view->alphaValue(), 0.5, 1e-9);
    // A newer animation takes over from where the older one stands.
    Transaction::begin();
    Transaction::setAnimationDuration(0.1);
    Transaction::setAnimationTimingFunction(TimingFunction::linear());
    view->animator().setFrameOrigin({ 0, 0 });
    Transaction::commit();
    step(50ms);
    expectNear(view->frame(), { 25, 0, 20, 10 });
    step(50ms);
    expectNear(view->frame(), { 0, 0, 20, 10 });
    EXPECT_EQ(view->alphaValue(), 0);
    AnimationDriver::shared().tick();
    EXPECT_TRUE(done);

    withoutActions([&] { view->animator().setAlphaValue(1); });
    EXPECT_EQ(view->alphaValue(), 1);
}

} // namespace
} // namespace quix::app
