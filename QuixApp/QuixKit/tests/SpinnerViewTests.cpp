#include "QuixKit/SpinnerView.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

ColorComponents hex(std::uint32_t rgb)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1 };
}

// Spinners in a real (offscreen) window, with animations on a virtual
// clock stepped by hand.
class SpinnerTest : public testing::Test {
protected:
    SpinnerTest()
    {
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
        window.setContentView(content);
    }
    ~SpinnerTest() override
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

    // The ring's rotation on screen now, in radians within (−π, π].
    static double shownRotation(const QuixSpinnerView& spinner)
    {
        const AffineTransform t = spinner.ring().presentation().transform;
        return std::atan2(t.b, t.a);
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(0, 0, 200, 100), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 200, 100));
};

TEST_F(SpinnerTest, IsMadeWithAnOpenRingAndTellsItIsInProgress)
{
    QuixSpinnerView spinner(Rect(0, 0, 16, 16));
    EXPECT_DOUBLE_EQ(spinner.lineWidth(), 1.6);
    EXPECT_TRUE(spinner.turning());
    EXPECT_FALSE(spinner.fixedSize().has_value());
    EXPECT_TRUE(spinner.isFlipped());
    ASSERT_NE(spinner.layer(), nullptr);
    ASSERT_EQ(spinner.layer()->sublayers().size(), 1U);
    EXPECT_EQ(spinner.layer()->sublayers().front().get(), &spinner.ring());

    const ShapeLayer& ring = spinner.ring();
    EXPECT_FALSE(ring.fillColor().has_value());
    EXPECT_EQ(ring.lineCap(), LineCap::Round);
    EXPECT_DOUBLE_EQ(ring.strokeStart(), 0.1);
    EXPECT_DOUBLE_EQ(ring.strokeEnd(), 0.78);
    // The path and colour wait for the first layout, the turn for a window.
    EXPECT_FALSE(ring.path().has_value());
    EXPECT_EQ(ring.animation(QuixSpinnerView::turnKey), nullptr);

    const AccessibilityProperties* properties = spinner.accessibilityIfSet();
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->isElement, std::optional<bool>(true));
    EXPECT_EQ(properties->role, AccessibilityRole::ProgressIndicator);
    EXPECT_EQ(properties->label, "In progress");
}

TEST_F(SpinnerTest, LayoutInscribesTheRingInsideTheBounds)
{
    QuixSpinnerView spinner(Rect(0, 0, 16, 16));
    spinner.layout();
    const ShapeLayer& ring = spinner.ring();
    EXPECT_EQ(ring.frame(), Rect(0, 0, 16, 16));
    EXPECT_DOUBLE_EQ(ring.lineWidth(), 1.6);
    ASSERT_TRUE(ring.path().has_value());
    const Rect circle = ring.path()->controlPointBounds();
    EXPECT_NEAR(circle.origin.x, 0.8, 1e-9);
    EXPECT_NEAR(circle.origin.y, 0.8, 1e-9);
    EXPECT_NEAR(circle.size.width, 14.4, 1e-9);
    EXPECT_NEAR(circle.size.height, 14.4, 1e-9);
    // A resize never animates the path.
    EXPECT_TRUE(ring.animationKeys().empty());
}

TEST_F(SpinnerTest, SettingTheCurrentValuesDoesNoWork)
{
    QuixSpinnerView spinner(Rect(0, 0, 16, 16));
    spinner.setTurning(true, 1.6);
    EXPECT_FALSE(spinner.ring().path().has_value());   // no ring update ran

    spinner.setTurning(true, 2);
    EXPECT_DOUBLE_EQ(spinner.lineWidth(), 2);
    EXPECT_DOUBLE_EQ(spinner.ring().lineWidth(), 2);
    ASSERT_TRUE(spinner.ring().path().has_value());
    EXPECT_NEAR(spinner.ring().path()->controlPointBounds().size.width, 14, 1e-9);
}

TEST_F(SpinnerTest, TurnsOnlyInAWindowOnceEveryNineTenthsOfASecond)
{
    auto spinner = std::make_shared<QuixSpinnerView>(Rect(10, 10, 16, 16));
    EXPECT_EQ(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);   // off screen: still

    content->addSubview(spinner);
    const Animation* turn = spinner->ring().animation(QuixSpinnerView::turnKey);
    ASSERT_NE(turn, nullptr);
    EXPECT_DOUBLE_EQ(turn->duration, 0.9);
    EXPECT_TRUE(std::isinf(turn->repeatCount));
    EXPECT_FALSE(turn->removedOnCompletion);
    EXPECT_FALSE(turn->timingFunction.has_value());   // linear
    EXPECT_NEAR(shownRotation(*spinner), 0, 1e-9);
    step(225ms);
    EXPECT_NEAR(shownRotation(*spinner), std::numbers::pi / 2, 1e-9);
    step(450ms);
    EXPECT_NEAR(shownRotation(*spinner), -std::numbers::pi / 2, 1e-9);
    step(100s);
    EXPECT_NE(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);   // for ever

    // Leaving the window stops it; coming back turns again from 0.
    step(225ms);
    spinner->removeFromSuperview();
    EXPECT_EQ(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);
    content->addSubview(spinner);
    ASSERT_NE(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);
    EXPECT_NEAR(shownRotation(*spinner), 0, 1e-9);
}

TEST_F(SpinnerTest, ARunningTurnIsKeptAndStoppingIsImmediate)
{
    auto spinner = std::make_shared<QuixSpinnerView>(Rect(0, 0, 16, 16));
    content->addSubview(spinner);
    step(225ms);
    const Animation* turn = spinner->ring().animation(QuixSpinnerView::turnKey);
    ASSERT_NE(turn, nullptr);

    // New widths and window notices while turning never restart the turn.
    spinner->setTurning(true, 1.8);
    spinner->viewDidMoveToWindow();
    EXPECT_EQ(spinner->ring().animation(QuixSpinnerView::turnKey), turn);
    EXPECT_NEAR(shownRotation(*spinner), std::numbers::pi / 2, 1e-9);

    spinner->setTurning(false, 1.8);
    EXPECT_EQ(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);
    EXPECT_FALSE(spinner->isHidden());   // the ring stays
    spinner->setTurning(true, 1.8);
    EXPECT_NE(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);
}

TEST_F(SpinnerTest, TheRingFollowsTheAppearanceWithoutRestartingTheTurn)
{
    auto spinner = std::make_shared<QuixSpinnerView>(Rect(0, 0, 16, 16));
    content->addSubview(spinner);
    content->layoutSubtreeIfNeeded();
    spinner->layout();
    const Animation* turn = spinner->ring().animation(QuixSpinnerView::turnKey);
    ASSERT_NE(turn, nullptr);

    window.setAppearance(Appearance::darkAqua());
    ASSERT_TRUE(spinner->ring().strokeColor().has_value());
    EXPECT_EQ(spinner->ring().strokeColor()->resolved(Appearance::aqua()), hex(0xB0A79C));
    window.setAppearance(Appearance::aqua());
    EXPECT_EQ(spinner->ring().strokeColor()->resolved(Appearance::darkAqua()), hex(0x6F675E));
    EXPECT_EQ(spinner->ring().animation(QuixSpinnerView::turnKey), turn);
    EXPECT_TRUE(spinner->ring().animationKeys() == std::vector<std::string> { QuixSpinnerView::turnKey });
}

TEST_F(SpinnerTest, AClickReachesTheViewBelow)
{
    auto below = std::make_shared<View>(Rect(0, 0, 50, 50));
    auto spinner = std::make_shared<QuixSpinnerView>(Rect(10, 10, 16, 16));
    content->addSubview(below);
    content->addSubview(spinner);
    EXPECT_EQ(spinner->hitTest({ 18, 18 }), nullptr);
    EXPECT_EQ(content->hitTest({ 18, 18 }), below.get());
}

TEST_F(SpinnerTest, WithoutAFixedSizeItTakesTheFrameItIsGiven)
{
    QuixSpinnerView spinner(Rect(0, 0, 40, 24));
    EXPECT_EQ(spinner.intrinsicContentSize(), Size(noIntrinsicMetric, noIntrinsicMetric));
    EXPECT_EQ(spinner.fittingSize(), Size(40, 24));
    spinner.setFixedSize(Size(16, 16));
    EXPECT_EQ(spinner.intrinsicContentSize(), Size(16, 16));
    spinner.setFixedSize(std::nullopt);
    EXPECT_EQ(spinner.intrinsicContentSize(), Size(noIntrinsicMetric, noIntrinsicMetric));
}

TEST_F(SpinnerTest, TheFactoryMakesThreeTurningSizes)
{
    struct Case {
        QuixKit::SpinnerSize size;
        double side;
        double lineWidth;
    };
    const Case cases[] = {
        { QuixKit::SpinnerSize::large, 32, 2.6 },
        { QuixKit::SpinnerSize::regular, 16, 1.8 },
        { QuixKit::SpinnerSize::small, 10, 1.4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        auto spinner = QuixKit::spinner(c.size);
        EXPECT_EQ(spinner->frame(), Rect(0, 0, c.side, c.side));
        EXPECT_EQ(spinner->fixedSize(), std::optional<Size>(Size(c.side, c.side)));
        EXPECT_EQ(spinner->intrinsicContentSize(), Size(c.side, c.side));
        EXPECT_TRUE(spinner->turning());
        EXPECT_DOUBLE_EQ(spinner->lineWidth(), c.lineWidth);
        EXPECT_DOUBLE_EQ(spinner->ring().lineWidth(), c.lineWidth);
        content->addSubview(spinner);
        EXPECT_NE(spinner->ring().animation(QuixSpinnerView::turnKey), nullptr);
    }
}

} // namespace
} // namespace quix::app
